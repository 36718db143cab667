#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# apt_mirror.sh on made-up apt sources: one-line entries with and without
# options, deb822 stanzas (several suites and addresses, a disabled one,
# deb-src only, another suite or component), and where none names the suite.
# Usage: apt_mirror_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED (empty: none found, status 1) FILE CONTENT [FILE CONTENT...]
check() {
  local name=$1 want=$2 root=$work/$1
  shift 2
  mkdir -p "$root/etc/apt/sources.list.d"
  while [ $# -gt 0 ]; do
    printf '%s\n' "$2" >"$root/etc/apt/$1"
    shift 2
  done
  local got status=0
  got=$("$here/apt_mirror.sh" bookworm "$root") || status=$?
  if [ -z "$want" ] && [ "$status" -eq 1 ] && [ -z "$got" ]; then
    echo "ok   $name"
  elif [ -n "$want" ] && [ "$status" -eq 0 ] && [ "$got" = "$want" ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: status $status, printed '$got', expected '${want:-nothing, status 1}'"
    failures=$((failures + 1))
  fi
}

check one-line http://m.test/debian sources.list \
  "# deb http://old.test/debian bookworm main
deb-src http://src.test/debian bookworm main
deb http://m.test/debian bookworm main contrib"
check one-line-options http://m.test/debian sources.list \
  "deb [arch=amd64 signed-by=/k.gpg] http://m.test/debian bookworm main"
check one-line-spaced-options http://m.test/debian sources.list \
  "deb [ arch=amd64 ] http://m.test/debian bookworm main"
check one-line-other-suite-first http://m.test/debian sources.list \
  "deb http://sec.test/debian-security bookworm-security main
deb http://m.test/debian bookworm non-free
deb http://m.test/debian bookworm main"
check deb822 http://a.test/debian sources.list.d/debian.sources \
  "Types: deb
# a comment inside the stanza
URIs: http://a.test/debian http://b.test/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
check deb822-skips-disabled-and-src http://c.test/debian sources.list.d/debian.sources \
  "Types: deb
URIs: http://off.test/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://src.test/debian
Suites: bookworm
Components: main

Types: deb deb-src
URIs: http://c.test/debian
Suites: bookworm
Components: main"
check deb822-suite-not-a-prefix "" sources.list.d/debian.sources \
  "Types: deb
URIs: http://sec.test/debian-security
Suites: bookworm-security
Components: main"
check list-before-sources http://list.test/debian \
  sources.list.d/a.list "deb http://list.test/debian bookworm main" \
  sources.list.d/b.sources "Types: deb
URIs: http://b.test/debian
Suites: bookworm
Components: main"
check nothing "" sources.list ""

[ "$failures" -eq 0 ] || exit 1
echo "every case found its mirror"

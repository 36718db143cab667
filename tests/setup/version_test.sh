#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# --version on every tool but the player: "NAME (onebit) VERSION" on
# standard output and nothing else, exit status 0, VERSION the changelog's
# last entry's (which the package and the manual pages carry too).
# Usage: version_test.sh CHANGELOG TOOL...
set -euo pipefail
changelog=$1
shift
fail() { echo "FAIL: $*"; exit 1; }
err_file=$(mktemp)
trap 'rm -f "$err_file"' EXIT
version=$(sed -n '1s/^onebit (\([^)]*\)) .*/\1/p' "$changelog")
[ -n "$version" ] || fail "no version in the changelog's first line"
for tool in "$@"; do
  name=$(basename "$tool")
  status=0
  out=$("$tool" --version 2>"$err_file") || status=$?
  err=$(cat "$err_file")
  [ "$status" -eq 0 ] || fail "$name --version: exit status $status"
  [ "$out" == "$name (onebit) $version" ] || fail "$name --version said: $out"
  [ -z "$err" ] || fail "$name --version wrote on standard error: $err"
  echo "ok: $out"
done

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Prints the address of the first Debian mirror that this machine's apt
# sources name for SUITE with the main component, from one-line entries
# (sources.list, sources.list.d/*.list) and deb822 stanzas
# (sources.list.d/*.sources); exits with 1 when none does. ROOT, for tests,
# is a directory that holds etc/apt in place of the machine's own.
# Usage: apt_mirror.sh SUITE [ROOT]
set -euo pipefail
suite=${1:?usage: apt_mirror.sh SUITE [ROOT]}
apt=${2:-}/etc/apt

one_line='
  $1 == "deb" {
    i = 2
    if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
    if ($(i + 1) != suite) next
    for (j = i + 2; j <= NF; j++) if ($j == "main") { print $i; exit }
  }'

deb822='
  function field(   v) { v = $0; sub(/^[^:]*:[ \t]*/, "", v); return " " v " " }
  function stanza_end() {
    if (types ~ / deb / && suites ~ (" " suite " ") && comps ~ / main / && enabled !~ / no /) {
      split(uris, u, " "); print u[1]
      types = ""  # the END rule that follows exit finds no stanza
      exit
    }
    types = uris = suites = comps = enabled = ""
  }
  /^[ \t]*#/ { next }
  /^[ \t]*$/ { stanza_end(); next }
  { name = tolower($1) }
  name == "types:" { types = field() }
  name == "uris:" { uris = field() }
  name == "suites:" { suites = field() }
  name == "components:" { comps = field() }
  name == "enabled:" { enabled = tolower(field()) }
  END { stanza_end() }'

for f in "$apt"/sources.list "$apt"/sources.list.d/*.list "$apt"/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  program=$one_line
  [[ $f == *.sources ]] && program=$deb822
  mirror=$(awk -v suite="$suite" "$program" "$f")
  if [ -n "$mirror" ]; then
    echo "$mirror"
    exit 0
  fi
done
exit 1

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The manual pages carry the project's version, render without a warning
# from groff and mandoc, and say
# every message the programs write: each message of the driver, of
# onebit-calibrate, of onebit-hw-calibrate (the wait finders' shared part
# included), of the real ports and of the emulated PC, and each environment
# variable it reads,
# is taken from the sources and looked for in the rendered page.
# Usage: man_pages_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: man_pages_test.sh SOURCE_DIR}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

version=$(sed -n 's/^project(onebit VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
for page in "$src"/man/*.1; do
  name=$(basename "$page")
  grep -q "^\.TH .* \"onebit $version\" " "$page" || fail "$name: its .TH line does not say onebit $version"
  out=$(groff -man -ww -z "$page" 2>&1) || fail "$name: groff ended with $?"
  [ -z "$out" ] || fail "$name: groff says: $out"
  if command -v mandoc >/dev/null; then
    out=$(mandoc -T lint -W warning "$page" 2>&1) || fail "$name: mandoc -T lint: $out"
  else
    echo "note: mandoc is not installed; $name checked by groff alone"
  fi
done

# The page as a reader sees it, one paragraph a line, overstrikes removed.
rendered() { groff -man -Tascii -P-cbou -rLL=2000n "$src/man/$1" 2>/dev/null; }
onebit=$(rendered onebit.1)
calibrate=$(rendered onebit-calibrate.1)
says() {
  local page_text=$1 page=$2 what=$3
  [[ $page_text == *"$what"* ]] || fail "$page does not say: $what"
}

# The literal messages, as the sources write them (a trailing \n dropped).
literals() { grep -o "$1(\"[^\"]*\"" "$2" | sed "s/^$1(\"//; s/\"\$//; s/\\\\n\$//"; }
count=0
while read -r m; do
  says "$onebit" onebit.1 "$m"
  count=$((count + 1))
done < <(literals error_exit "$src/src/driver.cpp")
[ "$count" -ge 5 ] || fail "only $count messages found in src/driver.cpp"
says "$onebit" onebit.1 "Usage: "
says "$onebit" onebit.1 " wait [filename]"

while read -r m; do
  says "$calibrate" onebit-calibrate.1 "$m"
done < <(literals fail "$src/tools/calibrate.cpp")
says "$calibrate" onebit-calibrate.1 "Usage: onebit-calibrate FILE"

# onebit-hw-calibrate's lines: the reasons of the shared part (what
# read_calibration_file returns, and those named *_reason), its own named
# ones, and the usage.
hw_calibrate=$(rendered onebit-hw-calibrate.1)
count=0
while read -r m; do
  says "$hw_calibrate" onebit-hw-calibrate.1 "$m"
  count=$((count + 1))
done < <(grep -oh 'return "[^"]*"\|_reason\(\[\]\)\? = "[^"]*"' \
  "$src"/tools/calibration_*.cpp "$src/tools/hw_calibrate.cpp" | sed 's/^[^"]*"//; s/"$//')
[ "$count" -ge 8 ] || fail "only $count messages found in tools/calibration_*.cpp and hw_calibrate.cpp"

# The real ports' lines for refused ports, which both programs write: each
# named *_reason, its adjacent literals joined, and the lockdown's, made by a
# macro, with the mode the pages show.
ports_count=0
while read -r m; do
  says "$onebit" onebit.1 "$m"
  says "$hw_calibrate" onebit-hw-calibrate.1 "$m"
  ports_count=$((ports_count + 1))
done < <(perl -0777 -ne 's/"\s*\\?\n\s*"//g;
  print "$1\n" while /_reason\[\] =\s*"([^"]*)"/g;
  print "$1 (integrity)$2\n" if /LOCKDOWN_REASON\(mode\)\s*\\?\s*"([^"]*)" mode\s*\\?\s*"([^"]*)"/' \
  "$src/src/platform/linux/port_access.cpp")
[ "$ports_count" -ge 3 ] ||
  fail "only $ports_count messages found in src/platform/linux/port_access.cpp"
# onebit-hw's warning of the kernel's speaker driver, piece by piece between
# the driver's names.
pieces=0
while read -r m; do
  says "$onebit" onebit.1 "$m"
  pieces=$((pieces + 1))
done < <(perl -0777 -ne 's/"\s*\n\s*"//g; print join("\n", split(/%s/, $1)), "\n" if /"(Warning: [^"]*)"/' \
  "$src/src/platform/linux/ports.cpp")
[ "$pieces" -ge 2 ] || fail "the warning of src/platform/linux/ports.cpp not found"
for m in "onebit-hw-calibrate: one WAV file is needed" "Usage: onebit-hw-calibrate FILE" \
  " bits/s; this machine (" ") plays at most " " (wait 0)" "pitch error "; do
  says "$hw_calibrate" onebit-hw-calibrate.1 "$m"
done
# The conversion that follows a rate too fast or a refused form, in both
# finders' pages.
for m in "-bit mono at " " frames/s plays here: sox " " -c 1 -r "; do
  grep -qF "\"$m\"" "$src/tools/calibration_lines.cpp" ||
    fail "tools/calibration_lines.cpp does not write: $m"
  says "$calibrate" onebit-calibrate.1 "$m"
  says "$hw_calibrate" onebit-hw-calibrate.1 "$m"
done

# The emulated PC's lines, up to their first conversion, and its variables.
while read -r m; do
  says "$onebit" onebit.1 "$m"
done < <(grep -oh '"onebit: [^"%]*' "$src"/src/platform/emulated/*.cpp | sed 's/^"//; s/\\n$//')
while read -r v; do
  says "$onebit" onebit.1 "$v"
done < <(grep -oh 'getenv("[A-Z_]*' "$src"/src/platform/emulated/*.cpp | sed 's/.*("//')

[ "$failures" -eq 0 ] || exit 1
echo "the manual pages render cleanly and say every message ($count from the driver)"

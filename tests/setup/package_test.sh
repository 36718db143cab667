#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The Debian package, made by CPack from the build tree into a scratch
# directory: its name, control fields (the library dependencies found by
# dpkg-shlibdeps), its exact contents under /usr with owners and modes (no
# setuid bit anywhere), lintian without an error or a warning, and apt-get's
# simulated install of it. Skipped (77) where dpkg-deb or lintian is missing.
# Usage: package_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR WORK_DIR}" && pwd)
work=${2:?}
for tool in dpkg-deb dpkg-shlibdeps lintian apt-get cpack; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! (cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$work") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb=$work/onebit_${version}_$arch.deb
if [ ! -f "$deb" ]; then
  echo "FAIL: no $deb; cpack made:" "$work"/*.deb
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = onebit ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[[ $(field Maintainer) == *\ \<*@*\> ]] || fail "Maintainer: $(field Maintainer)"
[ "$(field Description | wc -l)" -ge 3 ] || fail "no long description"
depends=" $(field Depends | sed 's/([^)]*)//g; s/,/ /g') "
for lib in libasound2 libc6; do
  [[ $depends == *" $lib "* ]] || fail "Depends lacks $lib: $(field Depends)"
done
# libsoxr and libsndfile are the tests' alone: the reference that the
# speaker's renderer is measured against, and the reading of recordings.
for lib in libsoxr0 libsndfile1; do
  [[ $depends != *" $lib "* ]] || fail "Depends names $lib: $(field Depends)"
done

# The contents: path, type and mode, owner.
contents=$(dpkg-deb -c "$deb" | awk '{ sub(/ -> .*/, ""); print $1, $2, $6 }' | LC_ALL=C sort -k 3)
want="-rwxr-xr-x root/root ./usr/bin/onebit
-rwxr-xr-x root/root ./usr/bin/onebit-calibrate"
if [ -x "$build/onebit-hw" ]; then want+="
-rwxr-xr-x root/root ./usr/bin/onebit-hw
-rwxr-xr-x root/root ./usr/bin/onebit-hw-calibrate"; fi
want+="
-rwxr-xr-x root/root ./usr/bin/onebit-vcd
-rw-r--r-- root/root ./usr/share/doc/onebit/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/onebit/copyright
-rw-r--r-- root/root ./usr/share/doc/onebit/trace.md.gz
-rw-r--r-- root/root ./usr/share/man/man1/onebit-calibrate.1.gz"
if [ -x "$build/onebit-hw" ]; then want+="
-rw-r--r-- root/root ./usr/share/man/man1/onebit-hw-calibrate.1.gz
lrwxrwxrwx root/root ./usr/share/man/man1/onebit-hw.1.gz"; fi
want+="
-rw-r--r-- root/root ./usr/share/man/man1/onebit-vcd.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/onebit.1.gz
-rw-r--r-- root/root ./usr/share/onebit/hello.wav
-rw-r--r-- root/root ./usr/share/onebit/onebit-vcd.gtkw"
files=$(grep -v '^d' <<<"$contents")
[ "$files" = "$want" ] || fail "contents:"$'\n'"$files"$'\n'"expected:"$'\n'"$want"
dirs=$(grep '^d' <<<"$contents" | awk '$1 != "drwxr-xr-x" || $2 != "root/root"')
[ -z "$dirs" ] || fail "directories of another mode or owner:"$'\n'"$dirs"

# What dpkg-shlibdeps found is what the programs need: the package of each
# library that onebit names as needed is among the dependencies.
dpkg-deb -x "$deb" "$work/root"
while read -r lib path; do
  package=$({ dpkg-query -S "$path" || dpkg-query -S "$(readlink -f "$path")"; } 2>/dev/null |
    awk -F: 'NR == 1 { print $1 }')
  [ -n "$package" ] || { fail "no package holds $path ($lib)"; continue; }
  [[ $depends == *" $package "* ]] || fail "$lib ($package) is not a dependency"
done < <(ldd "$work/root/usr/bin/onebit" | awk -v needed=" $(objdump -p "$work/root/usr/bin/onebit" |
  awk '$1 == "NEEDED" { printf "%s ", $2 }')" '$2 == "=>" && index(needed, " " $1 " ") { print $1, $3 }')

changelog=$(zcat "$work/root/usr/share/doc/onebit/changelog.gz" | sed -n 1p)
[[ $changelog == "onebit ($version) "* ]] || fail "the changelog's last entry is not $version: $changelog"

if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  fail "lintian found errors or warnings"
fi
grep -q '^[EW]:' "$work/lintian.log" && fail "lintian errors or warnings: $(grep '^[EW]:' "$work/lintian.log")"

if ! apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 ||
  ! grep -q '^Inst onebit ' "$work/apt.log"; then
  cat "$work/apt.log"
  fail "apt-get would not install $deb"
fi

[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$deb"): fields, contents and dependencies as expected; lintian: $(grep -c "^[IPX]:" "$work/lintian.log") notes, no error or warning"

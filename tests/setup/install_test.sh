#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# make install and make uninstall under a DESTDIR, with PREFIX=/usr and with
# the default /usr/local: exactly the programs (without setuid bit or
# capability), the manual pages, the example, GTKWave's save file and the
# documents, each the same as in the tree; then uninstall removes exactly
# those and leaves another package's files where they are, and a second
# uninstall is harmless.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=${1:?usage: install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR}
build=$(cd "$2" && pwd)
work=${3:?}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The test may run under a make of its own; this make is a new one.
unset MAKEFLAGS MFLAGS MAKELEVEL
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expected=(bin/onebit bin/onebit-calibrate bin/onebit-vcd share/man/man1/onebit.1.gz
  share/man/man1/onebit-calibrate.1.gz share/man/man1/onebit-vcd.1.gz share/onebit/hello.wav
  share/onebit/onebit-vcd.gtkw share/doc/onebit/copyright share/doc/onebit/changelog.gz
  share/doc/onebit/trace.md.gz)
if [ -x "$build/onebit-hw" ]; then
  expected+=(bin/onebit-hw bin/onebit-hw-calibrate share/man/man1/onebit-hw.1.gz
    share/man/man1/onebit-hw-calibrate.1.gz)
fi
listing() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

check_prefix() {
  local prefix=$1 dest=$work/dest${1//\//-}
  shift
  local top=$dest$prefix
  mkdir -p "$dest"
  if ! make -s -C "$src" BUILD="$build" DESTDIR="$dest" "$@" install >"$dest.log" 2>&1; then
    fail "make install $*:"
    cat "$dest.log"
    return
  fi
  local want got
  want=$(printf '%s\n' "${expected[@]/#/${prefix#/}/}" | LC_ALL=C sort)
  got=$(listing "$dest")
  [ "$got" = "$want" ] || fail "installed under $prefix:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"

  for p in onebit onebit-calibrate onebit-vcd onebit-hw onebit-hw-calibrate; do
    [ -e "$top/bin/$p" ] || continue
    cmp -s "$build/$p" "$top/bin/$p" || fail "bin/$p is not the built program"
    [ "$(stat -c %a "$top/bin/$p")" = 755 ] || fail "bin/$p has mode $(stat -c %a "$top/bin/$p")"
    if command -v getcap >/dev/null && [ -n "$(getcap "$top/bin/$p")" ]; then
      fail "bin/$p has capabilities: $(getcap "$top/bin/$p")"
    fi
  done
  local pages=(onebit.1 onebit-calibrate.1 onebit-vcd.1)
  [ ! -x "$build/onebit-hw" ] || pages+=(onebit-hw-calibrate.1)
  for page in "${pages[@]}"; do
    zcat "$top/share/man/man1/$page.gz" | cmp -s - "$src/man/$page" ||
      fail "share/man/man1/$page.gz is not man/$page"
  done
  if [ -x "$build/onebit-hw" ]; then
    [ "$(readlink "$top/share/man/man1/onebit-hw.1.gz")" = onebit.1.gz ] ||
      fail "onebit-hw.1.gz is not a link to onebit.1.gz"
  fi
  cmp -s "$src/examples/hello.wav" "$top/share/onebit/hello.wav" || fail "hello.wav differs"
  cmp -s "$src/tools/onebit-vcd.gtkw" "$top/share/onebit/onebit-vcd.gtkw" ||
    fail "onebit-vcd.gtkw differs"

  # Another package's files beside ours stay.
  echo other >"$top/bin/other"
  echo other >"$top/share/man/man1/other.1.gz"
  if ! make -s -C "$src" BUILD="$build" DESTDIR="$dest" "$@" uninstall >>"$dest.log" 2>&1; then
    fail "make uninstall $*:"
    cat "$dest.log"
    return
  fi
  got=$(listing "$dest")
  want=$(printf '%s\n' "${prefix#/}/bin/other" "${prefix#/}/share/man/man1/other.1.gz")
  [ "$got" = "$want" ] || fail "left after uninstall from $prefix:"$'\n'"$got"
  for d in share/onebit share/doc/onebit; do
    [ ! -e "$top/$d" ] || fail "uninstall left the directory $d"
  done
  make -s -C "$src" BUILD="$build" DESTDIR="$dest" "$@" uninstall >>"$dest.log" 2>&1 ||
    fail "a second make uninstall $* failed"
  [ "$(listing "$dest")" = "$want" ] || fail "a second uninstall changed $dest"
}

check_prefix /usr PREFIX=/usr
check_prefix /usr/local
[ "$failures" -eq 0 ] || exit 1
echo "make install and make uninstall put and take exactly ${#expected[@]} files"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The DOS build's stack check (src/platform/dos/CMakeLists.txt's step after
# each link, stack_depth.awk): a program whose chain of two 24 KiB frames
# needs some 48 KiB builds with a 64 KiB stack and is refused, with the line
# that says so, with 40 KiB (more than either frame alone); a recursion is
# refused whatever the stack. Each case is a build of the machine's project
# of its own, with the program alone.
# Usage: stack_check_test.sh DOS_MACHINE TOOLCHAIN SCRATCH deep_stack.cpp
set -uo pipefail
machine=$1 toolchain=$2 scratch=$3 source=$4
failed=0
rm -rf "$scratch"
mkdir -p "$scratch"
cp "$source" "$scratch/deep.cpp"
sed 's|^#include <cstring>|#define RECURSE\n#include <cstring>|' "$source" > "$scratch/recurse.cpp"

# Usage: expect WANT NAME SOURCE STACK: WANT is "builds" or the text the
# refusal must hold.
expect() {
  local want=$1 name=$2 source=$3 stack=$4 output status
  mkdir -p "$scratch/$name"
  echo "dos_program(DEEP.COM $stack 0 $source)" > "$scratch/$name/programs.cmake"
  output=$(cmake -S "$machine" -B "$scratch/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
             -DDOS_PLAYER=OFF -DDOS_EXTRA_PROGRAMS="$scratch/$name/programs.cmake" 2>&1 &&
           cmake --build "$scratch/$name" 2>&1)
  status=$?
  if [ "$want" = builds ]; then
    if [ $status -ne 0 ] || [ ! -s "$scratch/$name/DEEP.COM" ]; then
      echo "FAIL: $name with stack $stack was refused: $output"
      failed=1
    fi
  elif [ $status -eq 0 ] || ! grep -qF "$want" <<<"$output"; then
    echo "FAIL: $name with stack $stack: status $status, want a refusal with \"$want\": $output"
    failed=1
  fi
}

expect builds fits "$scratch/deep.cpp" 0x10000
expect "DEEP.COM: the calls need" too_small "$scratch/deep.cpp" 0xA000
expect "DEEP.COM: the stack's depth is unknown: a recursion" recursion "$scratch/recurse.cpp" 0x40000
[ $failed -eq 0 ] && echo "the stack check holds"
exit $failed

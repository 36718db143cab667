#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Builds the player for DOS: OUT/ONEBIT.EXE, a flat image DOS loads as a .COM
# program whatever its name. The player's four files, unchanged, on the DOS
# machine of this folder and its small C runtime, with clang for a freestanding
# i386 and GNU ld. Usage: build.sh OUT [EXTRA.cpp NAME.COM STACK] builds, with
# the extra arguments, another program on the same machine instead (the
# tests' launcher).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
out="$1"
mkdir -p "$out/obj"

cxx="${CLANGXX:-clang++}"
flags=(--target=i386-unknown-none -march=i386 -m32 -std=c++20 -O2 -Wall -Wextra
       -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables
       -fno-stack-protector -fno-threadsafe-statics -mno-mmx -mno-sse
       -nostdinc++ -nostdlibinc -isystem "$here/include" -I "$src"
       -DONEBIT_NATIVE_BUSY_WAIT)
builtins="$("$cxx" --target=i386-linux-gnu -print-libgcc-file-name --rtlib=compiler-rt)"

machine=(start.S machine.cpp runtime.cpp heap.cpp command_line.cpp decimal.cpp)
if [ $# -ge 4 ]; then
  program=("$2"); image="$out/$3"; stack="$4"
else
  program=("$src/driver.cpp" "$src/wave_input.cpp" "$src/one_bit.cpp" "$src/speaker_playback.cpp")
  image="$out/ONEBIT.EXE"; stack=0x20000
fi

objects=()
for f in "${machine[@]/#/$here/}" "${program[@]}"; do
  o="$out/obj/$(basename "$f").o"
  "$cxx" "${flags[@]}" -c "$f" -o "$o"
  objects+=("$o")
done
ld -m elf_i386 -T "$here/dos.ld" --defsym=__stack_size="$stack" -o "$image" \
  "${objects[@]}" "$builtins"
echo "$image: $(stat -c %s "$image") bytes"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Builds the programs for DOS: OUT/ONEBIT.EXE, the player, and OUT/ONECAL.EXE,
# the wait finder, flat images DOS loads as .COM programs whatever their
# names. The player's four files, unchanged, on the DOS machine of this folder
# and its small C runtime, with clang for a freestanding i386 and GNU ld; the
# wait finder is the player's parts without its driver, the finders' shared
# part and its own driver. Usage: build.sh OUT [EXTRA.cpp NAME.COM STACK]
# builds, with the extra arguments, another program on the same machine
# instead (the tests' launcher).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
tools="$(cd "$src/../tools" && pwd)"
out="$1"
mkdir -p "$out/obj"

cxx="${CLANGXX:-clang++}"
flags=(--target=i386-unknown-none -march=i386 -m32 -std=c++20 -O2 -Wall -Wextra
       -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables
       -fno-stack-protector -fno-threadsafe-statics -mno-mmx -mno-sse
       -nostdinc++ -nostdlibinc -isystem "$here/runtime/include" -I "$src"
       -DONEBIT_NATIVE_BUSY_WAIT -fstack-usage)
builtins="$("$cxx" --target=i386-linux-gnu -print-libgcc-file-name --rtlib=compiler-rt)"

# Compiles each file given into OUT/obj and leaves the objects in `objects`.
compile() {
  objects=()
  for f in "$@"; do
    local o
    o="$out/obj/$(basename "$f").o"
    "$cxx" "${flags[@]}" -c "$f" -o "$o"
    objects+=("$o")
  done
}

# Usage: link IMAGE STACK PASSES OBJECTS...; the runtime's formatted text comes
# from an archive, so that only a program that calls it has it. The image's
# protected-mode stack is STACK bytes (dos.ld), and nothing at run time
# notices an overflow, which would run into .bss: the image is linked a
# second time as ELF, and stack_depth.awk checks its deepest chain of calls
# against STACK, with the frames the compiler reports (-fstack-usage), and
# each recursion PASSES times (0: a recursion fails the check). A chain that
# does not fit fails the build.
link() {
  local image=$1 stack=$2 passes=$3
  shift 3
  ld -m elf_i386 -T "$here/dos.ld" --defsym=__stack_size="$stack" -o "$image" "$@" \
    "$out/obj/format.a" "$builtins"
  ld -m elf_i386 -T "$here/dos.ld" --defsym=__stack_size="$stack" --oformat elf32-i386 \
    -z noexecstack --no-warn-rwx-segments -o "$out/obj/$(basename "$image").elf" "$@" \
    "$out/obj/format.a" "$builtins"
  objdump -d --no-show-raw-insn "$out/obj/$(basename "$image").elf" |
    awk -v stack=$((stack)) -v passes="$passes" -v image="$(basename "$image")" \
      -f "$here/stack_depth.awk" \
      "$out"/obj/*.su -
  echo "$image: $(stat -c %s "$image") bytes"
}

compile "$here/runtime/format.cpp" "$here/runtime/snprintf.cpp"
rm -f "$out/obj/format.a"
ar rcs "$out/obj/format.a" "${objects[@]}"
machine=(start.S own_switch.S vcpi.S dpmi_start.S real_mode_call.S descriptors.S
         interrupts.S dos_hooks.S machine.cpp dpmi_client.cpp runtime/runtime.cpp runtime/heap.cpp
         runtime/command_line.cpp runtime/decimal.cpp)
compile "${machine[@]/#/$here/}"
machine_objects=("${objects[@]}")
if [ $# -ge 4 ]; then
  compile "$2"
  link "$out/$3" "$4" 0 "${machine_objects[@]}" "${objects[@]}"
  exit 0
fi

# The converter keeps a 64 KiB block on the stack: 128 KiB for both, which
# link checks against the calls' frames.
compile "$src/wave_input.cpp" "$src/one_bit.cpp" "$src/speaker_playback.cpp"
parts=("${objects[@]}")
compile "$src/driver.cpp"
link "$out/ONEBIT.EXE" 0x20000 0 "${machine_objects[@]}" "${parts[@]}" "${objects[@]}"
# The wait finder's plan of timings calls itself again for each wait it times:
# the two of the line, then at most most_pair_rounds (3) pairs, 8 in all.
compile "$tools/dos_calibrate.cpp" "$tools/calibration.cpp" "$here/counter2_clock.cpp"
link "$out/ONECAL.EXE" 0x20000 8 "${machine_objects[@]}" "${parts[@]}" "${objects[@]}"

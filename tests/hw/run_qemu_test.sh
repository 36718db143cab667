#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Boots a Debian kernel on QEMU's PC with an initramfs of the static
# onebit-hw and onebit-hw-calibrate, the test build that faults in its
# window, the test init and the sound files, and checks the port writes that
# QEMU traced and the init's report on the console.
# Usage: run_qemu_test.sh PLAYER CALIBRATOR FAULT_PLAYER INIT FILES_TOOL WORK_DIR KERNEL_CACHE
# Exits 77 (skipped) without qemu-system-x86_64 or the kernel package.
set -euo pipefail
player=$1 calibrator=$2 fault_player=$3 init=$4 files_tool=$5 work=$6 kernel_cache=$7
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "SKIP: qemu-system-x86_64 is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
kernel=$("$repo/scripts/fetch-test-kernel.sh" "$kernel_cache") || exit $?

rm -rf "$work"
mkdir -p "$work/root/dev" "$work/root/proc" "$work/root/sys"
"$files_tool" "$work"
cp "$init" "$work/root/init"
cp "$player" "$work/root/onebit-hw"
cp "$fault_player" "$work/root/onebit-hw-fault"
cp "$player" "$work/root/onebit-hw-suid"  # made setuid root by the init
for copy in caps rawio lock; do           # given file capabilities by the init
  cp "$player" "$work/root/onebit-hw-$copy"
done
for copy in "" -suid -caps; do  # -suid and -caps: made setuid root, given file capabilities
  cp "$calibrator" "$work/root/onebit-hw-calibrate$copy"
done
cp "$work/short.wav" "$work/long.wav" "$work/tone.wav" "$work/root/"
cp "$(dirname "$kernel")/pcspkr.ko" "$work/root/"  # loaded by the init for the last run
cp "$work/short.wav" "$work/root/secret.wav"  # made readable by root only by the init
(cd "$work/root" && find . | cpio -o -H newc -R 0:0 --quiet) >"$work/initramfs.cpio"

# TCG, not KVM: with KVM the timer may live in the host kernel, out of sight
# of the trace, and TCG boots this small system in a few seconds anyway.
# tsc=reliable keeps the kernel off the HPET, whose reads would fill the trace.
# Two CPUs, CPU 1 isolated for the player's hold to choose, or with CPUS=1
# one CPU alone.
# Usage: [CPUS=1] boot CONSOLE_LOG EXTRA_KERNEL_ARGUMENTS [QEMU_OPTIONS...]
boot() {
  local console=$1 extra=$2 cpus=${CPUS:-2}
  shift 2
  local start status=0
  if [ "$cpus" -gt 1 ]; then extra=" isolcpus=1$extra"; fi
  start=$(date +%s%N)
  timeout 100 qemu-system-x86_64 -M pc -accel tcg -smp "$cpus" -m 256M \
    -nodefaults -no-user-config -display none -serial stdio -no-reboot \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 panic=-1 quiet tsc=reliable$extra" "$@" \
    </dev/null >"$console" 2>&1 || status=$?
  local elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  echo "QEMU ran for $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s" \
    "(kernel $(basename "$kernel")${extra:+,$extra})"
  if [ "$status" -ne 0 ]; then
    echo "FAIL: QEMU ended with status $status (124: timed out); the console said:"
    tail -n 30 "$console"
    exit 1
  fi
}

boot "$work/console.log" "" \
  -trace memory_region_ops_write -trace memory_region_ops_read -D "$work/trace.log"
# The plays of the tone timed against their calibrations, without the trace,
# whose writing QEMU does in the middle of each port access.
boot "$work/console-timing.log" " onebit.timing"
# Both programs as root on a kernel in lockdown, refused.
boot "$work/console-lockdown.log" " lockdown=integrity"
# One CPU: a play that SIGINT must still end, the throttling never lifted.
CPUS=1 boot "$work/console-one-cpu.log" " onebit.one_cpu"

# The kernel's own boot writes to ports, so an empty trace is QEMU's doing.
if ! grep -q -m 1 memory_region_ops_write "$work/trace.log" 2>/dev/null; then
  echo "SKIP: this QEMU writes no trace of port writes (no 'log' trace backend?)"
  exit 77
fi
if ! python3 "$here/check_qemu_run.py" --console "$work/console.log" --trace "$work/trace.log" \
  --short-bits "$work/short.bits" --long-bits "$work/long.bits" --tone-bits "$work/tone.bits" \
  --timing-console "$work/console-timing.log" --lockdown-console "$work/console-lockdown.log" \
  --one-cpu-console "$work/console-one-cpu.log"; then
  echo "the console said:"
  grep -a 'onebit-hw-test' "$work/console.log" "$work/console-timing.log" \
    "$work/console-lockdown.log" "$work/console-one-cpu.log" ||
    tail -n 30 "$work/console.log"
  exit 1
fi
rm -f "$work/trace.log"  # some megabytes; kept only when a check fails

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The project on a fresh machine: a minimal Debian bookworm root made with
# debootstrap, with make added and nothing else, gets a clone of the project
# (its committed HEAD) and runs, in a chroot with /proc, /sys and /dev:
# `make play` first, which must install only what playing needs (none of the
# packages that only the tests need), build only the user's programs
# (onebit, onebit-calibrate, onebit-vcd) and play, and whose time and installed packages are
# reported; `make play` again with apt-get made unusable (a second run
# installs nothing); `make`, which must install the rest itself and build
# everything (the tests, the benchmarks, the DOS programs, DOSBox-X from
# npm); the tests that run each tool those packages bring (below), none of
# them skipped for want of one; then `make package`, which installs
# nothing, and `apt-get install` of the package it built.
# The tests in the root are make test's but for the rows that only repeat
# its checks on this host's first pass with no tool of their own: the long
# recording, and the DOS and QEMU DOS rows but those that run each of their
# tools (dos_rows).
# The debootstrapped root is kept as a tarball in WORK_DIR for later runs,
# each run unpacks a new copy of it; downloaded packages are kept there too.
# Exits with 77 (skipped) where debootstrap or chroot cannot run, and inside
# the chroot's own run of the tests (ONEBIT_FRESH_MACHINE is set there).
# Usage: fresh_machine_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "${1:?usage: fresh_machine_test.sh SOURCE_DIR WORK_DIR}" && pwd)
work=${2:?usage: fresh_machine_test.sh SOURCE_DIR WORK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
suite=bookworm

skip() {
  echo "SKIP: $*"
  exit 77
}
[ -z "${ONEBIT_FRESH_MACHINE:-}" ] || skip "this is the fresh machine's own run of the tests"
[ "$EUID" -eq 0 ] || skip "debootstrap and chroot need root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
command -v git >/dev/null || skip "git is not installed"
git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1 || skip "$source_dir is not a git checkout"
mirror=$("$here/apt_mirror.sh" "$suite") || skip "this machine's apt sources name no mirror of $suite"

mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
log=$work/chroot.log
base=$work/$suite-minbase.tar
archives=$work/apt-archives
elapsed() { echo "$(($(date +%s) - $1)) s"; }

# Nothing under the root may still be mounted when it is removed, or rm
# would reach into the host's /dev, /proc or /sys.
mounts_under_root() { awk -v r="$root/" 'index($5 "/", r) == 1 { print $5 }' /proc/self/mountinfo; }
clean_root() {
  [ -d "$root" ] || return 0
  # Whatever the run started in the chroot and left behind (a daemon of a
  # test) would hold the mounts.
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then kill -9 "${p#/proc/}" 2>/dev/null || true; fi
  done
  mounts_under_root | sort -r | while read -r m; do umount -R "$m" 2>/dev/null || true; done
  if [ -n "$(mounts_under_root)" ]; then
    echo "FAIL: still mounted, $root left in place:" $(mounts_under_root)
    return 1
  fi
  rm -rf --one-file-system "$root"
}
trap clean_root EXIT
trap 'exit 1' INT TERM HUP
clean_root

if [ ! -f "$base" ]; then
  start=$(date +%s)
  echo "debootstrap --variant=minbase --include=make $suite from $mirror"
  if ! debootstrap --variant=minbase --include=make "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log"
    skip "debootstrap could not make a $suite root (log above)"
  fi
  tar -C "$root" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf --one-file-system "$root"
  echo "debootstrap: $(elapsed "$start")"
fi
mkdir -p "$root" "$archives"
tar -C "$root" -xf "$base"

commit=$(git -C "$source_dir" rev-parse --short HEAD)
git clone -q "$source_dir" "$root/root/onebit"
git -C "$root/root/onebit" checkout -q --detach "$commit"
echo "testing commit $commit"
[ -z "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ] ||
  echo "note: $source_dir has uncommitted changes; the clone has only commit $commit"

cp /etc/resolv.conf "$root/etc/resolv.conf"
# The authorities this machine trusts beyond Debian's (a proxy's, through
# which the npm registry is reached), as its network is carried in: the root's
# ca-certificates, once installed, adds them to its bundle, and Node is told
# to take that bundle where this machine tells it so.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
fi
node_ca=()
[ -n "${NODE_EXTRA_CA_CERTS:-}" ] && node_ca=("NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS")
# No daemon that a package installs is started inside the chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc" || skip "cannot mount /proc in the new root (no right to mount here)"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
mount --bind "$archives" "$root/var/cache/apt/archives"
# The QEMU DOS tests' parts (other projects' files) are reached read-only
# where the root's clone looks for them, beside it, as this machine's tests
# find them; without them those tests say so and skip, in the root too.
parts=${ONEBIT_DOS_PARTS:-$source_dir/../shared/dos}
if [ -d "$parts" ]; then
  mkdir -p "$root/root/shared/dos"
  mount --bind "$parts" "$root/root/shared/dos" && mount -o remount,bind,ro "$root/root/shared/dos"
fi

# Run in the chroot with a clean environment, as a new root login would be.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 ONEBIT_FRESH_MACHINE=1 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${node_ca[@]}" \
    /bin/bash -c "cd /root/onebit && $1" >>"$log" 2>&1
}
step() {
  local what=$1 start status=0
  start=$(date +%s)
  echo "== $what" >>"$log"
  in_root "$2" || status=$?
  echo "$what: $(elapsed "$start"), status $status"
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $what (the end of $log follows)"
    tail -n 60 "$log"
    exit 1
  fi
}
: >"$log"

# The packages dpkg has installed in the root, one a line, sorted.
installed_packages() {
  chroot "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ { print $2 }' |
    LC_ALL=C sort
}
listed() { bash "$root/root/onebit/scripts/install-deps.sh" --list "$@" | LC_ALL=C sort; }
lines() { if [ -z "$1" ]; then echo 0; else wc -l <<<"$1"; fi; }
before=$(installed_packages)
step "make play" "ONEBIT_SPEAKER=/tmp/play.wav make play && test -s /tmp/play.wav"
added=$(LC_ALL=C comm -13 <(echo "$before") <(installed_packages))
from_list=$(LC_ALL=C comm -12 <(echo "$added") <(listed))
echo "make play installed $(lines "$added") packages, $(lines "$from_list") of them" \
  "named by scripts/install-deps.sh:" $from_list
tests_only=$(LC_ALL=C comm -12 <(echo "$added") <(LC_ALL=C comm -23 <(listed test) <(listed play)))
if [ -n "$tests_only" ]; then
  echo "FAIL: make play installed packages that only the tests need:" $tests_only
  exit 1
fi
# Only the user's three programs are built, and no test is even configured.
built=$(cd "$root/root/onebit/build" && find . -type f -perm -u+x ! -path '*/CMakeFiles/*' |
  LC_ALL=C sort | tr '\n' ' ')
if [ "$built" != "./onebit ./onebit-calibrate ./onebit-vcd " ] || [ -e "$root/root/onebit/build/tests" ]; then
  echo "FAIL: make play built more than onebit, onebit-calibrate and onebit-vcd: $built" \
    "$(ls -d "$root/root/onebit/build/tests" 2>/dev/null)"
  exit 1
fi
# A second run must not reach for a package manager: an apt-get that fails
# first in PATH, and a note of every call to it.
step "make play, a second run" "mkdir -p /tmp/no-apt &&
  printf '#!/bin/sh\necho \"\$0 \$*\" >>/tmp/no-apt/calls\nexit 1\n' >/tmp/no-apt/apt-get &&
  chmod +x /tmp/no-apt/apt-get &&
  PATH=/tmp/no-apt:\$PATH ONEBIT_SPEAKER=/tmp/play.wav make play &&
  test ! -e /tmp/no-apt/calls && test -s /tmp/play.wav"
# Nothing left out for want of its packages (the benchmarks would be, quietly).
step "make" "make && ! grep '^ONEBIT_LEFT_OUT:INTERNAL=.' build/CMakeCache.txt"

# Of the DOS labels, the rows that run each of their tools; with them run
# the stand-ins (dos_in_*) that configure puts in place of the tests that a
# missing tool leaves out, which skip saying so.
dos_rows=(
  dos_stack_check                                                            # clang, GNU ld
  dos_failures.MessageUsageLineAndExitCodeOnHandleTwoNothingOnStandardOutput # DOSBox
  dos_clock.ACountWrappedBeforeTheClockReachedMidnightStaysInTheNewDay       # libfaketime
  dosbox_x_vcpi.WithoutAVcpiServerBothProgramsRefuseWithOneLine              # Node, DOSBox-X
  setups/qemu_dos_clock.AMidnightFlagPendingAtTheWindowsOpeningIsLeftForDos/bare # QEMU, mtools
)
rows=$(IFS='|' && echo "${dos_rows[*]}")
ctest_in_root="ctest --test-dir build --output-on-failure --no-tests=error -j \$(nproc)"
step "the tests of every tool" "$ctest_in_root -LE '^(fresh|long|dos|dos_qemu)\$' --output-junit /tmp/tests.xml &&
  $ctest_in_root -L '^dos' -R '^(($rows)( |\$)|dos_in_)' --output-junit /tmp/dos-tests.xml"
# Each DOS row ran, and no test skipped for want of a tool: a skip's reason
# (the line after gtest's "Skipped", or a script's SKIP line) names what it
# needs ("sox needed", "libfaketime is missing", "PulseAudio cannot be
# started here", "the DOS tests need ..."). Skips for this host's reasons
# (no CAP_SYS_RESOURCE, no DOS parts folder, ...) are listed only.
if ! python3 - "$root/tmp/tests.xml" "$root/tmp/dos-tests.xml" "${dos_rows[@]}" <<'CHECK'; then
import re
import sys
import xml.etree.ElementTree as tree

cases = [c for f in sys.argv[1:3] for c in tree.parse(f).getroot().iter("testcase")]
ran = {c.get("name").split(" ")[0] for c in cases}
failed = [f"{row} did not run" for row in sys.argv[3:] if row not in ran]
for case in cases:
    if case.find("skipped") is None:
        continue
    lines = (case.findtext("system-out") or "").splitlines()
    said = [l for l in lines if re.match(r"^(SKIP|skipped)\b", l)]
    after = [lines[i + 1] for i, l in enumerate(lines[:-1]) if l.endswith(": Skipped")]
    why = "; ".join(dict.fromkeys(said + after)) or "(no reason given)"
    print(f"skipped: {case.get('name')}: {why}")
    if re.search(r"needed|need |is missing|not installed|not found|cannot be started|No such file", why):
        failed.append(f"{case.get('name')} skipped for want of a tool: {why}")
for line in failed:
    print(f"FAIL: {line}")
sys.exit(1 if failed else 0)
CHECK
  exit 1
fi
# make package installs nothing: it runs once make has installed the rest
# (file, for CPack).
step "make package and apt-get install" "make package && apt-get install -y -q ./build/onebit_*.deb &&
  onebit-calibrate /usr/share/onebit/hello.wav | grep -q '^wait [0-9]* plays' &&
  test -f /usr/share/man/man1/onebit.1.gz && test -f /usr/share/onebit/onebit-vcd.gtkw &&
  apt-get remove -y -q onebit && ! test -e /usr/bin/onebit"
echo "PASS: a fresh $suite root installs, builds, plays, packages and tests commit $commit"

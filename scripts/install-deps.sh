#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the goals of the Makefile need, those
# that are missing only: when every one is installed it asks dpkg-query and
# nothing else, so each goal that needs them runs it first. Not root, it
# installs through sudo. Where the packages cannot be installed (no apt-get, not root and no
# sudo, or the install fails) it writes one line naming the missing packages
# and the command that installs them, and exits with 1.
# Usage: install-deps.sh [--list] [GROUP...]
# Each GROUP is a set of packages (below); without one, every package. With
# --list it writes the packages, one a line, and installs nothing. An unknown
# group is refused with one line and exit status 2.
set -uo pipefail

# The groups: play, the player and onebit-calibrate built and played (every
# goal that builds with CMake needs these too; a desktop's sound server
# brings its own ALSA plugin, as pulseaudio depends on libasound2-plugins and
# pipewire-alsa is one); test, what every test needs beyond play, to build
# and to run; dos, ONEBIT.EXE; figures, the README's pictures; fuzz, the
# fuzz targets; bench, the benchmarks; package, the Debian package beyond
# play.
groups=(play test dos figures fuzz bench package)

# One package a line, then the groups that need it.
table=(
  "build-essential      play fuzz"
  "binutils             play dos"
  "cmake                play dos fuzz"
  "ninja-build          play dos fuzz"
  "pkg-config           play"
  "libasound2-dev       play"
  "libsndfile1-dev      test bench"
  "libsoxr-dev          test"
  "git                  test"
  "clang                test dos fuzz"
  "clang-format         test"
  "lld                  test"
  "libclang-rt-14-dev   test dos fuzz"
  "llvm                 fuzz"
  "libgtest-dev         test"
  "libgmock-dev         test"
  "libbenchmark-dev     test bench"
  "alsa-utils           test bench"
  "libasound2-plugins   test bench"
  "espeak-ng            test"
  "sox                  test"
  "libsox-fmt-all       test"
  "faketime             test"
  "libfaketime          test"
  "util-linux           test"
  "libcap2-bin          test"
  "python3              test figures"
  "python3-matplotlib   test figures"
  "python3-numpy        test figures"
  "qemu-system-x86      test"
  "mtools               test"
  "cpio                 test"
  "dosbox               test dos"
  "nodejs               test dos"
  "npm                  test dos"
  "pulseaudio           test bench"
  "pulseaudio-utils     test bench"
  "sigrok-cli           test"
  "gtkwave              test"
  "xvfb                 test"
  "xauth                test"
  "groff                test"
  "mandoc               test"
  "file                 test package"
  "lintian              test"
  "debootstrap          test"
  "reuse                test"
  "python3-debian       test"
)

list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
for group in "$@"; do
  if [[ " ${groups[*]} " != *" $group "* ]]; then
    echo "onebit: install-deps.sh: no group \"$group\" (the groups: ${groups[*]})" >&2
    exit 2
  fi
done
# The packages of the groups asked for, in the table's order.
packages=()
for row in "${table[@]}"; do
  read -r name needed_by <<<"$row"
  for group in "${@:-all}"; do
    if [ "$group" = all ] || [[ " $needed_by " == *" $group "* ]]; then
      packages+=("$name")
      break
    fi
  done
done
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# The packages dpkg knows as installed ("ii", or "hi" when held); those it
# does not know at all give no line.
installed=" "
if command -v dpkg-query >/dev/null; then
  while read -r status name; do
    [ "${status:1:1}" = i ] && installed+="$name "
  done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null)
fi
missing=()
for p in "${packages[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# A package that an installed one provides is there too (a Node.js built
# elsewhere brings its own npm, and conflicts with Debian's).
if command -v dpkg-query >/dev/null; then
  while IFS='|' read -r status provides; do
    [ "${status:1:1}" = i ] || continue
    for name in ${provides//,/ }; do
      [[ $name == *[\(\)]* ]] || installed+="$name "  # not a version's "(=", "1.0)"
    done
  done < <(dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null)
  left=()
  for p in "${missing[@]}"; do
    [[ $installed == *" $p "* ]] || left+=("$p")
  done
  missing=("${left[@]}")
  [ ${#missing[@]} -eq 0 ] && exit 0
fi

cannot_install() {
  echo "onebit: missing Debian packages: ${missing[*]} ($1); install them with:" \
    "sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
  exit 1
}

command -v apt-get >/dev/null || cannot_install "no apt-get here"
sudo=()
if [ "$EUID" -ne 0 ]; then
  command -v sudo >/dev/null || cannot_install "not root and no sudo"
  sudo=(sudo)
fi
# The lock timeout lets another install that is running finish first.
echo "onebit: installing ${missing[*]}"
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update || cannot_install "apt-get update failed"
"${sudo[@]}" "${apt[@]}" install -y --no-install-recommends "${missing[@]}" ||
  cannot_install "apt-get install failed"

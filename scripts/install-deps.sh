#!/usr/bin/env bash
# Installs the Debian packages that building and testing onebit need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libasound2-dev alsa-utils libsndfile1-dev libsoxr-dev \
  espeak-ng sox libsox-fmt-all faketime util-linux libcap2-bin python3 \
  qemu-system-x86 cpio
# The DOS build (clang for a freestanding i386, GNU ld) and its tests in DOSBox.
$sudo apt-get install -y -qq --no-install-recommends clang lld binutils dosbox

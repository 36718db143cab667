#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Fetches the Debian kernel for the QEMU test PC into a cache directory and
# prints the path of its image; the kernel's beeper module, pcspkr.ko, is
# kept beside it. The package is only downloaded and unpacked, never
# installed; a second run finds both in the cache. Exits with 77
# (the test's skip status) when the package cannot be had.
set -euo pipefail
cache=${1:?usage: fetch-test-kernel.sh CACHE_DIR}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

image=$(ls "$cache"/vmlinuz-* 2>/dev/null | head -n 1 || true)
if [ -n "$image" ] && [ -f "$cache/pcspkr.ko" ]; then
  echo "$image"
  exit 0
fi

# The generic amd64 kernel: the meta-package names the current version.
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
if [ -z "$package" ]; then
  echo "SKIP: no linux-image-amd64 in the package lists (run apt-get update)" >&2
  exit 77
fi
if ! log=$(cd "$cache" && apt-get download -q "$package" 2>&1); then
  echo "$log" >&2
  echo "SKIP: cannot download $package (no network?)" >&2
  exit 77
fi
# Only the kernel image and the beeper module are kept: the test PC needs
# nothing else that is not built in, and the beeper only to see the player
# warn of it. An image of an earlier cache goes: the new one is its match.
deb=$(ls "$cache"/"$package"_*.deb | head -n 1)
rm -rf "$cache/unpacked" "$cache"/vmlinuz-* "$cache/pcspkr.ko"
dpkg-deb -x "$deb" "$cache/unpacked"
image=$(ls "$cache"/unpacked/boot/vmlinuz-* | head -n 1)
mv "$image" "$cache/"
mv "$(find "$cache/unpacked/lib/modules" -name pcspkr.ko | head -n 1)" "$cache/pcspkr.ko"
rm -rf "$cache/unpacked" "$deb"
ls "$cache"/vmlinuz-* | head -n 1

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and packaging onebit
# need, those that are missing only: when every one is installed it asks
# dpkg-query and nothing else, so `make` runs it on every build. Not root, it
# installs through sudo. Where the packages cannot be installed (no apt-get,
# not root and no sudo, or the install fails) it writes one line naming the
# missing packages and the command that installs them, and exits with 1.
set -uo pipefail

# One package a line.
packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  git
  clang
  clang-format
  lld
  libclang-rt-14-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libasound2-dev
  libasound2-plugins
  alsa-utils
  libsndfile1-dev
  libsoxr-dev
  espeak-ng
  sox
  libsox-fmt-all
  faketime
  libfaketime
  util-linux
  libcap2-bin
  python3
  python3-matplotlib
  qemu-system-x86
  cpio
  binutils
  dosbox
  pulseaudio
  pulseaudio-utils
  sigrok-cli
  gtkwave
  xvfb
  xauth
  python3-numpy
  groff
  mandoc
  lintian
  debootstrap
)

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

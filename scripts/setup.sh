#!/usr/bin/env bash
# Installs every Debian package QorPhone needs to build, test and run. Safe to run again.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # application
  qt6-base-dev libplist-dev libcsv-dev libicu-dev
  # drawn images (SVG), desktop idle time and hot key under X11
  qt6-svg-dev libxss-dev libx11-dev
  # API schema
  libprotobuf-dev protobuf-compiler
  # SIP and media
  libre-dev librem-dev libspeexdsp-dev libgsm1-dev libspeex-dev libbcg729-dev libspandsp-dev
  libpulse-dev libssl-dev
  # account passwords in the desktop keyring (Secret Service)
  libsecret-1-dev
  # real peers and tools used by tests
  sip-tester openssl pulseaudio
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

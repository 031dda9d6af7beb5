#!/usr/bin/env bash
# Installs every Debian package QorPhone needs to build, test and run. Safe to run again. Without root it
# uses sudo when there is one; otherwise it names the packages to install and fails.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache clang-format lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # application
  qt6-base-dev libplist-dev libexpat1-dev libcsv-dev libicu-dev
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
  sip-tester openssl pulseaudio gnome-keyring dbus-daemon
  # end-to-end tests and start-up benchmarks: a virtual X server, real input events through XTEST, and
  # the X tools the tests read windows with (xprop) and put another program in front with (xmessage)
  xvfb xdotool x11-utils
  # the tour of the running program: a real window manager on the virtual X server
  openbox
  # the echo-path delay benchmark's far end (correlation of the echoed chirp)
  python3-numpy
  # the data-race run's QtCore and QtNetwork, built from Debian's source with its features
  # (scripts/tsan-qt.sh)
  dpkg-dev xz-utils qt6-base-dev-tools libglib2.0-dev libpcre2-dev zlib1g-dev libzstd-dev
  libdouble-conversion-dev libb2-dev libbrotli-dev libkrb5-dev libproxy-dev libsctp-dev libdbus-1-dev
)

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

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  sudo=(sudo)
else
  echo "setup: these Debian packages are missing: ${missing[*]}" >&2
  echo "setup: install them as root, then run this again:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

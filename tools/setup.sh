#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -e
pkgs=(
  ca-certificates
  clang
  cmake
  dosfstools
  g++
  googletest
  imagemagick
  libcairo2-dev
  libclang-rt-14-dev
  libffi-dev
  libgtest-dev
  libjpeg-dev
  libmbedtls-dev
  libpixman-1-dev
  libpng-dev
  libsdl2-dev
  mtools
  ninja-build
  openssl
  python3
  python3-fonttools
  python3-freetype
  python3-websockets
  time
  tmux
  xdotool
  xvfb
  zbar-tools
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log"; echo "setup: package installation failed" >&2; exit 1
fi
rm -f "$log"

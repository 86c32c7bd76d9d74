#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -e
pkgs=(g++ cmake ninja-build python3 googletest libgtest-dev
      libsdl2-dev libmbedtls-dev libffi-dev libpng-dev libjpeg-dev
      libpixman-1-dev libcairo2-dev
      xvfb dosfstools mtools openssl tmux clang libclang-rt-14-dev
      python3-freetype python3-fonttools time)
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

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; installs nothing when all are present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libssl-dev libicu-dev zlib1g-dev libisal-dev
  libplist-dev libsecret-1-dev libglib2.0-dev
  libsdl2-dev libimgui-dev libstb-dev librsvg2-dev libgl-dev
  libgtest-dev clang libclang-rt-14-dev clang-19 libclang-rt-19-dev llvm-19
  gnome-keyring dbus dbus-x11 xvfb xauth lsof util-linux procps xdg-utils
  zip unzip libarchive-tools time python3 fonts-dejavu-core xdotool imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

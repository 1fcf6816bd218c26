#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; installs nothing when all are present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libssl-dev libicu-dev zlib1g-dev libisal-dev
  libplist-dev libsecret-1-dev libglib2.0-dev
  libsdl2-dev libimgui-dev libstb-dev librsvg2-dev libgl-dev
  libgtest-dev clang clang-format-14 libclang-rt-14-dev clang-19 libclang-rt-19-dev llvm-19
  gnome-keyring dbus dbus-x11 xvfb xauth lsof util-linux procps xdg-utils zenity
  zip unzip libarchive-tools time python3 fonts-dejavu-core
  libx11-dev fonts-manrope xdotool x11-utils x11-xkb-utils imagemagick libgl1-mesa-dri libglx-mesa0 openbox
  libatk1.0-dev libatk-bridge2.0-dev at-spi2-core python3-pyatspi
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The fonts script needs an npm; one that came with another Node.js build serves as well.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

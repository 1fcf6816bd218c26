#!/usr/bin/env bash
# Gathers the four fonts the window embeds, and the fallback fonts behind
# them, into .fonts/ (not committed). Manrope and DejaVu come from Debian;
# IBM Plex Mono and Space Grotesk from their npm packages. Does nothing when
# every file is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=.fonts
wanted=(Manrope-Regular.ttf Manrope-SemiBold.ttf SpaceGrotesk_700Bold.ttf IBMPlexMono_400Regular.ttf
        DejaVuSans.ttf DejaVuSansMono.ttf)
missing=0
for f in "${wanted[@]}"; do [[ -s $dest/$f ]] || missing=1; done
((missing)) || exit 0

mkdir -p "$dest"
cp /usr/share/fonts/truetype/manrope/Manrope-Regular.ttf /usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf \
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$dest"/

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fetch() {  # package, version, member path inside the package
  (cd "$scratch" && npm pack --silent "$1@$2" >/dev/null)
  tar -xzf "$scratch"/*"${1##*/}"-"$2".tgz -C "$scratch" "package/$3"
  cp "$scratch/package/$3" "$dest"/
}
fetch @expo-google-fonts/space-grotesk 0.4.1 700Bold/SpaceGrotesk_700Bold.ttf
fetch @expo-google-fonts/ibm-plex-mono 0.4.1 400Regular/IBMPlexMono_400Regular.ttf
for f in "${wanted[@]}"; do [[ -s $dest/$f ]] || { echo "fonts.sh: $f is missing" >&2; exit 1; }; done

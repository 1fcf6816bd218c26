#!/usr/bin/env bash
# Builds the application for a website on this machine, starts that website
# and then the application against it. Installs what is missing first.
#
# Nothing of the user's is touched: the application runs with HOME and
# OSTREL_MANAGER_HOME in a scratch folder, with a throw-away keyring on its
# own session bus, and is installed there as an ".app" bundle so that it can
# update itself to the newer build the website offers. The website makes its
# CA and manifest signing key in the scratch folder; the application's build
# compiles them in. Arguments are passed on to the application.
# OSTREL_LOCAL_DEVICE_CODE=1 makes the website offer the device-code sign-in
# in place of the browser one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

port=47443
version=1.0.5 next_version=1.0.6
scratch="${TMPDIR:-/tmp}/ostrel-manager-local-$(id -u)"
mkdir -p -m 700 "$scratch"
if [[ -L $scratch || ! -O $scratch ]]; then
  echo "$scratch is not a folder of this user's; remove it first" >&2
  exit 1
fi
keys=$scratch/keys home=$scratch/home
bundle="$scratch/Applications/Ostrel Application Manager.app"
exe="$bundle/Contents/MacOS/ostrel-updater"
jobs=$(nproc)

# The website program, built with the tests (the same flags as scripts/test.sh).
flags=-O1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
cmake --build build -j "$jobs" --target ostrel-local-website
website=build/tests/ostrel-local-website
"$website" init "$keys"

# The application for that website: the newer build first, kept as the
# update the website offers, then the one that gets installed. Only the
# version differs between them, so the second is a recompile of one file.
build_local() {  # version
  cmake -S . -B build-local -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=OFF \
    -DOSTREL_WEBSITE="https://127.0.0.1:$port" -DOSTREL_CA_BUNDLE="$keys/ca.pem" \
    -DOSTREL_MANIFEST_KEY_FILE="$keys/manifest-key.pem" -DOSTREL_BUILD_VERSION="$1" >/dev/null
  cmake --build build-local -j "$jobs" --target ostrel-manager
}
mkdir -p "$scratch/next"
build_local "$next_version"
install -m 755 build-local/ostrel-manager "$scratch/next/ostrel-manager"
build_local "$version"

info_plist() {  # version
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
  printf '  <key>CFBundleIdentifier</key><string>audio.ostrel.manager</string>\n'
  printf '  <key>CFBundleExecutable</key><string>ostrel-updater</string>\n'
  printf '  <key>CFBundleShortVersionString</key><string>%s</string>\n</dict>\n</plist>\n' "$1"
}
# A fresh bundle each run, unless a self-update is still to be finished or
# undone: the application does that itself at its next start.
if [[ ! -e "$home/Library/Application Support/ostrel-updater/manager-update/replacement.json" ]]; then
  rm -rf "$bundle" "$scratch"/Applications/.ostrel-manager-*.new
  mkdir -p "$bundle/Contents/MacOS"
  info_plist "$version" >"$bundle/Contents/Info.plist"
  install -m 755 build-local/ostrel-manager "$exe"
fi
mkdir -p -m 700 "$home" "$scratch/runtime"

site_args=()
[[ ${OSTREL_LOCAL_DEVICE_CODE:-} == 1 ]] && site_args+=(--device-code)
"$website" serve "$keys" --port "$port" "${site_args[@]}" --manager "$scratch/next/ostrel-manager" --manager-version "$next_version" \
  --seed-clap "$home/Library/Audio/Plug-Ins/CLAP" &
site=$!
trap 'kill "$site" 2>/dev/null || true; wait "$site" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  kill -0 "$site" 2>/dev/null || { echo "the local website did not start" >&2; exit 1; }
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

echo "Scratch folder: $scratch"
export HOME="$home" OSTREL_MANAGER_HOME="$home" XDG_RUNTIME_DIR="$scratch/runtime" \
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
# The session bus lives until every copy of the application has ended: a
# self-update starts the new copy and the old one exits.
dbus-run-session -- bash -c '
  exe=$1; shift
  printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  status=0
  "$exe" "$@" || status=$?
  running() {
    for p in /proc/[0-9]*; do [[ $(readlink "$p/exe" 2>/dev/null) == "$exe" ]] && return 0; done
    return 1
  }
  while running; do sleep 1; done
  exit $status' bash "$exe" "$@"

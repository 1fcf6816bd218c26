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
# The window's fonts, gathered by their own script once the tree has a window.
if [[ -f scripts/fonts.sh ]]; then bash scripts/fonts.sh; fi
source scripts/local-build.sh

scratch=$local_scratch
home=$scratch/home
exe="$scratch/Applications/Ostrel Application Manager.app/Contents/MacOS/ostrel-updater"
# A fresh bundle each run, unless a self-update is still to be finished or
# undone: the application does that itself at its next start.
if [[ ! -e "$home/Library/Application Support/ostrel-updater/manager-update/replacement.json" ]]; then
  install_bundle "$scratch/Applications"
fi
mkdir -p -m 700 "$home" "$scratch/runtime"

site_args=()
[[ ${OSTREL_LOCAL_DEVICE_CODE:-} == 1 ]] && site_args+=(--device-code)
trap 'kill "${site_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
start_website "${site_args[@]}" --seed-clap "$home/Library/Audio/Plug-Ins/CLAP"

echo "Scratch folder: $scratch"
export HOME="$home" OSTREL_MANAGER_HOME="$home" XDG_RUNTIME_DIR="$scratch/runtime" \
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
# The session bus lives until every copy of the application has ended: a
# self-update starts the new copy and the old one exits.
dbus-run-session -- bash -c '
  exe=$1; shift
  bash scripts/start_keyring.sh
  status=0
  "$exe" "$@" || status=$?
  running() {
    for p in /proc/[0-9]*; do [[ $(readlink "$p/exe" 2>/dev/null) == "$exe" ]] && return 0; done
    return 1
  }
  while running; do sleep 1; done
  exit $status' bash "$exe" "$@"

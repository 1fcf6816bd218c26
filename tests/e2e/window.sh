#!/usr/bin/env bash
# The application end to end through its real window: built for the local
# website, installed as a bundle in a scratch folder, run under Xvfb with a
# throw-away keyring and driven with xdotool. After each step the plug-in
# folder and "installed.json" are checked. Run by scripts/test.sh; needs no
# display of its own. Leaves the catalogue's screenshot in build/e2e/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} != --steps ]]; then
  trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
  source scripts/local-build.sh
  work=$(mktemp -d)
  out=$PWD/build/e2e
  mkdir -p "$out"
  cleanup() {
    kill "${site_pid:-}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  home=$work/home
  mkdir -p -m 700 "$home" "$work/runtime" "$work/Applications"
  install_bundle "$work/Applications"

  # The steps get a display of their own, the window's size, from the
  # program that starts it as the window's tests do.
  cmake --build build -j "$jobs" --target with_xvfb >/dev/null

  # A website left over from another run would answer in place of ours.
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "FAILED: port $port is already served (another run of this test or of scripts/local.sh?)" >&2
    exit 1
  fi
  # Tamsel 1.1.0 comes out while the program runs, so there is an update to take.
  start_website --log --publish-later ostrel-tamsel-1.1.0.zip --seed-clap "$home/Library/Audio/Plug-Ins/CLAP" \
    >"$work/site.log" 2>&1 || { echo "FAILED: the local website; its log:" >&2; cat "$work/site.log" >&2; exit 1; }
  env -i PATH="$PATH" HOME="$home" OSTREL_MANAGER_HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    E2E_WORK="$work" E2E_OUT="$out" E2E_SITE_PID="$site_pid" \
    build/tests/with_xvfb --screen 1280x800 dbus-run-session -- bash "$0" --steps ||
    { echo "FAILED: the steps in the window (status $?)" >&2; exit 1; }
  exit
fi

# ---- inside the session bus ----
work=$E2E_WORK
home=$HOME
bundle="$work/Applications/Ostrel Application Manager.app"
exe="$bundle/Contents/MacOS/ostrel-updater"
data="$home/Library/Application Support/ostrel-updater"
clap="$home/Library/Audio/Plug-Ins/CLAP"

bash scripts/start_keyring.sh

# The cards' main buttons share their names ("Install"), so they are found by
# where they are in the 1280x800 window (it opens at that size, undecorated, at
# the origin of the empty display); everything else by its name.
manager_main=(204 414) manager_fill=(110 425)  # a point of its button beside the label
brume_main=(472 414)
tamsel_main=(1052 414)

step() { echo "-- $*"; }
# Clicks the widget the window publishes with this role and name (see reader.py).
press() {  # role name [row-label | ^heading]
  local at
  at=$(/usr/bin/python3 tests/e2e/reader.py "$app_pid" locate "$1" "$2" "${3:-}" 30) || fail "no $1 \"$2\" ${3:+by \"$3\" }in the window"
  click $at
}
fail() {
  echo "FAILED: $*" >&2
  import -window root "$E2E_OUT/failure.png" 2>/dev/null || true
  echo "screenshot: $E2E_OUT/failure.png; application log:" >&2
  tail -n 40 "$work/app.log" >&2 || true
  cp "$work/app.log" "$work/site.log" "$E2E_OUT"/ 2>/dev/null || true
  exit 1
}
click() {  # x y
  xdotool mousemove "$1" "$2"
  sleep 0.2
  xdotool click 1
  sleep 0.3
}
type_text() { xdotool type --delay 40 "$1"; }
# The keyboard alone: a key press, the widget with the focus (as "role|name",
# see reader.py), and Tab until a widget has it.
key() { xdotool key "$1"; sleep 0.2; }
focused() { /usr/bin/python3 tests/e2e/reader.py "$app_pid" focused; }
shown() { /usr/bin/python3 tests/e2e/reader.py "$app_pid" has "$1" "$2"; }
tab_to() {  # role name
  local before now
  for _ in $(seq 60); do
    before=$(focused)
    xdotool key Tab
    # The focus moves in the next frame; the reader learns of it after that.
    for _ in $(seq 30); do
      now=$(focused)
      [[ $now != "$before" ]] && break
      sleep 0.1
    done
    [[ $now == "$1|$2" ]] && return 0
  done
  fail "Tab never reached $1 \"$2\" (last: $now)"
}
# "vst3 enabled" and "vst3Auto" of the saved settings.
saved_vst3() {
  python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
print(str(s["vst3"]["enabled"]).lower(), str(s["vst3Auto"]).lower())' "$data/settings.json" 2>/dev/null
}
# Waits up to $2 seconds (default 60) for the command in $1 to succeed.
wait_for() {
  local what=$1 seconds=${2:-60}
  for _ in $(seq $((seconds * 10))); do
    eval "$what" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "waited ${seconds}s for: $what"
}
# The colour at a point, as "r g b" from 0 to 255.
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p'
}
light() { local rgb; rgb=$(pixel "$1" "$2"); set -- $rgb; (( ${1:-0} > 150 && ${2:-0} > 150 && ${3:-0} > 150 )); }
# "key version channel side" for each record of installed.json, sorted.
records() {
  python3 -c '
import json, sys
try: apps = json.load(open(sys.argv[1]))
except FileNotFoundError: apps = []
for a in sorted(apps, key=lambda a: (a["key"], a["side"])):
    print(a["key"], a["version"], a["channel"], "side" if a["side"] else "main")' "$data/installed.json"
}
has_record() { records | grep -qx "$*"; }
# The plug-in folder and the registry agree: every recorded path is there,
# and everything there is recorded, but for the copy the user had before.
consistent() {
  python3 -c '
import json, os, sys
data, clap = sys.argv[1], sys.argv[2]
try: apps = json.load(open(os.path.join(data, "installed.json")))
except FileNotFoundError: apps = []
recorded = set()
for a in apps:
    for p in a["placed"]:
        for path in (p["installed"], p["backup"]):
            if path is None: continue
            if not os.path.isdir(path): sys.exit("recorded but missing: " + path)
            recorded.add(os.path.normpath(path))
for name in os.listdir(clap):
    path = os.path.normpath(os.path.join(clap, name))
    if name == "Ostrel Farrow.clap" or path in recorded: continue
    # A side-by-side copy sits in a folder of its own; an empty one is left over.
    inside = [os.path.join(path, n) for n in os.listdir(path)] if not name.endswith(".clap") else []
    if not inside: sys.exit("not recorded: " + path)
    for p in inside:
        if os.path.normpath(p) not in recorded: sys.exit("not recorded: " + p)' "$data" "$clap" ||
    fail "the plug-in folder and installed.json disagree"
}
# A process has ended: gone, or a zombie nobody has waited for yet.
ended() { [[ ! -e /proc/$1 || $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) == Z ]]; }
# The version inside an installed bundle's Info.plist.
bundle_version() { sed -n 's|.*<key>CFBundleShortVersionString</key><string>\(.*\)</string>.*|\1|p' "$1/Contents/Info.plist"; }

start_app() {
  "$exe" >>"$work/app.log" 2>&1 &
  app_pid=$!
  timeout 30 xdotool search --sync --onlyvisible --name '^Ostrel Manager$' >/dev/null ||
    fail "the window did not open (has this build a window?)"
  sleep 1
}

step "sign in with the password and the one-time code, by the keyboard alone"
start_app
# The keys go to the window; the pointer is never used until the last keyboard step.
xdotool search --name '^Ostrel Manager$' windowfocus --sync
tab_to "entry" "Username or email"; type_text demo
key Tab
[[ $(focused) == "password text|Password" ]] || fail "Tab from the user name went to $(focused)"
type_text ostrel-demo
key Return  # Enter in the form signs in as the button does
wait_for '[[ $(focused) == "entry|One-time code" ]]'  # the code field takes the focus by itself
type_text 123456
key Return
wait_for "light ${manager_fill[*]}"  # the catalogue: the program's own card offers its update

step "the catalogue"
sleep 1
import -window root "$E2E_OUT/catalogue.png"

step "install a product from its card, by the keyboard"
tab_to "push button" "Install Ostrel Tamsel"
key space
wait_for 'has_record tamsel 1.0.0 stable main && [[ $(bundle_version "$clap/Ostrel Tamsel.clap") == 1.0.0 ]]'
consistent

step "open and close the versions dialog, by the keyboard"
tab_to "push button" "More actions for Ostrel Tamsel"
key Return
wait_for 'shown "push button" "All versions"'
tab_to "push button" "All versions"
key Return
wait_for 'shown "dialog" "Ostrel Tamsel"'
import -window root "$E2E_OUT/versions-keyboard.png"
key Escape
wait_for '! shown "dialog" "Ostrel Tamsel"'

step "flip a switch in the settings dialog, by the keyboard"
tab_to "push button" "Settings"
key space
wait_for 'shown "dialog" "Settings"'
tab_to "check box" "VST3"
key space
wait_for '[[ $(saved_vst3) == "true false" ]]'
import -window root "$E2E_OUT/settings-keyboard.png"
key space
wait_for '[[ $(saved_vst3) == "false false" ]]'
# The dialog takes its new height by itself, with no input after the switch.
sleep 1
import -window root "$E2E_OUT/settings-after-switch.png"
step "a check with the log open, by the keyboard"
tab_to "push button" "Log"
key space
tab_to "push button" "Check for updates"
key space
sleep 3
import -window root "$E2E_OUT/settings-log-after-check.png"
key Escape
wait_for '! shown "dialog" "Settings"'
kill -USR1 "$E2E_SITE_PID"  # a newer release is out; the program sees it at its next start

step "a kill during an install, then a fresh start"
xdotool mousemove "${brume_main[@]}"
sleep 0.2
xdotool click 1 &  # the install can be over before xdotool has ended
# Killed the moment the install's journal appears, or when it is done. Only
# builtins in the loop: the journal lives for a few milliseconds.
deadline=$((SECONDS + 60)) i=0
while ((SECONDS < deadline)); do
  [[ -e $data/pending-mutation.json ]] && break
  if ((++i % 500 == 0)) && [[ -e $data/installed.json ]]; then
    IFS= read -r -d '' registry <"$data/installed.json" || true
    [[ $registry == *'"brume"'* ]] && break
  fi
done
kill -9 "$app_pid"
wait "$app_pid" 2>/dev/null || true
echo "killed with the journal $([[ -e $data/pending-mutation.json ]] && echo present || echo absent)"
start_app
wait_for "light ${manager_fill[*]}"
wait_for '[[ ! -e $data/pending-mutation.json ]]'
if has_record brume 2.0.0 stable main; then
  [[ $(bundle_version "$clap/Ostrel Brume.clap") == 2.0.0 ]] || fail "recorded but not in the plug-in folder"
  echo "the install had finished"
else
  [[ ! -e "$clap/Ostrel Brume.clap" ]] || fail "a bundle in the plug-in folder without its record"
  echo "the install was undone"
fi
has_record tamsel 1.0.0 stable main || fail "another product changed: $(records)"
consistent

step "update the product"
click "${tamsel_main[@]}"
wait_for 'has_record tamsel 1.1.0 stable main && [[ $(bundle_version "$clap/Ostrel Tamsel.clap") == 1.1.0 ]]'
consistent

step "switch it to the beta release"
press "push button" "More actions for Ostrel Tamsel"; press "push button" "Switch to beta 1.2.0"
wait_for 'has_record tamsel 1.2.0 beta main && [[ $(bundle_version "$clap/Ostrel Tamsel.clap") == 1.2.0 ]]'
consistent

step "switch it back to the stable release"
press "push button" "More actions for Ostrel Tamsel"; press "push button" "Switch to stable 1.1.0"
wait_for 'has_record tamsel 1.1.0 stable main && [[ $(bundle_version "$clap/Ostrel Tamsel.clap") == 1.1.0 ]]'
consistent
[[ $(records | grep -c '^tamsel ') == 1 ]] || fail "one record of the product expected: $(records)"

step "install an older release side by side"
press "push button" "More actions for Ostrel Tamsel"
press "push button" "All versions"
press "check box" "Keep 1.1.0 installed too"
press "push button" "Install" "1.0.0"
side="$clap/Ostrel Tamsel 1.0.0/Ostrel Tamsel.clap"
wait_for 'has_record tamsel 1.0.0 stable side && [[ $(bundle_version "$side") == 1.0.0 ]]'
has_record tamsel 1.1.0 stable main && [[ $(bundle_version "$clap/Ostrel Tamsel.clap") == 1.1.0 ]] ||
  fail "the main copy changed: $(records)"
consistent

step "uninstall the side-by-side copy"
# The versions dialog closed when the install began.
press "push button" "More actions for Ostrel Tamsel"
press "push button" "All versions"
press "push button" "Uninstall" "1.0.0"
press "push button" "Uninstall" "^Uninstall Ostrel Tamsel 1.0.0?"
wait_for '! has_record tamsel 1.0.0 stable side && [[ ! -e "$clap/Ostrel Tamsel 1.0.0" ]]'
has_record tamsel 1.1.0 stable main || fail "the main copy changed: $(records)"
consistent

step "uninstall the product"
press "push button" "More actions for Ostrel Tamsel"
press "push button" "Uninstall"
press "push button" "Uninstall" "^Uninstall Ostrel Tamsel?"
wait_for '[[ -z $(records | grep "^tamsel ") && ! -e "$clap/Ostrel Tamsel.clap" ]]'
consistent

step "adopt the copy that was there before"
before=$(cd "$clap/Ostrel Farrow.clap" && find . -type f -exec sha256sum {} + | sort)
press "push button" "More actions for Ostrel Farrow"
press "push button" "Find existing installation"
press "push button" "Manage installation"
wait_for 'has_record farrow 3.0.0 stable main'
python3 -c '
import json, os, sys
apps = [a for a in json.load(open(sys.argv[1])) if a["key"] == "farrow"]
paths = [os.path.normpath(p["installed"]) for p in apps[0]["placed"]]
sys.exit(0 if paths == [os.path.normpath(sys.argv[2])] else "recorded: %r" % paths)' \
  "$data/installed.json" "$clap/Ostrel Farrow.clap" || fail "the adopted record does not name the copy"
[[ $(cd "$clap/Ostrel Farrow.clap" && find . -type f -exec sha256sum {} + | sort) == "$before" ]] ||
  fail "the adopted copy's files changed"
consistent

step "the application updates itself"
old_pid=$app_pid
click "${manager_main[@]}"
wait_for "ended $old_pid" 90
wait_for '[[ $(bundle_version "$bundle") == 1.0.6 && ! -e $data/manager-update/replacement.json ]]'
new_pid=""
for p in /proc/[0-9]*; do [[ $(readlink "$p/exe" 2>/dev/null) == "$exe" ]] && new_pid=${p#/proc/}; done
[[ -n $new_pid ]] || fail "the new copy is not running"
timeout 30 xdotool search --sync --onlyvisible --name '^Ostrel Manager$' >/dev/null || fail "the new copy has no window"
[[ -z $(find "$work/Applications" -maxdepth 1 -name '.ostrel-manager-*') ]] || fail "the old copy was not removed"
kill "$new_pid"
echo "the window end-to-end run passed"

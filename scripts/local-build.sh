# Sourced by scripts/local.sh and the window end-to-end test: builds the local
# website and the application for it, and says where they are.
#
# Sets: port, keys (the website's CA and manifest key, kept between runs),
# website (its program), app (the application, version 1.0.5), next_app (the
# newer build the website offers as the update), version, next_version.
# Defines: install_bundle FOLDER, which installs the application as
# "FOLDER/Ostrel Application Manager.app".

port=47443
version=1.0.5 next_version=1.0.6
local_scratch="${TMPDIR:-/tmp}/ostrel-manager-local-$(id -u)"
mkdir -p -m 700 "$local_scratch"
if [[ -L $local_scratch || ! -O $local_scratch ]]; then
  echo "$local_scratch is not a folder of this user's; remove it first" >&2
  exit 1
fi
keys=$local_scratch/keys
jobs=$(nproc)

# The website program, built with the tests (the same flags as scripts/test.sh).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O3 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O3 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 >/dev/null
cmake --build build -j "$jobs" --target ostrel-local-website
website=$PWD/build/tests/ostrel-local-website
"$website" init "$keys"

# The application for that website, in the same build: the core and the
# window compiled there, linked with that website's origin, CA and manifest
# key. Two versions: the newer one is kept as the update the website offers,
# the other gets installed.
cmake -S . -B build -DOSTREL_LOCAL_WEBSITE="https://127.0.0.1:$port" -DOSTREL_LOCAL_KEYS="$keys" \
  -DOSTREL_LOCAL_VERSIONS="$version;$next_version" >/dev/null
cmake --build build -j "$jobs" --target "ostrel-manager-local-$version" "ostrel-manager-local-$next_version"
mkdir -p "$local_scratch/next"
next_app=$local_scratch/next/ostrel-manager
# Stripped: the website packs it at start, and a smaller package starts it sooner.
install -s -m 755 "build/local/$next_version/ostrel-manager" "$next_app"
app=$PWD/build/local/$version/ostrel-manager

install_bundle() {  # folder
  local bundle="$1/Ostrel Application Manager.app"
  rm -rf "$bundle" "$1"/.ostrel-manager-*.new
  mkdir -p "$bundle/Contents/MacOS"
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
    printf '  <key>CFBundleIdentifier</key><string>audio.ostrel.manager</string>\n'
    printf '  <key>CFBundleExecutable</key><string>ostrel-updater</string>\n'
    printf '  <key>CFBundleShortVersionString</key><string>%s</string>\n</dict>\n</plist>\n' "$version"
  } >"$bundle/Contents/Info.plist"
  install -m 755 "$app" "$bundle/Contents/MacOS/ostrel-updater"
}

# Starts the website in the background (pid in site_pid) and waits until it answers.
start_website() {  # extra arguments for "serve"...
  "$website" serve "$keys" --port "$port" --manager "$next_app" --manager-version "$next_version" "$@" &
  site_pid=$!
  # It packs the application's update first, which takes seconds on a busy machine.
  for _ in $(seq 1200); do
    kill -0 "$site_pid" 2>/dev/null || { echo "the local website did not start (is port $port taken?)" >&2; return 1; }
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the local website did not answer in 120s" >&2
  return 1
}

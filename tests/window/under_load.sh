#!/usr/bin/env bash
# The window tests on a busy machine: RUNS times (10 unless given), every
# ctest entry of ostrel_window_tests at -j4 beside eight busy loops, each run
# inside a session bus with a throw-away keyring as scripts/test.sh runs its
# suites. Prints each run's failed entries and a last line with the count;
# fails when any run had one. The busy loops end with their run, and by
# themselves after BOUND seconds (1200 unless given) whatever happens.
#
# Usage: tests/window/under_load.sh BUILD_FOLDER [RUNS] [BOUND]
set -euo pipefail
build=$(realpath "${1:?usage: under_load.sh BUILD_FOLDER [RUNS] [BOUND]}")
runs=${2:-10}
bound=${3:-1200}
program="$build/tests/ostrel_window_tests"
start_keyring=$(realpath "$(dirname "$0")/../../scripts/start_keyring.sh")
[[ -x $program ]] || { echo "no $program: build the tests first (ctest lists every test program)" >&2; exit 2; }

# The entries that run the window test program (through the entry launcher),
# as ctest numbers them.
entries=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
print(",".join(str(i) for i, t in enumerate(tests, 1)
               if any(word.endswith("/ostrel_window_tests") for word in t.get("command", []))))')
[[ -n $entries ]] || { echo "no window entries in $build" >&2; exit 2; }

loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT

failures=0
for run in $(seq "$runs"); do
  for _ in $(seq 8); do
    timeout "$bound" bash -c 'while :; do :; done' &
    loops+=($!)
  done
  scratch=$(mktemp -d)
  mkdir -m 700 "$scratch/home" "$scratch/runtime"
  log="$scratch/ctest.log"
  status=0
  HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" OSTREL_TEST_KEYRING=1 OSTREL_SKIP_FAILS=1 \
    dbus-run-session -- bash -c '
    bash "$2"
    ctest --test-dir "$0" --output-on-failure -j 4 --timeout 600 -I "0,0,0,$1"' "$build" "$entries" "$start_keyring" \
    >"$log" 2>&1 || status=$?
  stop_loops
  failed=$(grep -cE '\*\*\*(Failed|Timeout|Exception)|\*\*\*Not Run' "$log" || true)
  summary=$(grep -E 'tests passed' "$log" || echo "ctest ended with $status")
  echo "run $run: $summary"
  if ((status != 0)); then
    grep -E '\*\*\*(Failed|Timeout|Exception)|\*\*\*Not Run' "$log" | sed 's/^/  /' || true
    # What the failed tests said.
    grep -E '^\S+:[0-9]+: Failure|^Expected|^  Actual|^Value of|^Which is|gave |lost ' "$log" | sed 's/^/    /' | head -40 ||
      true
    failures=$((failures + (failed > 0 ? failed : 1)))
  fi
  rm -rf "$scratch"
done
echo "under load: $runs runs, $failures failed entries"
((failures == 0))

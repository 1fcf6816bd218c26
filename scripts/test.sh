#!/usr/bin/env bash
# Checks the layout of the C++ sources; builds and runs every test twice:
# plainly, then under AddressSanitizer and UndefinedBehaviorSanitizer; then
# the application end to end through its window against the local website;
# then fuzzes the archive extractor and the property-list reader for a minute
# each.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/fonts.sh

jobs=$(nproc)
# The suites, and the sanitized build, run on half the processors, or up to
# four where there are fewer than eight. The suites' time goes to page
# faults, forks and process starts, which contend in the host of a virtual
# machine: on an idle 8-processor one, 8 suites at once took the same wall
# time as 4 and twice the processor time. The sanitized build is paced by its
# few largest units, of up to 1.5 GB each: 8 at once took 8 s less and a
# tenth more processor time, and could exhaust a smaller machine's memory.
few=$((jobs < 4 ? jobs : 4))
half_jobs=$((jobs / 2 > few ? jobs / 2 : few))
# What each step costs, printed at the end: wall time, and the processor time
# of everything it ran that ended (daemons it left behind are not counted).
ticks=$(getconf CLK_TCK)
steps=()
children_cpu() {  # the user and system ticks of this shell's ended children
  local stat
  read -ra stat < /proc/$$/stat
  echo $((stat[15] + stat[16]))
}
step() {  # name, command...
  local name=$1 start=$SECONDS cpu status=0
  shift
  cpu=$(children_cpu)
  "$@" || status=$?
  steps+=("$(awk -v n="$name" -v w=$((SECONDS - start)) -v c=$(($(children_cpu) - cpu)) -v t="$ticks" \
    'BEGIN { printf "%-24s %6d s wall %8.0f s CPU", n, w, c / t }')")
  return $status
}
report_steps() {
  local line total
  echo "== what each step cost =="
  for line in "${steps[@]}"; do echo "$line"; done
  total=$(awk -v c="$(children_cpu)" -v t="$ticks" 'BEGIN { printf "%.1f", c / t / 60 }')
  echo "all steps, packages included: $SECONDS s wall, $total CPU-minutes"
}
# Each target's files are compiled in batches of 16 (a unity build): much of
# a file's compile time is the headers it shares with its neighbours, and
# batches of 16 take a fifth less processor time than CMake's 8.
build() {  # folder, parallel jobs, optimisation flags, extra cmake arguments...
  local dir=$1 parallel=$2 flags=$3; shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 "$@" >/dev/null
  cmake --build "$dir" -j "$parallel"
}

# Every suite runs inside its own session bus with an unlocked throw-away
# keyring and a temporary HOME, so no test touches the user's own keyring.
run_suite() {  # build folder
  local dir=$1 scratch status=0
  scratch=$(mktemp -d)
  mkdir -m 700 "$scratch/home" "$scratch/runtime"
  # OSTREL_TEST_KEYRING tells the keyring tests that this throw-away keyring
  # (scripts/start_keyring.sh) is the one they reach.
  # Everything a test needs is installed here (scripts/deps.sh), so
  # OSTREL_SKIP_FAILS=1 makes a test that skips fail its entry.
  HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" OSTREL_TEST_KEYRING=1 OSTREL_SKIP_FAILS=1 \
    dbus-run-session -- bash -c '
    bash scripts/start_keyring.sh
    ctest --test-dir "$0" --output-on-failure -j "$1" --timeout 600' "$dir" "$half_jobs" || status=$?
  rm -rf "$scratch"
  return $status
}

# The plain build has the flags of the Release configuration the program
# ships in (-O3, NDEBUG): its warnings are checked and its code is tested in
# one build. Test code itself is compiled unoptimised (tests/CMakeLists.txt).
failed=0
# Every C++ source as clang-format 14 lays it out (.clang-format); the tests
# run either way, and the run fails at the end.
step "format check" bash scripts/check_format.sh || failed=1
step "plain build" build build "$jobs" "-O3 -DNDEBUG"
# Line tables are all a sanitizer report needs.
step "sanitized build" build build-asan "$half_jobs" "-O0 -g1" -DOSTREL_SANITIZE=ON
# The application alone, without the tests, must still configure: its
# sources are the ones just built with the same flags.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The graphics and display stack and the session bus library keep
# allocations of their own for the life of a process; they alone are exempt
# from the leak check, in every suite.
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
echo "== plain build =="
step "plain tests" run_suite build || failed=1
echo "== sanitized build =="
step "sanitized tests" run_suite build-asan || failed=1

echo "== window end to end =="
step "window end to end" bash tests/e2e/window.sh || failed=1

# The fuzz targets alone, built with clang 19: Debian's clang 14 and 16 lack
# the concepts level at which libstdc++ 12 declares std::expected. The layers
# they are built from (ostrel_base) are instrumented, so each fuzzer sees
# coverage inside them; nothing else is built. Each starts from its own seeds.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 \
  -DCMAKE_CXX_COMPILER=clang++-19 -DOSTREL_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 >/dev/null
fuzz() {  # fuzzer
  local corpus status=0
  corpus=$(mktemp -d)
  cp "tests/fuzz/corpus/$1"/* "$corpus"/
  ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer \
    "build-fuzz/tests/$1" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$corpus" || status=$?
  rm -rf "$corpus"
  return $status
}
for fuzzer in archive_fuzz plist_fuzz; do
  echo "== $fuzzer =="
  step "$fuzzer build" cmake --build build-fuzz -j "$jobs" --target "$fuzzer"
  step "$fuzzer run" fuzz "$fuzzer" || failed=1
done
report_steps
exit $failed

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build's
# tests, the same tests under AddressSanitizer and UBSan, the threaded parts
# under ThreadSanitizer, and each fuzz target briefly on its kept corpus.
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the release tests only
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The layering: no folder includes one above it (src/floors.txt).
python3 scripts/check_layers.py

jobs=$(nproc)
fuzz_seconds=${KVT_FUZZ_SECONDS:-20}

run_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# The device library's Arduino examples for an Uno, with their footprint (it fails when
# the greenhouse example outgrows its budget).
./scripts/build-avr.sh

run_preset release
ctest --preset release -j "$jobs"

[ "${1:-}" = "--quick" ] && exit 0

# The Debian packages: built, held to lintian, installed, run and removed again.
./scripts/test-package.sh "$jobs"

run_preset asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"

# The threaded parts under ThreadSanitizer: the receiver applying updates
# while other threads read and send, the toolkit's cross-thread calls, and
# the panel and editors driven on their UI thread against a live session,
# the Bluetooth path's bus thread, and the gateway (its tests start the
# gateway built with ThreadSanitizer).
tsan_programs=(test_protocol test_model test_ui test_panel test_editors test_bluetooth test_gateway)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${tsan_programs[@]}" korvathene test_robustness
for program in "${tsan_programs[@]}"; do
  TSAN_OPTIONS=halt_on_error=1 "build/tsan/tests/$program" --gtest_brief=1
done
# The client program itself, from its start to a plain exit with a panel of
# the demo device open: every thread it started is joined.
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/test_robustness --gtest_brief=1 \
  --gtest_filter='ClientExitTest.*'

run_preset fuzz
status=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target"); name=${name#fuzz_}
  corpus=fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzz $name: ${fuzz_seconds}s"
  if ! "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=0 "$work" >"$work.log" 2>&1; then
    echo "fuzz $name FAILED"; tail -n 60 "$work.log"; status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status

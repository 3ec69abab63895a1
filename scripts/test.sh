#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the normal build, then
# the AddressSanitizer and ThreadSanitizer builds, then the fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  echo "== $dir"
  bash scripts/build.sh "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 900 ${CTEST_EXCLUDE:+-LE "$CTEST_EXCLUDE"})
}

run_suite build
run_suite build-asan -DVOSKMERE_SANITIZE=address -DVOSKMERE_BUILD_BENCH=OFF
# The end-to-end tests (label e2e) run in the normal and the ASan builds only:
# under a real X server the toolkit starts its own D-Bus thread, whose posted
# events Qt synchronises with its own (uninstrumented) locks, so the TSan
# build of the display stops at that first report inside Qt.
CTEST_EXCLUDE=e2e TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite build-tsan -DVOSKMERE_SANITIZE=thread -DVOSKMERE_BUILD_BENCH=OFF

if [[ -x scripts/fuzz.sh ]]; then bash scripts/fuzz.sh; fi
echo "all tests passed"

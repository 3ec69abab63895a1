#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the normal build, then
# the AddressSanitizer and ThreadSanitizer builds, then the fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
jobs=$(nproc)

# run_suite DIR "CTEST ARGS" CMAKE ARGS...
run_suite() {
  local dir=$1 select=$2; shift 2
  echo "== $dir"
  bash scripts/build.sh "$dir" "$@"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 900 $select)
}

run_suite build ""
# The X-server tests run twice in the normal build (bare and under openbox);
# the AddressSanitizer build runs them once, under the window manager, as a
# user has them, to keep CI on a small machine within its time.
run_suite build-asan "-LE nowm" -DVOSKMERE_SANITIZE=address -DVOSKMERE_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite build-tsan "-LE xvfb" -DVOSKMERE_SANITIZE=thread -DVOSKMERE_BUILD_BENCH=OFF

if [[ -x scripts/fuzz.sh ]]; then bash scripts/fuzz.sh; fi
echo "all tests passed"

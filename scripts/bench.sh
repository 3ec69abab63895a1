#!/usr/bin/env bash
# bench.sh [build-dir]: every benchmark of the normal build, the program
# benchmark under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
bash scripts/build.sh "$dir"
for program in "$dir"/bin/*_bench; do
  case "$(basename "$program")" in
    program_bench) ;;
    *) echo "== $(basename "$program")"; "$program" ;;
  esac
done
echo "== program_bench"
bash tests/isolated-run.sh --xvfb "$dir/bin/program_bench"

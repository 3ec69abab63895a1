#!/usr/bin/env bash
# build.sh [build-dir] [extra cmake args...]: configures and builds.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if command -v ninja >/dev/null; then gen=(-G Ninja); else gen=(); fi
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$dir" "${gen[@]}" "$@" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"

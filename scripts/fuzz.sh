#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for a
# bounded time on a scratch copy of its committed corpus, so the corpus in
# the tree stays small. FUZZ_SECONDS overrides the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
dir=build-fuzz

# The library is instrumented too, or libFuzzer would see no coverage of the
# code it is meant to explore.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
bash scripts/build.sh "$dir" -DVOSKMERE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"

work=$(mktemp -d /tmp/vsk-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Peer clients try to open the pipes that "CONNECT" messages name: keep
# them in a private, empty folder.
mkdir -m 700 "$work/pipes"
export VOSKMERE_PIPE_DIR="$work/pipes"
artifacts="$dir/artifacts"
mkdir -p "$artifacts"

for fuzzer in "$dir"/bin/*Fuzzer; do
  name=$(basename "$fuzzer")
  mkdir -p "$work/$name"
  if [[ -d "tests/fuzz/corpus/$name" ]]; then
    cp tests/fuzz/corpus/"$name"/* "$work/$name"/
  fi
  echo "== $name (${seconds}s)"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=10240 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work/$name"
done

#!/usr/bin/env bash
# Sets up the machine, builds, and runs the IPC demo: two processes that
# exchange JSON messages over their pipes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
bash scripts/build.sh build
exec build/bin/voskmere-ipc-demo "$@"

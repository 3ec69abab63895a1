#!/usr/bin/env bash
# Sets up, builds, and runs a demo session: voskmere-peer plays the main tool
# and starts VoskmereDisplay for "encrypt local"; the user types a password
# and the peer drives the progress window to its end. Without an X display
# the session runs under Xvfb and writes screenshots instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
bash scripts/build.sh build
exec bash scripts/demo-session.sh build

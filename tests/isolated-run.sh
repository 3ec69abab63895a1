#!/usr/bin/env bash
# Runs one test program with a private pipe folder and settings folder.
set -euo pipefail
platform=""
case "${1:-}" in
  --offscreen) platform=offscreen; shift ;;
  --xvfb) platform=xvfb; shift ;;
esac

root=$(mktemp -d /tmp/vsk-test.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -m 700 "$root/pipes" "$root/config"
export VOSKMERE_PIPE_DIR="$root/pipes"
export XDG_CONFIG_HOME="$root/config"
export HOME="$root"
export TMPDIR="$root"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LSAN_OPTIONS="suppressions=$here/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# TSan would otherwise sleep a second at every process exit, and the exit
# tests start hundreds of processes.
export TSAN_OPTIONS="suppressions=$here/sanitizers/tsan.supp:atexit_sleep_ms=0${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

rc=0
case "$platform" in
  offscreen) QT_QPA_PLATFORM=offscreen "$@" || rc=$? ;;
  xvfb) xvfb-run -a -s "-screen 0 1280x1024x24" "$@" || rc=$? ;;
  *) "$@" || rc=$? ;;
esac
exit $rc

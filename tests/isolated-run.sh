#!/usr/bin/env bash
# Runs one test program with a private pipe folder and settings folder;
# --offscreen gives it Qt's offscreen platform, --xvfb a private X server,
# --xvfb-openbox that server with the openbox window manager on it.
set -euo pipefail
platform=""
case "${1:-}" in
  --offscreen) platform=offscreen; shift ;;
  --xvfb) platform=xvfb; shift ;;
  --xvfb-openbox) platform=xvfb-openbox; shift ;;
esac

root=$(mktemp -d /tmp/vsk-test.XXXXXX)
xvfb=""
cleanup() {
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -m 700 "$root/pipes" "$root/config"
export VOSKMERE_PIPE_DIR="$root/pipes"
export XDG_CONFIG_HOME="$root/config"
export HOME="$root"
export TMPDIR="$root"
# As in the display program itself: no OpenGL driver unless one is asked for.
# Qt's GLX integration loads Mesa's driver and unloads it at exit, where the
# leak checker reports what it cannot name.
export QT_XCB_GL_INTEGRATION=${QT_XCB_GL_INTEGRATION:-none}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LSAN_OPTIONS="suppressions=$here/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# TSan would otherwise sleep a second at every process exit, and the exit
# tests start hundreds of processes.
export TSAN_OPTIONS="suppressions=$here/sanitizers/tsan.supp:atexit_sleep_ms=0${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# Xvfb picks a free display number itself and writes it once it accepts
# clients: tests that start their servers at the same moment never race for
# one number, and nothing waits a guessed time.
# -noreset: by default the server resets whenever its last client leaves, and
# drops any client whose handshake is still under way at that moment. A test
# runs many short clients one after another (the program, xdotool, the
# tools), so without it one in a few hundred connections is lost and the
# client reports it cannot open the display.
start_xvfb() {
  mkfifo "$root/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$root/xvfb-display" >"$root/xvfb.log" 2>&1 &
  xvfb=$!
  local number=""
  read -r number <"$root/xvfb-display" || true
  if [[ -z $number ]]; then
    echo "isolated-run: Xvfb did not start" >&2
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number"
}

rc=0
case "$platform" in
  offscreen) QT_QPA_PLATFORM=offscreen "$@" || rc=$? ;;
  xvfb) start_xvfb; "$@" || rc=$? ;;
  xvfb-openbox) start_xvfb; bash "$here/e2e/tools/with-openbox.sh" "$@" || rc=$? ;;
  *) "$@" || rc=$? ;;
esac
exit $rc

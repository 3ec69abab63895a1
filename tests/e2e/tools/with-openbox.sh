#!/usr/bin/env bash
# with-openbox.sh COMMAND...: runs COMMAND on the current X display under the
# openbox window manager, started here once the command's programs are found
# and ended when the command ends. The command sees VOSKMERE_WINDOW_MANAGER.
set -euo pipefail
bindir=${VOSKMERE_BIN_DIR:-$(dirname "$1")}
log=$(mktemp "${TMPDIR:-/tmp}/openbox.XXXXXX")
openbox --sm-disable >"$log" 2>&1 &
wm=$!
stop_wm() {
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  rm -f "$log"
}
trap stop_wm EXIT
if ! "$bindir/voskmere-wm-wait" "$wm" 30000; then
  cat "$log" >&2
  exit 1
fi
export VOSKMERE_WINDOW_MANAGER=openbox
rc=0
"$@" || rc=$?
exit $rc

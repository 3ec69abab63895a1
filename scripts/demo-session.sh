#!/usr/bin/env bash
# demo-session.sh [build-dir]: one "encrypt local" session of the display,
# with voskmere-peer playing the main tool: the user types a password, and
# the peer drives the progress window to its end. With no X display it runs
# under Xvfb, types the password with xdotool, and writes the screenshots
# demo-password.png and demo-finished.png instead.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
peer="$PWD/$dir/bin/voskmere-peer"

# What the main tool does: a title for the progress window, then after the
# password and the display's "ack", progress until the end.
scenario() {
  echo 'send {"message_type":"title","text":"Encrypt"}'
  echo 'wait set_passwd 600000'
  echo 'wait ack'
  echo 'send {"message_type":"indid","string_id":7,"pos":0,"total_len":100}'
  echo 'sleep 400'
  for i in $(seq 1 98); do
    echo "send {\"message_type\":\"ind\",\"string\":\"encrypting file $i of 99\",\"pos\":$i,\"total_len\":100}"
    echo "send {\"message_type\":\"text\",\"text\":\"file $i: $((i * 100 / 99))%\"}"
    echo 'sleep 30'
  done
  echo 'send {"message_type":"indid","string_id":6,"pos":99,"total_len":100}'
  echo 'note finished'
}

if [[ -n "${DISPLAY:-}" ]]; then
  echo "Type a password in the dialog; the progress window follows. Ok ends the session."
  scenario | "$peer" encrypt local
  exit 0
fi

command -v xvfb-run >/dev/null || { echo "no X display and no xvfb-run" >&2; exit 1; }
echo "No X display: running the session under Xvfb; screenshots follow."
# The session keeps its settings and pipes to itself.
export XDG_CONFIG_HOME=$(mktemp -d) VOSKMERE_PIPE_DIR=$(mktemp -d)
export DEMO_PEER="$peer" DEMO_OUT="$PWD" DEMO_SCENARIO="$XDG_CONFIG_HOME/scenario"
trap 'rm -rf "$XDG_CONFIG_HOME" "$VOSKMERE_PIPE_DIR"' EXIT
scenario >"$DEMO_SCENARIO"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  output=$(mktemp)
  "$DEMO_PEER" encrypt local <"$DEMO_SCENARIO" >"$output" &
  peer=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^Input Passwd$" | head -1)
  xdotool windowfocus --sync "$window"
  xdotool type --delay 40 "correct horse battery"
  import -window root "$DEMO_OUT/demo-password.png"
  xdotool key Return
  # The peer notes when it has sent the last progress message.
  timeout 60 bash -c "until grep -q \"\\\"note\\\"\" \"$output\"; do sleep 0.1; done"
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^Voskmere$" | head -1)
  sleep 0.5  # the last records are applied and painted
  import -window root "$DEMO_OUT/demo-finished.png"
  xdotool windowfocus --sync "$window" key Return
  wait "$peer"
  echo "The main tool received:"
  grep -v "\"peer\"" "$output" | sed "s/\"text\":\"[^\"]*\"/\"text\":\"(the password)\"/"
  grep "\"peer\":\"exit\"" "$output"
  rm -f "$output"
'
echo "Screenshots: demo-password.png, demo-finished.png"

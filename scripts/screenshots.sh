#!/usr/bin/env bash
# screenshots.sh [build-dir]: photographs every dialog of the real program
# (VoskmereDisplay started with each command word, the progress window driven
# by voskmere-peer) as a user sees it: shown, activated and painted, on a
# virtual X server, once under the openbox window manager and once with no
# window manager; in the four themes, both languages, with and without the
# custom window frame. The pictures go to screenshots/<wm>/ (not committed);
# one picture per dialog is copied into docs/ (committed).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  if command -v ninja >/dev/null; then gen=(-G Ninja); else gen=(); fi
  cmake -S . -B "$dir" "${gen[@]}" >/dev/null
fi
cmake --build "$dir" --target VoskmereDisplay voskmere-peer voskmere-wm-wait

# The tests' launcher gives the run its own X server (one that does not
# reset when its last client leaves, which would drop the next program's
# connection), its own settings folder, so that the settings saved at exit
# stay away from the user's own, and its own pipe folder.
export SHOT_BIN="$PWD/$dir/bin" VOSKMERE_BIN_DIR="$PWD/$dir/bin"
expected=$((4 * 2 * 2 * 8))
failed=0

for wm in openbox none; do
  export SHOT_WM=$wm SHOT_OUT="$PWD/screenshots/$wm"
  rm -rf "$SHOT_OUT"
  mkdir -p "$SHOT_OUT"
  launcher=(--xvfb)
  [[ $wm == openbox ]] && launcher=(--xvfb-openbox)
  bash tests/isolated-run.sh "${launcher[@]}" bash -c '
    set -euo pipefail
    missing=0

    # The program'"'"'s visible window, once it is there.
    window_of_program() {
      for _ in $(seq 500); do
        local id
        id=$(xdotool search --onlyvisible --classname VoskmereDisplay 2>/dev/null | tail -1 || true)
        if [[ -n $id ]]; then echo "$id"; return 0; fi
        sleep 0.02
      done
      return 1
    }

    # Activated as a user activates it (the window manager does it for a
    # new window; without one, the user clicks into it), then painted: the
    # frame restyles itself on activation and may grow about its centre, so
    # the picture is taken once its place has stopped changing.
    settle() {
      local id=$1 last="" now
      if [[ $SHOT_WM == openbox ]]; then
        xdotool windowactivate --sync "$id" 2>/dev/null || true
      else
        xdotool windowfocus --sync "$id" 2>/dev/null || true
      fi
      for _ in $(seq 50); do
        now=$(xdotool getwindowgeometry "$id" 2>/dev/null | tr -d "\n")
        [[ -n $now && $now == "$last" ]] && break
        last=$now
        sleep 0.1
      done
    }

    # Saves the window with a margin of desktop around it.
    photograph() {
      local id=$1 name=$2 x y w h X="" Y="" WIDTH="" HEIGHT=""
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
      [[ -n $WIDTH ]] || return 1
      if [[ $SHOT_WM == openbox ]]; then
        # The window manager'"'"'s decoration sits around the program'"'"'s window.
        x=$((X - 30)); y=$((Y - 50)); w=$((WIDTH + 60)); h=$((HEIGHT + 80))
      else
        x=$((X - 20)); y=$((Y - 20)); w=$((WIDTH + 40)); h=$((HEIGHT + 40))
      fi
      ((x < 0)) && x=0
      ((y < 0)) && y=0
      import -window root -crop "${w}x${h}+${x}+${y}" +repage "$SHOT_OUT/$name.png"
    }

    # shoot NAME [--peer SCENARIO...] -- WORD...: runs the program with the
    # words (through the scripted main tool when a scenario is given) and
    # photographs its window.
    shoot() {
      local name=$1; shift
      local scenario=()
      if [[ $1 == --peer ]]; then
        shift
        while [[ $1 != -- ]]; do scenario+=(-e "$1"); shift; done
      fi
      shift
      local runner
      if ((${#scenario[@]})); then
        "$SHOT_BIN/voskmere-peer" "${scenario[@]}" -- "$@" >/dev/null 2>&1 &
      else
        "$SHOT_BIN/VoskmereDisplay" "$@" >/dev/null 2>&1 &
      fi
      runner=$!
      local id
      if id=$(window_of_program); then
        settle "$id"
        if ! photograph "$id" "$name"; then
          echo "no picture of $name" >&2
          missing=$((missing + 1))
        fi
      else
        echo "no window for $name" >&2
        missing=$((missing + 1))
      fi
      # The peer'"'"'s display first: it would outlive the peer.
      pkill -P "$runner" 2>/dev/null || true
      kill "$runner" 2>/dev/null || true
      wait "$runner" 2>/dev/null || true
      while xdotool search --onlyvisible --classname VoskmereDisplay >/dev/null 2>&1; do sleep 0.02; done
    }

    themes=(system dark light flat-dark)
    languages=(en zh)
    finished="send {\"message_type\":\"ind\",\"string\":\"done\",\"pos\":1,\"total_len\":1}"
    halfway="send {\"message_type\":\"ind\",\"string\":\"42 of 100 files\",\"pos\":42,\"total_len\":100}"
    for theme in 0 1 2 3; do
      for language in 0 1; do
        for framed in 0 1; do
          printf "[General]\r\nSTheme=%s\r\nSLanguage=%s\r\nSCustomTitle=%s\r\n" \
            "$theme" "$language" "$framed" >"$XDG_CONFIG_HOME/Voskmere.ini"
          suffix="${themes[$theme]}-${languages[$language]}"
          ((framed)) && suffix+="-framed"
          shoot "passwd-$suffix" -- encrypt local
          shoot "filter-$suffix" -- encrypt remote /work/repository
          shoot "removecrypt-$suffix" -- removecrypt
          shoot "unlock-$suffix" -- unlock x
          shoot "about-$suffix" --
          shoot "settings-$suffix" -- config
          shoot "progress-unfinished-$suffix" --peer "wait ack" "$halfway" "sleep 60000" -- initcrypt
          shoot "progress-finished-$suffix" --peer "wait ack" "$finished" "sleep 60000" -- initcrypt
        done
      done
    done
    ((missing == 0))' || failed=1
  # Also a picture lost without a word (a program that died at once).
  taken=$(find "$SHOT_OUT" -name "*.png" | wc -l)
  echo "$wm: $taken of $expected pictures"
  ((taken == expected)) || failed=1
done
if ((failed)); then
  echo "screenshots: pictures are missing; docs/ left as it was" >&2
  exit 1
fi

# docs/: under the window manager, the Dark theme in the frame, in English,
# for most dialogs; the settings dialog in Chinese and the password dialog in
# the System theme with the window manager's own title bar.
rm -f docs/*.png
mkdir -p docs
for dialog in progress-unfinished progress-finished removecrypt unlock filter about; do
  cp "screenshots/openbox/$dialog-dark-en-framed.png" "docs/$dialog.png"
done
cp screenshots/openbox/settings-dark-zh-framed.png docs/settings.png
cp screenshots/openbox/passwd-system-en.png docs/passwd.png
ls docs/*.png

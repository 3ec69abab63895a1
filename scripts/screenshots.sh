#!/usr/bin/env bash
# screenshots.sh [build-dir]: renders every dialog in the four themes, both
# languages, with and without the custom window frame into screenshots/
# (not committed), under a virtual X server with the CJK font that setup.sh
# installs, and copies one picture per dialog into docs/ (committed).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  if command -v ninja >/dev/null; then gen=(-G Ninja); else gen=(); fi
  cmake -S . -B "$dir" "${gen[@]}" >/dev/null
fi
cmake --build "$dir" --target voskmere-screenshot

mkdir -p screenshots
# The programs save their settings at exit: keep them away from the user's own.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME="$config" SHOT_BIN="$dir/bin/voskmere-screenshot"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -euo pipefail
  for theme in 0 1 2 3; do
    for language in 0 1; do
      for framed in 0 1; do
        "$SHOT_BIN" screenshots "$theme" "$language" "$framed"
      done
    done
  done'

# docs/: the Dark theme in the frame, in English, for most dialogs; the
# settings dialog in Chinese and the password dialog in the System theme.
rm -f docs/*.png
mkdir -p docs
for dialog in progress-unfinished progress-finished removecrypt unlock filter \
              about settings-notice unlock-ok; do
  cp "screenshots/$dialog-dark-en-framed.png" "docs/$dialog.png"
done
cp screenshots/settings-dark-zh-framed.png docs/settings.png
cp screenshots/passwd-system-en.png docs/passwd.png
ls docs/*.png

# ---- further picture sets (kept separate from the dialogs above) ----
# Every road's windows, as the end-to-end tests drive them.
cmake --build "$dir"
mkdir -p screenshots/roads
shots="$PWD/screenshots/roads"
(cd "$dir" && VOSKMERE_SCREENSHOT_DIR="$shots" ctest -L e2e --output-on-failure)
ls screenshots/roads/*.png

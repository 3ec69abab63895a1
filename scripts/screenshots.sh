#!/usr/bin/env bash
# screenshots.sh [build-dir]: renders the progress window, unfinished and
# finished, in the four themes and both languages into screenshots/*.png,
# under a virtual X server with the CJK font that setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  if command -v ninja >/dev/null; then gen=(-G Ninja); else gen=(); fi
  cmake -S . -B "$dir" "${gen[@]}" >/dev/null
fi
cmake --build "$dir" --target voskmere-screenshot

mkdir -p screenshots
# The program saves its settings at exit: keep them away from the user's own.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME="$config" SHOT_BIN="$dir/bin/voskmere-screenshot"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -euo pipefail
  for theme in 0 1 2 3; do
    for language in 0 1; do
      "$SHOT_BIN" screenshots "$theme" "$language"
    done
  done'
ls screenshots/progress-*.png

# Every road's windows, as the end-to-end tests drive them.
cmake --build "$dir"
mkdir -p screenshots/roads
shots="$PWD/screenshots/roads"
(cd "$dir" && VOSKMERE_SCREENSHOT_DIR="$shots" ctest -L e2e --output-on-failure)
ls screenshots/roads/*.png

#!/usr/bin/env bash
# Takes docs/main-window-search.png: the main window in online mode on the emulator's
# sample catalogue with "16G" typed into the search field, under Xvfb. BUILD_DIR names
# another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" --target search_screenshot -j2 >/dev/null
TAVRIN_NO_MESSAGE_BOXES=1 xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/bin/search_screenshot" docs/main-window-search.png tools/emulator/data/ZXData.ini 16G
echo "wrote docs/main-window-search.png"

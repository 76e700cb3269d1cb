#!/usr/bin/env bash
# Takes docs/main-window-content-search.png: the main window with "KZ-1" typed into the
# content search, found in several atlases on disk, and the second hit opened at its page
# with the code marked, under Xvfb. BUILD_DIR names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" --target content_search_screenshot -j2 >/dev/null
TAVRIN_NO_MESSAGE_BOXES=1 xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/bin/content_search_screenshot" docs/main-window-content-search.png tools/emulator/data/ZXData.ini
echo "wrote docs/main-window-content-search.png"

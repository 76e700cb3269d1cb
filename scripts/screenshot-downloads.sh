#!/usr/bin/env bash
# Takes docs/main-window-downloads.png: the main window under Xvfb on the emulator's sample
# catalogue, with an atlas on disk open in the viewer while two thick atlases download from
# a throttled local emulator (their icons in the tree, the bar and status of the selected
# one). BUILD_DIR names another build folder. Needs xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" --target online_screenshot -j2 >/dev/null
TAVRIN_NO_MESSAGE_BOXES=1 xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/bin/online_screenshot" docs/main-window-downloads.png tools/emulator/data/ZXData.ini
echo "wrote docs/main-window-downloads.png"

#!/usr/bin/env bash
# Takes docs/catalogue-changes-tags.png and docs/catalogue-changes-window.png: the main
# window under Xvfb after a refresh against the local emulator, which serves a changed
# version of its sample catalogue ("新" tags, the line over the tree), and the window of
# 菜单 > 目录变化…. BUILD_DIR names another build folder (configured with the benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" --target changes_screenshot -j2 >/dev/null
xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/bin/changes_screenshot" docs/catalogue-changes-tags.png docs/catalogue-changes-window.png \
  tools/emulator/data/ZXData.ini
echo "wrote docs/catalogue-changes-tags.png and docs/catalogue-changes-window.png"

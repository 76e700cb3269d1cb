#!/usr/bin/env bash
# Takes docs/main-window-atlas-open.png: the main window under Xvfb after an atlas of the
# demo catalogue was clicked, downloaded from the local emulator and opened in the viewer,
# with the progress label showing the finished download. Run after a build with tests
# (scripts/build.sh); BUILD_DIR names another build folder. Needs xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build}"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  env QT_QPA_PLATFORM=xcb TAVRIN_SCREENSHOT="$root/docs/main-window-atlas-open.png" \
  "$build/tests/retrieval_window_tests" --gtest_filter=OnlineWindowTest.Screenshot
echo "wrote docs/main-window-atlas-open.png"

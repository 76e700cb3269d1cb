#!/usr/bin/env bash
# Takes docs/viewer-find.png (a search in progress, hits marked) and
# docs/viewer-outline.png (the side panel on the outline) of the PDF viewer, under Xvfb,
# with lilypond-doc-pdf's notation.pdf as the document (installed when missing, with
# sudo apt-get or apt-get as root). BUILD_DIR names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
manual=/usr/share/doc/lilypond/html/Documentation/notation.pdf
if [ ! -f "$manual" ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends lilypond-doc-pdf
fi
cmake --build "$build" --target viewer_screenshot -j2 >/dev/null
shoot="$build/bin/viewer_screenshot"
xvfb-run -a -s "-screen 0 1600x1000x24" "$shoot" find docs/viewer-find.png "$manual" "pitch"
xvfb-run -a -s "-screen 0 1600x1000x24" "$shoot" outline docs/viewer-outline.png "$manual" "Musical notation"
echo "wrote docs/viewer-find.png and docs/viewer-outline.png"

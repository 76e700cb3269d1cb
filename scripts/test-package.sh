#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB) and checks it: its dependencies (computed from
# the libraries it links, plus the CJK font), its files, then installs it with apt-get on
# this machine, starts the installed program (offscreen) as an unprivileged user, tells it
# to quit, and removes the package again (unless it was installed before).
#
# Needs root for the installation (or sudo). Without either, only the unpacked package is
# started. BUILD_DIR chooses the build folder (default build, as scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrin-atlas tavrin-pdfviewer
rm -f "$build"/tavrin-atlas_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tavrin-atlas_*.deb)
echo "package: $deb"

work=$(mktemp -d /tmp/tavrin-package-XXXXXX)
chmod 755 "$work"
pid=""
installedHere=0
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  if [ "$installedHere" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y tavrin-atlas >/dev/null || true
  fi
  rm -rf "$work"
}
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in fonts-noto-cjk libqt6core6 libqt6widgets6 libqt6pdf6 libpoppler-cpp0v5 libcurl4; do
  grep -q "\b$need\b" <<<"$depends" || fail "Depends lacks $need"
done
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/tavrin-atlas ./usr/lib/tavrin-atlas/libtavrin-pdfviewer.so \
         ./usr/share/applications/io.github.tavrin.AtlasManager.desktop \
         ./usr/share/metainfo/io.github.tavrin.AtlasManager.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/io.github.tavrin.AtlasManager.svg \
         ./usr/share/icons/hicolor/256x256/apps/io.github.tavrin.AtlasManager.png; do
  grep -qx "$f" <<<"$files" || fail "package lacks $f"
done

# Starts `program` as an unprivileged user with a fresh home, waits until its data folder
# exists and checks that it is still running, then tells it to quit.
start_and_quit() {
  local program=$1 home=$work/home
  mkdir -p "$home"
  local runAs=()
  if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$home"
    runAs=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  (cd "$home" && exec "${runAs[@]}" env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen \
    TAVRIN_NO_MESSAGE_BOXES=1 "$program" >"$work/program.out" 2>&1) &
  pid=$!
  for _ in $(seq 100); do [ -d "$home/.local/share/tavrin-atlas" ] && break; sleep 0.1; done
  sleep 2
  kill -0 "$pid" 2>/dev/null || fail "$program stopped: $(cat "$work/program.out")"
  local status=0
  kill -TERM "$pid"
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "$program did not quit cleanly when told to (status $status)"
  [ -d "$home/.local/share/tavrin-atlas" ] || fail "no data folder under the home"
  rm -rf "$home"
  echo "started and quit: $program"
}

if [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null; then
  if ! dpkg-query -W -f='${Status}' tavrin-atlas 2>/dev/null | grep -q "install ok installed"; then
    installedHere=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$(realpath "$deb")" >/dev/null
  [ "$(command -v tavrin-atlas)" = /usr/bin/tavrin-atlas ] || fail "tavrin-atlas is not on the PATH"
  start_and_quit /usr/bin/tavrin-atlas
else
  # No way to install: start the program from the unpacked package instead.
  dpkg-deb -x "$deb" "$work/root"
  chmod -R a-w "$work/root"
  start_and_quit "$work/root/usr/bin/tavrin-atlas"
  chmod -R u+w "$work/root"
fi
echo "package test passed"

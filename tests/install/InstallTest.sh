#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree: the files,
# the program's RPATH, the menu entry and the AppStream data. Then runs the installed
# program from the read-only prefix, as a user who may not write there, and checks that
# its files went to the user's data folder and nothing beside the program.
#
#   InstallTest.sh <build folder> <emulator program> <emulator data folder> <server port|"">
set -euo pipefail

build=$1 emulator=$2 emulatorData=$3 serverPort=${4:-}
appId=io.github.tavrin.AtlasManager

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d /tmp/tavrin-install-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# --- the installed tree ---------------------------------------------------------------
expected="bin/tavrin-atlas
bin/tavrin-indexer
lib/tavrin-atlas/libtavrin-pdfviewer.so
share/applications/$appId.desktop
share/icons/hicolor/256x256/apps/$appId.png
share/icons/hicolor/scalable/apps/$appId.svg
share/metainfo/$appId.metainfo.xml"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
--- expected
$expected
--- installed
$actual"

runpath=$(readelf -d "$prefix/bin/tavrin-atlas" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/tavrin-atlas' ] || fail "program's RPATH is '$runpath'"
if readelf -d "$prefix/lib/tavrin-atlas/libtavrin-pdfviewer.so" | grep -q "$build"; then
  fail "the viewer component names the build folder"
fi

desktop-file-validate "$prefix/share/applications/$appId.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$appId.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate: $(appstreamcli validate --no-net "$prefix/share/metainfo/$appId.metainfo.xml" 2>&1)"
grep -qx "Exec=tavrin-atlas" "$prefix/share/applications/$appId.desktop" || fail "Exec is not tavrin-atlas"
grep -qx "Icon=$appId" "$prefix/share/applications/$appId.desktop" || fail "Icon is not $appId"
grep -q "<launchable type=\"desktop-id\">$appId.desktop</launchable>" "$prefix/share/metainfo/$appId.metainfo.xml" ||
  fail "metainfo does not launch $appId.desktop"
# PNG header: signature, IHDR, then width and height as big-endian 32-bit numbers.
size=$(od -An -tu1 -j16 -N8 "$prefix/share/icons/hicolor/256x256/apps/$appId.png" | tr -s ' ' | sed 's/^ //')
[ "$size" = "0 0 1 0 0 0 1 0" ] || fail "PNG icon is not 256 x 256 (header bytes $size)"
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$appId.svg" || fail "SVG icon is no SVG"

# --- the installed program keeps its files in the user's data folder ------------------
# Root may write anywhere, so the program then runs as an unprivileged user; otherwise the
# prefix is made read-only for the user who runs the test.
home=$work/home
mkdir -p "$home" "$work/cwd"
chmod -R a-w "$prefix"
runAs=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home" "$work/cwd"
  runAs=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
listing() { (cd "$prefix" && find . -printf '%p %s %T@ %m\n' | LC_ALL=C sort); }
before=$(listing)

if [ -n "$serverPort" ]; then
  "$emulator" --data "$emulatorData" --server-port "$serverPort" --share-port 0 --push-port 0 \
    --share-tls-port -1 >"$work/emulator.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "tavrin-emulator: server" "$work/emulator.out" && break; sleep 0.1; done
  # A port held by another emulator (a demo run) serves the same catalogue; anything else
  # shows below as a catalogue that was not fetched.
  grep -q "tavrin-emulator: server" "$work/emulator.out" || echo "note: $(cat "$work/emulator.out")" >&2
fi

# Runs the installed program with the given extra environment until `want` exists (or
# 30 s pass), then tells it to quit. The program must still be running by then.
run_until() {
  local want=$1; shift
  (cd "$work/cwd" && exec "${runAs[@]}" env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen \
    TAVRIN_NO_MESSAGE_BOXES=1 "$@" "$prefix/bin/tavrin-atlas" >"$work/program.out" 2>&1) &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 300); do [ -e "$want" ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  sleep 0.5
  if kill -0 "$pid" 2>/dev/null; then
    # Told to quit, the program closes its window and ends normally.
    local status=0
    kill -TERM "$pid"; wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "the program did not quit cleanly when told to (status $status)"
  else
    wait "$pid" || true
    fail "the installed program stopped by itself: $(cat "$work/program.out")"
  fi
  [ -e "$want" ] || fail "$want was not made; program said: $(cat "$work/program.out")"
}

data=$home/data/tavrin-atlas
if [ -n "$serverPort" ]; then
  run_until "$data/ZXData.ini" XDG_DATA_HOME="$home/data"
  [ -s "$data/ZXData.ini" ] || fail "the catalogue was not fetched into $data (emulator: $(cat "$work/emulator.out"))"
else
  run_until "$data" XDG_DATA_HOME="$home/data"
fi
[ "$(stat -c %a "$data")" = 700 ] || fail "data folder mode is $(stat -c %a "$data")"
# Without XDG_DATA_HOME (and with a relative one, which does not count) the folder is
# under the home.
run_until "$home/.local/share/tavrin-atlas" XDG_DATA_HOME=relative/data
[ ! -e "$work/cwd/relative" ] || fail "a relative XDG_DATA_HOME was used"

[ "$(listing)" = "$before" ] || fail "the prefix changed while the program ran:
$(diff <(echo "$before") <(listing))"
[ -z "$(ls -A "$work/cwd")" ] || fail "files were written to the working folder: $(ls -A "$work/cwd")"
grep -q "PDF" "$work/program.out" && grep -q "组件" "$work/program.out" && fail "viewer not found: $(cat "$work/program.out")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree and data folder as expected"

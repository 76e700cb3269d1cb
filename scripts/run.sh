#!/usr/bin/env bash
# Installs what is missing, builds, starts the local emulator of the program's server,
# the file-sharing service and the push service, and starts the program against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
bin="${BUILD_DIR:-build}/bin"

emulator_pid=""
if [ -x "$bin/tavrin-emulator" ]; then
  # Downloads are throttled a little so the progress display can be seen.
  "$bin/tavrin-emulator" --data tools/emulator/data --rate 4000000 &
  emulator_pid=$!
  trap '[ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null || true' EXIT
  sleep 0.5
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the program under Xvfb (screen :99)."
  exec_prefix=(xvfb-run -a -s "-screen 0 1600x1000x24")
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$bin/tavrin-atlas"

#!/usr/bin/env bash
# Installs what is missing, builds, starts the local emulator of the program's server,
# the file-sharing service and the push service, and starts the program against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
bin="${BUILD_DIR:-build}/bin"

emulator_pid=""
emulator_out=""
if [ -x "$bin/tavrin-emulator" ]; then
  emulator_out="$(mktemp)"
  # Downloads are throttled a little so the progress display can be seen.
  "$bin/tavrin-emulator" --data tools/emulator/data --rate 4000000 >"$emulator_out" &
  emulator_pid=$!
  trap '[ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null; rm -f "$emulator_out"' EXIT
  # The emulator says so once all its services listen, and ends at once when one of its
  # ports is taken. Never start the program against a half emulator: it would show an
  # empty tree and no reason.
  for _ in $(seq 1 100); do
    grep -q '^tavrin-emulator: server' "$emulator_out" && break
    if ! kill -0 "$emulator_pid" 2>/dev/null; then
      status=0
      wait "$emulator_pid" || status=$?
      emulator_pid=""
      echo "run.sh: the emulator stopped (exit status $status; its message is above), so the program is not started." >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^tavrin-emulator: server' "$emulator_out"; then
    echo "run.sh: the emulator did not report its services within 10 seconds, so the program is not started." >&2
    exit 1
  fi
  cat "$emulator_out"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the program under Xvfb (screen :99)."
  exec_prefix=(xvfb-run -a -s "-screen 0 1600x1000x24")
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$bin/tavrin-atlas"

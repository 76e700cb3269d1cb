#!/usr/bin/env bash
# Downloads a 1 GiB file (and a 256 MiB one, to show that memory stays flat as the file
# grows) from a local server, with the program's download engine and with `curl -o`,
# alternating, and prints wall time, throughput, CPU time per GiB and peak memory.
# Usage: bench/download/run-bench.sh [build-dir] [rounds]   (needs about 3 GiB free)
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
port=${BENCH_PORT:-18190}
cmake --build "$build" --target download_bench_client download_bench_server -j2 >/dev/null
# On tmpfs by default, so that the disk's write-back does not drown the difference
# between the two clients; BENCH_DIR=/some/disk/folder measures with the disk.
work=$(mktemp -d -p "${BENCH_DIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp)}")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/srv" "$work/out"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/srv/1g.bin"
head -c $((256 * 1024 * 1024)) "$work/srv/1g.bin" >"$work/srv/256m.bin"
"$build/bin/download_bench_server" "$work/srv" "$port" &
server_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/256m.bin" --max-filesize 1 2>/dev/null && break; sleep 0.1; done
sleep 0.5

# One measured run: prints "wall user sys maxrss_kb".
measure() {
  local out=$1; shift
  rm -f "$out"
  # Earlier runs' dirty pages would otherwise be written back during this one.
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}

printf "%-10s %-7s %8s %10s %12s %10s\n" tool size wall_s MiB_per_s cpu_s_per_GiB peak_MiB
declare -A sum_wall
for file in 256m.bin 1g.bin; do
  bytes=$(stat -c %s "$work/srv/$file")
  for round in $(seq "$rounds"); do
    # Rotate who goes first, so that none always meets a warmer or busier machine.
    case $((round % 3)) in
      1) order="tavrin resumable curl" ;;
      2) order="curl tavrin resumable" ;;
      *) order="resumable curl tavrin" ;;
    esac
    for tool in $order; do
      if [ "$tool" = tavrin ]; then
        r=$(measure "$work/out/$file" "$build/bin/download_bench_client" "http://127.0.0.1:$port/$file" "$work/out/$file")
      elif [ "$tool" = resumable ]; then
        # The resumable mode: writes file.part beside its record, fsyncs and renames.
        r=$(measure "$work/out/$file" "$build/bin/download_bench_client" "http://127.0.0.1:$port/$file" "$work/out/$file" resumable)
      else
        r=$(measure "$work/out/$file" curl -s -o "$work/out/$file" "http://127.0.0.1:$port/$file")
      fi
      got=$(stat -c %s "$work/out/$file")
      [ "$got" = "$bytes" ] || { echo "$tool: short file ($got of $bytes)"; exit 1; }
      cmp -s "$work/out/$file" "$work/srv/$file" || { echo "$tool: content differs"; exit 1; }
      rm -f "$work/out/$file"
      read -r wall user sys rss <<<"$r"
      awk -v t="$tool" -v f="$file" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" 'BEGIN {
        printf "%-10s %-7s %8.2f %10.1f %12.2f %10.1f\n", t, f, w, b / 1048576 / w, (u + s) / (b / 1073741824), m / 1024 }'
      sum_wall[$tool.$file]=$(awk -v a="${sum_wall[$tool.$file]:-0}" -v w="$wall" 'BEGIN { print a + w }')
    done
  done
done
for file in 256m.bin 1g.bin; do
  for tool in tavrin resumable; do
    awk -v f="$file" -v n="$tool" -v t="${sum_wall[$tool.$file]}" -v c="${sum_wall[curl.$file]}" 'BEGIN {
      printf "throughput ratio %s/curl for %s over all rounds: %.3f\n", n, f, c / t }'
  done
done

#!/usr/bin/env bash
# Figures of the content index:
# 1. indexing throughput of tavrin-indexer (text read with the PDF engine, stored in a
#    fresh index) against `pdftotext` on the same file in the same run, alternating, for a
#    real long manual (lilypond-doc-pdf's notation.pdf) and a generated 300-sheet drawing
#    set; both at the helper's niceness, so neither is favoured by the scheduler; with the
#    extracted text's and the index's sizes;
# 2. queries over an index of 100,000 pages: first answer and whole list;
# 3. the main window's longest stall while the helper indexes the files, queries typed
#    meanwhile.
# Usage: bench/index/run-bench.sh [build-dir] [rounds]
# Installs lilypond-doc-pdf and poppler-utils when missing (sudo apt-get, or apt-get as root).
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
manual=/usr/share/doc/lilypond/html/Documentation/notation.pdf

need=()
[ -f "$manual" ] || need+=(lilypond-doc-pdf)
command -v pdftotext >/dev/null || need+=(poppler-utils)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake --build "$build" --target index_bench tavrin-indexer tavrin-pdfviewer -j2 >/dev/null
bench="$build/bin/index_bench"
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --make-drawing "$work/drawing.pdf" 300 2>/dev/null

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "== indexing throughput (medians of $rounds): pages per second of wall time, and per CPU second"
printf "%-14s %6s %9s %9s %7s %9s %9s %7s %11s %11s\n" file pages ours_wall pdf_wall ratio ours_cpu pdf_cpu ratio text_bytes index_bytes
for file in "$manual" "$work/drawing.pdf"; do
  ours=(); theirs=(); ourcpu=(); theircpu=()
  pages=$(nice -n 15 "$bench" --index "$file" 2>/dev/null | awk '$1 == "pages" { print $2 }')
  for round in $(seq "$rounds"); do
    order="ours theirs"; [ $((round % 2)) -eq 0 ] && order="theirs ours"
    for tool in $order; do
      if [ "$tool" = ours ]; then
        out=$(nice -n 15 "$bench" --index "$file" 2>/dev/null)
        ours+=("$(awk '$1 == "pages_per_s" { print $2 }' <<<"$out")")
        ourcpu+=("$(awk -v p="$pages" '$1 == "cpu_seconds" { printf "%.1f", p / $2 }' <<<"$out")")
        text=$(awk '$1 == "text_bytes" { print $2 }' <<<"$out")
        size=$(awk '$1 == "index_bytes" { print $2 }' <<<"$out")
      else
        out=$(nice -n 15 "$bench" --time "$(command -v pdftotext)" -q "$file" "$work/out.txt" 2>/dev/null)
        theirs+=("$(awk -v p="$pages" '$1 == "seconds" { printf "%.1f", p / $2 }' <<<"$out")")
        theircpu+=("$(awk -v p="$pages" '$1 == "cpu_seconds" { printf "%.1f", p / $2 }' <<<"$out")")
      fi
    done
  done
  a=$(printf "%s\n" "${ours[@]}" | median); b=$(printf "%s\n" "${theirs[@]}" | median)
  c=$(printf "%s\n" "${ourcpu[@]}" | median); d=$(printf "%s\n" "${theircpu[@]}" | median)
  printf "%-14s %6s %9s %9s %7.2f %9s %9s %7.2f %11s %11s\n" "$(basename "$file")" "$pages" "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "$c" "$d" "$(awk -v a="$c" -v b="$d" 'BEGIN { print a / b }')" "$text" "$size"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "(pdftotext's own text of the manual: $(pdftotext -q "$manual" - | wc -c) bytes)"

echo
echo "== queries over 100,000 pages"
"$bench" --query 100000 2>/dev/null

echo
echo "== window stalls while indexing"
"$bench" --stall "$manual" "$work/drawing.pdf" 2>/dev/null

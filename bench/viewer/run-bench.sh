#!/usr/bin/env bash
# Time from opening a PDF to its first page painted in the viewer component, against
# `mutool draw` of page 1 of the same file at the same width, alternating, for a real
# vector-heavy manual (lilypond-doc-pdf's notation.pdf, 930 pages) and a generated
# 300-sheet drawing; then the viewer's resident size after the first page and after
# paging through every page; and the time from Enter in the find field to the first hit
# and to the end of the search in the manual.
# Usage: bench/viewer/run-bench.sh [build-dir] [rounds]
# Installs lilypond-doc-pdf and mupdf-tools when missing (sudo apt-get, or apt-get as root).
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
manual=/usr/share/doc/lilypond/html/Documentation/notation.pdf

need=()
[ -f "$manual" ] || need+=(lilypond-doc-pdf)
command -v mutool >/dev/null || need+=(mupdf-tools)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake --build "$build" --target viewer_bench_client tavrin-pdfviewer -j2 >/dev/null
client="$build/bin/viewer_bench_client"
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$client" --make-drawing "$work/drawing.pdf" 300 2>/dev/null

# The viewer is 1128 pixels wide; fitted to the width a page is drawn 1096 pixels wide.
width=1096
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

printf "%-14s %6s %12s %12s %7s\n" file pages viewer_ms mutool_ms ratio
for file in "$manual" "$work/drawing.pdf"; do
  ours=(); theirs=()
  pages=0
  for round in $(seq "$rounds"); do
    order="viewer mutool"; [ $((round % 2)) -eq 0 ] && order="mutool viewer"
    for tool in $order; do
      if [ "$tool" = viewer ]; then
        out=$("$client" "$file" 2>/dev/null)
        ours+=("$(awk '$1 == "first_paint_ms" { print $2 }' <<<"$out")")
        pages=$(awk '$1 == "pages" { print $2 }' <<<"$out")
      else
        start=$(now_ms)
        # No output file: mutool renders the page and writes nothing, like the viewer.
        mutool draw -q -w "$width" "$file" 1 2>/dev/null
        theirs+=("$(( $(now_ms) - start ))")
      fi
    done
  done
  a=$(printf "%s\n" "${ours[@]}" | median)
  b=$(printf "%s\n" "${theirs[@]}" | median)
  printf "%-14s %6s %12s %12s %7.2f\n" "$(basename "$file")" "$pages" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
done

echo
printf "%-14s %14s %14s %7s\n" file rss_first_MiB rss_all_MiB ratio
for file in "$manual" "$work/drawing.pdf"; do
  out=$("$client" "$file" --all-pages 2>/dev/null)
  first=$(awk '$1 == "rss_first_kb" { print $2 }' <<<"$out")
  all=$(awk '$1 == "rss_all_kb" { print $2 }' <<<"$out")
  printf "%-14s %14.1f %14.1f %7.2f\n" "$(basename "$file")" "$(awk -v k="$first" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$all" 'BEGIN { print k / 1024 }')" "$(awk -v a="$all" -v b="$first" 'BEGIN { print a / b }')"
done

echo
printf "%-14s %-10s %12s %12s %6s %14s\n" file text first_hit_ms all_hits_ms hits find_stall_ms
for text in clef Ambitus; do
  out=$("$client" "$manual" --find "$text" 2>/dev/null)
  printf "%-14s %-10s %12s %12s %6s %14s\n" notation.pdf "$text" "$(awk '$1 == "first_hit_ms" { print $2 }' <<<"$out")" \
    "$(awk '$1 == "all_hits_ms" { print $2 }' <<<"$out")" "$(awk '$1 == "hits" { print $2 }' <<<"$out")" \
    "$(awk '$1 == "find_stall_ms" { print $2 }' <<<"$out")"
done

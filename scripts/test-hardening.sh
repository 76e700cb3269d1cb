#!/usr/bin/env bash
# The hardening runs that follow the normal tests (scripts/test.sh calls this):
#  1. the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#  2. the download engine's tests (the fault tests of downloads among them) and the
#     progress display's tests built with ThreadSanitizer;
#  3. every fuzz target for a few seconds on its seed corpus (scripts/fuzz.sh).
# Build folders: build-asan, build-tsan, build-fuzz (override with ASAN_BUILD_DIR,
# TSAN_BUILD_DIR, FUZZ_BUILD_DIR). FUZZ_SECONDS sets the length of each fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="$(nproc)"
asan_dir="${ASAN_BUILD_DIR:-build-asan}"
tsan_dir="${TSAN_BUILD_DIR:-build-tsan}"
supp="$root/scripts/sanitizers"

# Suppressions cover proven reports inside system libraries only; see each file.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen
# Line tables are all a sanitizer report needs; full debug info only makes the two
# instrumented builds of the whole tree slower to compile and link.
lines_only=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole test suite ($asan_dir)"
cmake -S . -B "$asan_dir" -G Ninja -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_BENCH=OFF "${lines_only[@]}" >/dev/null
cmake --build "$asan_dir" -j "$jobs"
ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" --timeout 900

echo "== ThreadSanitizer: download engine and progress display ($tsan_dir)"
cmake -S . -B "$tsan_dir" -G Ninja -DTAVRIN_TSAN=ON -DTAVRIN_BUILD_BENCH=OFF "${lines_only[@]}" >/dev/null
cmake --build "$tsan_dir" -j "$jobs" --target download_tests progress_display_tests catalogue_refresh_tests download_fault_tests
for t in download_tests progress_display_tests catalogue_refresh_tests download_fault_tests; do
  echo "-- $t"
  "$tsan_dir/tests/$t" --gtest_brief=1
done

echo "== Fuzzing: a short run of every target"
FUZZ_SEED="${FUZZ_SEED:-1}" scripts/fuzz.sh "${FUZZ_SECONDS:-5}"

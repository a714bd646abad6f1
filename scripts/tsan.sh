#!/usr/bin/env bash
# Builds the test program with ThreadSanitizer (GB_SANITIZE=thread) into
# build-tsan/ and runs the tests in which SDL's audio thread runs beside the
# main thread: audio output, front-end start-up and window, pacing, input,
# controllers, menu, preferences and savestate slots. `--all` runs every
# test of the program instead (much slower under the sanitizer).
# Exit status 0 only when the tests pass and no race was reported.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGB_SANITIZE=thread >/dev/null
cmake --build "$build" --target gb_tests -j "${GB_JOBS:-$(nproc)}"
filter='Audio*:Platform*:Input*:GameControllers*:Menu*:DrawnText*:Preferences*:SavestateSlots*:OutsideInput*'
[ "${1:-}" = --all ] && filter='*'
# A report makes the program exit with a failure status at its end.
# SDL 2 is not instrumented and races inside itself (its audio thread reads
# the hint list while the main thread adds hints at start-up):
# ignore_noninstrumented_modules leaves out the memory accesses SDL makes
# through the sanitizer's interceptors, yet keeps its locks, so the device
# lock still orders the audio callback against the main thread. (A
# called_from_lib suppression would drop those locks too and report races
# that the lock prevents.)
export TSAN_OPTIONS="ignore_noninstrumented_modules=1 exitcode=66 ${TSAN_OPTIONS:-}"
cd "$build"
./gb_tests --gtest_filter="$filter" --gtest_brief=1

#!/usr/bin/env bash
# Builds the loader fuzz test with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ (only what it needs) and runs it: mutated savestates, data
# mods, input scripts and preference files, a few thousand of each.
# FUZZ_ITERATIONS (per loader, default 3000) and FUZZ_SEED choose the run;
# GB_JOBS caps the parallel build jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
tree="$root/build-fuzz"
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGB_SANITIZE=address,undefined >/dev/null
cmake --build "$tree" --target quorlin-fuzz -j "${GB_JOBS:-$(nproc)}"
# Any sanitizer report ends the run with a failure.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
exec "$tree/quorlin-fuzz" --iterations "${FUZZ_ITERATIONS:-3000}" --seed "${FUZZ_SEED:-0x51A7E5EED}"

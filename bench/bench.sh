#!/usr/bin/env bash
# Speed of the translated program against the interpreter-only one.
#
#   bench/bench.sh ROM [FRAMES]
#
# Seeds the translation with one interpreted run of FRAMES frames (its
# --trace-entries file), translates and builds the program for ROM in
# $BENCH_BUILD (default build-bench), reports the translation time and peak
# memory, the build time and peak memory, then runs both programs with
# --benchmark for FRAMES frames (default 3600) and prints frames per second
# for each, their ratio, and the translated run's interpreter report.
# JOBS sets the build parallelism (default 6).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rom="$(realpath "$1")"
frames="${2:-3600}"
build="${BENCH_BUILD:-$root/build-bench}"
jobs="${JOBS:-6}"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
timefile="$(mktemp)"
trap 'rm -f "$timefile"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_ROM= -DGB_ROM_SEEDS= >/dev/null
cmake --build "$build" -j "$jobs" --target quorlin-interp quorlin-translate >/dev/null

seeds="$build/bench-seeds.txt"
"$build/quorlin-interp" --rom "$rom" --headless --benchmark --limit-frames "$frames" \
    --trace-entries "$seeds.all" >/dev/null 2>&1 || true
sort -u "$seeds.all" >"$seeds"
rm -f "$seeds.all"
echo "seeds: $(wc -l <"$seeds") entry points from one interpreted run of $frames frames"

out="$build/bench-translation"
rm -rf "$out" && mkdir -p "$out"
/usr/bin/time -o "$timefile" -f "%e %M" "$build/quorlin-translate" "$rom" "$out" --seeds "$seeds" 2>&1 | tail -1
read -r secs kib <"$timefile"
echo "translation: ${secs} s, peak memory $((kib / 1024)) MiB"
rm -rf "$out"

cmake -S "$root" -B "$build" -DGB_ROM="$rom" -DGB_ROM_SEEDS="$seeds" >/dev/null
/usr/bin/time -o "$timefile" -f "%e %M" cmake --build "$build" -j "$jobs" --target quorlin >/dev/null
read -r secs kib <"$timefile"
echo "build of the translated program (-j $jobs): ${secs} s, largest process $((kib / 1024)) MiB"

fps() {
    /usr/bin/time -o "$timefile" -f "%e" "$@" --rom "$rom" --headless --benchmark --limit-frames "$frames" \
        >/dev/null 2>&1 || true
    awk -v f="$frames" '{ printf "%.1f", f / ($1 > 0 ? $1 : 0.001) }' "$timefile"
}
t=$(fps "$build/quorlin")
i=$(fps "$build/quorlin-interp")
echo "translated: $t fps"
echo "interpreter-only: $i fps"
awk -v t="$t" -v i="$i" 'BEGIN { printf "ratio: %.2f\n", t / i }'
"$build/quorlin" --rom "$rom" --headless --benchmark --limit-frames "$frames" --report-interpreter-hotspots 2>&1 |
    grep '^\[INTERP\]' | head -5 || true

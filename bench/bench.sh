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
# for each (the fastest of RUNS alternating runs, default 3), their ratio,
# and the translated run's interpreter report. JOBS sets the build
# parallelism (default 6).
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

# One timed run: seconds of wall time.
seconds() {
    /usr/bin/time -o "$timefile" -f "%e" "$@" --rom "$rom" --headless --benchmark --limit-frames "$frames" \
        >/dev/null 2>&1 || true
    awk '{ print ($1 > 0 ? $1 : 0.001) }' "$timefile"
}
# The two programs run in turn RUNS times (default 3) and each keeps its
# fastest run, so that a host whose speed drifts between runs slows both
# alike rather than one of them.
runs="${RUNS:-3}"
best_t="" best_i=""
for ((r = 0; r < runs; r++)); do
    st=$(seconds "$build/quorlin")
    si=$(seconds "$build/quorlin-interp")
    best_t=$(awk -v a="$st" -v b="$best_t" 'BEGIN { print (b == "" || a < b) ? a : b }')
    best_i=$(awk -v a="$si" -v b="$best_i" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
t=$(awk -v f="$frames" -v s="$best_t" 'BEGIN { printf "%.1f", f / s }')
i=$(awk -v f="$frames" -v s="$best_i" 'BEGIN { printf "%.1f", f / s }')
echo "translated: $t fps (fastest of $runs runs, ${best_t} s)"
echo "interpreter-only: $i fps (fastest of $runs runs, ${best_i} s)"
awk -v t="$t" -v i="$i" 'BEGIN { printf "ratio: %.2f\n", t / i }'
"$build/quorlin" --rom "$rom" --headless --benchmark --limit-frames "$frames" --report-interpreter-hotspots 2>&1 |
    grep '^\[INTERP\]' | head -5 || true

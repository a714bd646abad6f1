#!/usr/bin/env bash
# Emulated frames per second of the interpreter-only program on a long
# processor-test run (every instruction interpreted or taken by a fast path,
# picture processor on): once with the benchmark tick paths ("--benchmark")
# and once with the full tick path ("--headless": no window, no pacing).
# Usage: bench/interpreter_speed.sh [frames] [cartridge]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
frames="${1:-3192}"  # cpu_instrs.gb passes on DMG after 3192 frames
rom="${2:-${GB_ROMS_DIR:-$root/../shared/roms}/blargg/cpu_instrs/cpu_instrs.gb}"
build="$root/build"
if [ ! -f "$rom" ]; then
    echo "cartridge absent: $rom (skipped)"
    exit 0
fi
if [ ! -x "$build/quorlin-interp" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j6 --target quorlin-interp >/dev/null
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-dummy}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
run() {  # name options...
    local name="$1"; shift
    local start end
    start=$(date +%s.%N)
    "$build/quorlin-interp" "$@" --model dmg --limit-frames "$frames" --rom "$rom" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    awk -v n="$name" -v f="$frames" -v a="$start" -v b="$end" \
        'BEGIN { s = b - a; printf "%-22s %6d frames in %7.3f s: %8.1f frames/s (%.1f x real time)\n", n, f, s, f / s, f / s / (4194304 / 70224) }'
}
run "benchmark tick paths" --benchmark --headless
run "full tick path" --headless

#!/usr/bin/env bash
# Measures frame pacing on the wall clock: 600 frames at 100% must take the
# guest time of 600 frames (600 x 70224 / 4194304 s = 10.046 s) within 3%,
# 200% half of that within 3%, and maximum speed less than either.
# The 100% case also runs the whole program on the demo cartridge (its frames
# after the first, less the start-up and shutdown a one-frame run takes).
# Runs in a window when a display is set, else with SDL's dummy video driver.
# Usage: bench/pacing.sh [frames]   (exit status 1 when a bound is missed)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
frames="${1:-600}"
build="$root/build"
if [ ! -x "$build/quorlin-pacing-bench" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j6 --target quorlin-pacing-bench quorlin-demo >/dev/null
[ -n "${DISPLAY:-}" ] || export SDL_VIDEODRIVER=dummy
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
unset TESSALINE_BENCHMARK

guest=$(awk -v f="$frames" 'BEGIN { printf "%.3f", f * 70224 / 4194304 }')
status=0
check() {  # name seconds expected-seconds
    local verdict
    verdict=$(awk -v s="$2" -v e="$3" 'BEGIN { d = (s - e) / e; printf "%+.2f%% %s", d * 100, (d < -0.03 || d > 0.03) ? "MISS" : "ok" }')
    printf '%-34s %8.3f s  (expected %.3f s, %s)\n' "$1" "$2" "$3" "$verdict"
    case "$verdict" in *MISS) status=1 ;; esac
}

demo="$build/demo/quorlin_demo.gb"
run_demo() {  # frames -> wall seconds of a whole program run
    local start end
    start=$(date +%s.%N)
    "$build/quorlin-demo" --rom "$demo" --limit-frames "$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
if [ -f "$demo" ]; then
    # A one-frame run measures start-up and shutdown, which are not paced.
    one=$(run_demo 1)
    all=$(run_demo "$frames")
    check "program, demo cartridge, 100%" "$(awk -v a="$all" -v o="$one" 'BEGIN { printf "%.3f", a - o }')" \
        "$(awk -v f="$frames" 'BEGIN { printf "%.3f", (f - 1) * 70224 / 4194304 }')"
    echo "  (whole run $all s, of which start-up and shutdown $one s)"
else
    echo "no demo cartridge in $build/demo: program run skipped"
fi
t100=$("$build/quorlin-pacing-bench" 100 "$frames" 2>/dev/null)
check "paced frames, 100%" "$t100" "$guest"
t200=$("$build/quorlin-pacing-bench" 200 "$frames" 2>/dev/null)
check "paced frames, 200%" "$t200" "$(awk -v g="$guest" 'BEGIN { printf "%.3f", g / 2 }')"
tmax=$("$build/quorlin-pacing-bench" max "$frames" 2>/dev/null)
faster=$(awk -v m="$tmax" -v a="$t100" -v b="$t200" 'BEGIN { print (m < a && m < b) ? "ok" : "MISS" }')
printf '%-34s %8.3f s  (faster than 100%% and 200%%: %s)\n' "paced frames, maximum speed" "$tmax" "$faster"
[ "$faster" = ok ] || status=1
exit $status

#!/usr/bin/env bash
# Speed of the translated program against the interpreter-only one.
#
#   bench/bench.sh [--headless] [--unseeded] [--input SCRIPT] [--instructions] ROM [FRAMES]
#   bench/bench.sh [--headless] [--unseeded] [--input SCRIPT] [--instructions] --compare BASE_REV [NEW_REV] ROM [FRAMES]
#
# Seeds the translation with one interpreted run of FRAMES frames (its
# --trace-entries file), translates and builds the program for ROM in
# $BENCH_BUILD (default build-bench), reports the translation time and peak
# memory, the build time and peak memory, then runs both programs with
# --benchmark for FRAMES frames (default 3600) and prints frames per second
# for each (the fastest of RUNS alternating runs, default 3), their ratio,
# and the translated run's interpreter report. JOBS sets the build
# parallelism (default 6).
#
#   --headless    also times normal headless runs (--headless without
#                 --benchmark: the full tick path, sound on) and reports both
#                 modes.
#   --unseeded    translates without the seeding interpreted run.
#   --input SCRIPT  the input script (--input) of the seeding run (then a
#                 headless one) and of every timed run; only a headless run
#                 polls input.
#   --instructions  also runs each program once per mode under valgrind
#                 (cachegrind, no cache simulation) and reports host
#                 instructions per frame: a measure that a busy host does not
#                 disturb (bash scripts/setup.sh bench installs valgrind).
#   --compare BASE_REV [NEW_REV]  builds both commits (NEW_REV: the working
#                 tree by default) in $BENCH_CACHE/<commit> (default
#                 /tmp/quorlin-exactness, shared with bench/exactness.sh; the
#                 working tree in $BENCH_BUILD), seeds both translations with
#                 the same entry points (BASE's interpreted run), runs the four
#                 programs in turn RUNS times and prints one table: fps of each
#                 program and mode for BASE and NEW and their ratio. On a
#                 busy host the fastest of 3 runs still drifts by 10-30%:
#                 raise RUNS, and compare a commit with itself for the noise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/commit_tree.sh
source "$root/bench/commit_tree.sh"
usage() {
    echo "usage: bench/bench.sh [--headless] [--unseeded] [--input SCRIPT] [--instructions] [--compare BASE_REV [NEW_REV]] ROM [FRAMES]" >&2
    exit 2
}
headless=0 seeded=1 input="" compare=0 base_rev="" new_rev="" instructions=0
while [ $# -gt 0 ]; do
    case "$1" in
        --headless) headless=1; shift ;;
        --instructions) instructions=1; shift ;;
        --unseeded) seeded=0; shift ;;
        --input) [ $# -ge 2 ] || usage; input="$2"; shift 2 ;;
        --compare)
            [ $# -ge 2 ] || usage
            compare=1 base_rev="$2"; shift 2
            # A second revision is one that git knows and that is no file.
            if [ $# -ge 2 ] && [ ! -e "$1" ] && git -C "$root" rev-parse --verify --quiet "$1^{commit}" >/dev/null; then
                new_rev="$1"; shift
            fi ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || usage
[ -f "$1" ] || { echo "no cartridge image: $1" >&2; exit 2; }
rom="$(realpath "$1")"
frames="${2:-3600}"
jobs="${JOBS:-6}"
runs="${RUNS:-3}"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
work="$(mktemp -d)"
timefile="$work/time"
trap 'rm -rf "$work"' EXIT
input_args=()
[ -n "$input" ] && input_args=(--input "$input")

# prepare SRC BUILD SEEDS PREFIX: builds the interpreter-only program and the
# translator, gets the seeds (SEEDS: "none", "record:FILE" for one
# interpreted run of FRAMES frames, "use:FILE" for a file recorded before),
# reports the translation and build costs, and builds the translated program.
prepare() {
    local src="$1" build="$2" p="$4" secs kib out seeds="${3#*:}"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_ROM= -DGB_ROM_SEEDS= >/dev/null
    cmake --build "$build" -j "$jobs" --target quorlin-interp quorlin-translate >/dev/null
    case "$3" in
        none)
            seeds=""
            echo "${p}seeds: none (unseeded translation)" ;;
        record:*)
            local seed_mode=(--benchmark)
            # Input reaches only a run that polls it.
            [ -n "$input" ] && seed_mode=()
            (cd "$work" && "$build/quorlin-interp" --rom "$rom" --headless "${seed_mode[@]}" "${input_args[@]}" \
                --save-dir "$work" --limit-frames "$frames" --trace-entries "$work/seeds.all" >/dev/null 2>&1) || true
            sort -u "$work/seeds.all" >"$work/seeds.sorted"
            rm -f "$work/seeds.all"
            # Unchanged seeds leave the translation up to date.
            cmp -s "$work/seeds.sorted" "$seeds" || cp "$work/seeds.sorted" "$seeds"
            echo "${p}seeds: $(wc -l <"$seeds") entry points from one interpreted run of $frames frames" ;;
        use:*)
            echo "${p}seeds: the same $(wc -l <"$seeds") entry points" ;;
    esac
    out="$build/bench-translation"
    rm -rf "$out" && mkdir -p "$out"
    local seed_args=()
    [ -n "$seeds" ] && seed_args=(--seeds "$seeds")
    /usr/bin/time -o "$timefile" -f "%e %M" "$build/quorlin-translate" "$rom" "$out" "${seed_args[@]}" 2>&1 | tail -1 | sed "s/^/$p/"
    read -r secs kib <"$timefile"
    echo "${p}translation: ${secs} s, peak memory $((kib / 1024)) MiB"
    rm -rf "$out"
    cmake -S "$src" -B "$build" -DGB_ROM="$rom" -DGB_ROM_SEEDS="$seeds" >/dev/null
    /usr/bin/time -o "$timefile" -f "%e %M" cmake --build "$build" -j "$jobs" --target quorlin >/dev/null
    read -r secs kib <"$timefile"
    echo "${p}build of the translated program (-j $jobs): ${secs} s, largest process $((kib / 1024)) MiB"
}

# seconds PROGRAM MODE: wall time of one run, in its own directory so that
# battery RAM and files of one run do not reach the next.
seconds() {
    local program="$1" mode="$2" dir t0 t1
    local args=(--headless)
    [ "$mode" = benchmark ] && args+=(--benchmark)
    dir="$(mktemp -d "$work/run.XXXXXX")"
    # Microseconds of the shell's clock: a fast run lasts a fraction of a second.
    t0=$EPOCHREALTIME
    (cd "$dir" && "$program" --rom "$rom" "${args[@]}" "${input_args[@]}" \
        --save-dir "$dir" --limit-frames "$frames" >/dev/null 2>&1) || true
    t1=$EPOCHREALTIME
    rm -rf "$dir"
    awk -v a="$t0" -v b="$t1" 'BEGIN { s = b - a; printf "%.4f\n", (s > 0 ? s : 0.0001) }'
}
modes=(benchmark)
[ "$headless" = 1 ] && modes+=(headless)
if [ "$instructions" = 1 ] && ! command -v valgrind >/dev/null; then
    echo "--instructions needs valgrind (bash scripts/setup.sh bench)" >&2
    exit 2
fi
# instructions_per_frame PROGRAM MODE: host instructions of one whole run
# (start-up included) divided by FRAMES, from valgrind's count.
instructions_per_frame() {
    local program="$1" mode="$2" dir refs
    local args=(--headless)
    [ "$mode" = benchmark ] && args+=(--benchmark)
    dir="$(mktemp -d "$work/count.XXXXXX")"
    (cd "$dir" && valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$program" --rom "$rom" \
        "${args[@]}" "${input_args[@]}" --save-dir "$dir" --limit-frames "$frames" >/dev/null 2>"$dir/valgrind.txt") || true
    refs="$(sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$dir/valgrind.txt" | tr -d ,)"
    rm -rf "$dir"
    awk -v r="${refs:-0}" -v f="$frames" 'BEGIN { printf "%.0f", r / f }'
}
# count_all KEY=PROGRAM ...: instructions per frame of each program and mode
# into count[KEY.MODE]; the runs of one mode go in parallel (the count does
# not depend on the load).
declare -A count
count_all() {
    local kv mode key
    for mode in "${modes[@]}"; do
        for kv in "$@"; do
            key="${kv%%=*}"
            instructions_per_frame "${kv#*=}" "$mode" >"$work/count.$key.$mode" &
        done
        wait
        for kv in "$@"; do
            key="${kv%%=*}"
            count[$key.$mode]="$(cat "$work/count.$key.$mode")"
        done
    done
}
fps() { awk -v f="$frames" -v s="$1" 'BEGIN { printf "%.1f", f / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# Each program and mode keeps its fastest run in best[KEY]; the programs run
# in turn RUNS times, so that a host whose speed drifts between runs slows
# all of them alike rather than one of them.
declare -A best
# Each round starts with the next program, so that none always runs first.
time_all() { # KEY=PROGRAM ...
    local r k kv key program mode s
    local -a list=("$@")
    for ((r = 0; r < runs; r++)); do
        for mode in "${modes[@]}"; do
            for ((k = 0; k < ${#list[@]}; k++)); do
                kv="${list[(k + r) % ${#list[@]}]}"
                key="${kv%%=*}" program="${kv#*=}"
                s=$(seconds "$program" "$mode")
                best[$key.$mode]=$(awk -v a="$s" -v b="${best[$key.$mode]:-}" 'BEGIN { print (b == "" || a < b) ? a : b }')
            done
        done
    done
}

if [ "$compare" = 0 ]; then
    build="${BENCH_BUILD:-$root/build-bench}"
    mkdir -p "$build"
    seeds=none
    [ "$seeded" = 1 ] && seeds="record:$build/bench-seeds.txt"
    prepare "$root" "$build" "$seeds" ""
    time_all t="$build/quorlin" i="$build/quorlin-interp"
    for mode in "${modes[@]}"; do
        # The benchmark lines keep their earlier form; headless ones say so.
        tag=""
        [ "$mode" = headless ] && tag="headless "
        t=$(fps "${best[t.$mode]}") i=$(fps "${best[i.$mode]}")
        echo "${tag}translated: $t fps (fastest of $runs runs, ${best[t.$mode]} s)"
        echo "${tag}interpreter-only: $i fps (fastest of $runs runs, ${best[i.$mode]} s)"
        echo "${tag}ratio: $(ratio "$t" "$i")"
    done
    if [ "$instructions" = 1 ]; then
        count_all t="$build/quorlin" i="$build/quorlin-interp"
        for mode in "${modes[@]}"; do
            tag=""
            [ "$mode" = headless ] && tag="headless "
            echo "${tag}translated: ${count[t.$mode]} host instructions per frame (valgrind)"
            echo "${tag}interpreter-only: ${count[i.$mode]} host instructions per frame (valgrind)"
            echo "${tag}instruction ratio (interpreter-only/translated): $(ratio "${count[i.$mode]}" "${count[t.$mode]}")"
        done
    fi
    # The interpreter report of a benchmark run, or of a headless one that
    # plays the input script.
    report_mode=(--benchmark)
    [ -n "$input" ] && report_mode=()
    (cd "$work" && "$build/quorlin" --rom "$rom" --headless "${report_mode[@]}" "${input_args[@]}" --limit-frames "$frames" \
        --save-dir "$work" --report-interpreter-hotspots 2>&1) | grep '^\[INTERP\]' | head -5 || true
    exit 0
fi

# Two commits side by side.
cache="${BENCH_CACHE:-/tmp/quorlin-exactness}"
commit_tree "$root" "$cache" "$base_rev" || exit 2
base_src="$tree_src" base_name="$tree_name" base_build="$cache/$tree_hash/build-bench"
commit_tree "$root" "$cache" "$new_rev" || exit 2
new_src="$tree_src" new_name="$tree_name" new_label="$tree_name"
# The working tree's column: its commit, with a + for uncommitted changes.
[ -z "$tree_hash" ] && new_label="$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- 2>/dev/null || echo +)"
if [ -n "$tree_hash" ]; then new_build="$cache/$tree_hash/build-bench"; else new_build="${BENCH_BUILD:-$root/build-bench}"; fi
mkdir -p "$base_build" "$new_build" "$work/base" "$work/new"
# Each side is built under a lock (another call may use the same commit's
# build with another cartridge) and its programs are timed from copies, so
# that a later build cannot replace them while they run.
exec 8>"$base_build/.bench.lock"
flock 8
echo "BASE $base_name:"
if [ "$seeded" = 1 ]; then
    prepare "$base_src" "$base_build" "record:$base_build/bench-seeds.txt" "  "
    cp "$base_build/bench-seeds.txt" "$work/seeds.txt"
else
    prepare "$base_src" "$base_build" none "  "
fi
cp "$base_build/quorlin" "$base_build/quorlin-interp" "$work/base/"
if [ "$base_build" = "$new_build" ]; then
    # The same commit twice builds once.
    cp "$base_build/quorlin" "$base_build/quorlin-interp" "$work/new/"
    flock -u 8
else
    flock -u 8
    exec 8>"$new_build/.bench.lock"
    flock 8
    echo "NEW $new_name:"
    if [ "$seeded" = 1 ]; then
        cmp -s "$work/seeds.txt" "$new_build/bench-seeds.txt" || cp "$work/seeds.txt" "$new_build/bench-seeds.txt"
        prepare "$new_src" "$new_build" "use:$new_build/bench-seeds.txt" "  "
    else
        prepare "$new_src" "$new_build" none "  "
    fi
    cp "$new_build/quorlin" "$new_build/quorlin-interp" "$work/new/"
    flock -u 8
fi
exec 8>&-
time_all bt="$work/base/quorlin" bi="$work/base/quorlin-interp" nt="$work/new/quorlin" ni="$work/new/quorlin-interp"
echo
echo "$(basename "$rom"), $frames frames, $([ "$seeded" = 1 ] && echo seeded || echo unseeded), fastest of $runs alternating runs (frames per second):"
printf '%-18s %-10s %14s %14s %9s\n' program mode "BASE $base_name" "NEW $new_label" NEW/BASE
for mode in "${modes[@]}"; do
    for p in t i; do
        [ "$p" = t ] && name=translated || name=interpreter-only
        a=$(fps "${best[b$p.$mode]}") n=$(fps "${best[n$p.$mode]}")
        printf '%-18s %-10s %14s %14s %9s\n' "$name" "$mode" "$a" "$n" "$(ratio "$n" "$a")"
    done
    printf '%-18s %-10s %14s %14s\n' "translated/interp" "$mode" \
        "$(ratio "$(fps "${best[bt.$mode]}")" "$(fps "${best[bi.$mode]}")")" \
        "$(ratio "$(fps "${best[nt.$mode]}")" "$(fps "${best[ni.$mode]}")")"
done
if [ "$instructions" = 1 ]; then
    count_all bt="$work/base/quorlin" bi="$work/base/quorlin-interp" nt="$work/new/quorlin" ni="$work/new/quorlin-interp"
    echo
    echo "host instructions per frame (valgrind, one run each; BASE/NEW above 1 means NEW does less):"
    printf '%-18s %-10s %14s %14s %9s\n' program mode "BASE $base_name" "NEW $new_label" BASE/NEW
    for mode in "${modes[@]}"; do
        for p in t i; do
            [ "$p" = t ] && name=translated || name=interpreter-only
            printf '%-18s %-10s %14s %14s %9s\n' "$name" "$mode" "${count[b$p.$mode]}" "${count[n$p.$mode]}" \
                "$(ratio "${count[b$p.$mode]}" "${count[n$p.$mode]}")"
        done
    done
fi

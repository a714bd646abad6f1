#!/usr/bin/env bash
# Proof that two commits behave identically.
#
#   bench/exactness.sh BASE_REV [NEW_REV]
#
# Builds BASE_REV and NEW_REV (default: the working tree as it is, uncommitted
# changes included) with the test cartridges translated, then runs every
# cartridge under the cartridge directory ($GB_ROMS_DIR, default
# ../shared/roms), the demo cartridge and the games (with an input script
# that starts a game) in --headless and in --benchmark mode, with the
# interpreter-only program and, where one is built, the cartridge's translated
# program. For each run it compares between the two commits:
#   - the "[AUTO] Frame N hash" lines of several frames (headless only: a
#     benchmark run draws nothing),
#   - the --dump-state JSON at the end,
#   - the --save-state-file bytes at the end,
#   - the --debug-audio capture debug_audio.raw (headless only: --benchmark
#     switches sound off),
#   - the exit status.
# To prove one branch's work alone, take as BASE the main commit it last
# merged: bench/exactness.sh "$(git merge-base HEAD main)".
# One line per comparison, then a summary; exit status 0 when everything is
# identical, 1 when anything differs or a run failed, 2 on a usage or build
# error.
#
# A commit's sources (git archive of the commit) and build live in
# $EXACT_CACHE/<commit> (default /tmp/quorlin-exactness) and are reused by
# later calls; the working tree builds in $EXACT_CACHE/worktree-<name>.
# GB_JOBS caps the build and run parallelism (default 6). EXACT_SCALE
# multiplies every frame count (default 1; 0.25 for a quick look).
# EXACT_ARGS adds options to every run (e.g. "--eager-audio --scalar-timer").
# EXACT_KEEP=1 keeps every run's files; the files of differing runs are
# always kept and named in the output.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() { echo "usage: bench/exactness.sh BASE_REV [NEW_REV]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
jobs="${GB_JOBS:-6}"
cache="${EXACT_CACHE:-/tmp/quorlin-exactness}"
scale="${EXACT_SCALE:-1}"
roms="$(realpath "${GB_ROMS_DIR:-$root/../shared/roms}" 2>/dev/null)" || { echo "no cartridge directory" >&2; exit 2; }
[ -d "$roms" ] || { echo "no cartridge directory: $roms" >&2; exit 2; }
mkdir -p "$cache"
start_time=$SECONDS

# shellcheck source=bench/commit_tree.sh
source "$root/bench/commit_tree.sh"

# game_target FILE: the program a game under games/ is translated into,
# where the build makes one (games/tobu.gb: quorlin-tobu).
game_target() {
    local stem
    stem="$(basename "$1")"
    stem="${stem%.*}"
    stem="${stem//[^A-Za-z0-9]/-}"
    echo "quorlin-${stem,,}"
}
games() { ls "$roms"/games/*.gb "$roms"/games/*.gbc 2>/dev/null; }

# prepare REV LABEL: exports the commit (the working tree for an empty REV)
# and builds its programs; sets prepared_build and prepared_name.
prepare() {
    local rev="$1" label="$2" bld
    commit_tree "$root" "$cache" "$rev" || { echo "$label: cannot use '$rev'" >&2; exit 2; }
    prepared_name="$tree_name"
    if [ -n "$tree_hash" ]; then bld="$cache/$tree_hash/build"; else bld="$cache/worktree-$(basename "$root")"; fi
    mkdir -p "$bld"
    (
        # Two calls on the same commit share one build.
        flock 9
        cmake -S "$tree_src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_TRANSLATE_BLARGG=ON \
            -DGB_ROMS_DIR="$roms" -DGB_ROM= >"$bld/exactness-configure.log" 2>&1 || exit 1
        targets=(quorlin-interp quorlin-demo)
        all_targets="$(ninja -C "$bld" -t targets all 2>/dev/null)"
        while read -r g; do
            t="$(game_target "$g")"
            grep -q "^$t:" <<<"$all_targets" && targets+=("$t")
        done < <(games)
        while IFS=$'\t' read -r _ exe; do targets+=("$(basename "$exe")"); done <"$bld/translated_blargg_programs.txt"
        cmake --build "$bld" -j "$jobs" --target "${targets[@]}" >"$bld/exactness-build.log" 2>&1 || exit 1
    ) 9>"$bld/.exactness.lock"
    if [ $? -ne 0 ]; then
        echo "$label ($prepared_name): build failed, see $bld/exactness-build.log" >&2
        tail -20 "$bld/exactness-build.log" >&2
        exit 2
    fi
    prepared_build="$bld"
}

echo "building BASE $1 and NEW ${2:-(working tree)} (GB_JOBS=$jobs) ..."
prepare "$1" BASE; base_build="$prepared_build"; base_name="$prepared_name"
prepare "${2:-}" NEW; new_build="$prepared_build"; new_name="$prepared_name"
echo "built in $((SECONDS - start_time)) s: BASE $base_name, NEW $new_name"

work="$(mktemp -d /tmp/quorlin-exactness-run.XXXXXX)"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
unset DISPLAY WAYLAND_DISPLAY TSRT_PPU_TRACE TSRT_PPU_TRACE_FRAMES

# Frames per cartridge: each test cartridge's screen has shown its verdict
# (and stays unchanged) well before its count.
frames_for() {
    local n
    case "$1" in
        games/*) n=3600 ;;
        demo) n=600 ;;
        blargg/cpu_instrs/cpu_instrs.gb) n=2400 ;;
        */dmg_sound.gb | */cgb_sound.gb) n=1200 ;;
        blargg/cpu_instrs/individual/09-* | blargg/cpu_instrs/individual/10-* | blargg/cpu_instrs/individual/11-*) n=900 ;;
        "blargg/dmg_sound/rom_singles/02-len ctr.gb" | "blargg/cgb_sound/rom_singles/02-len ctr.gb") n=900 ;;
        *) n=600 ;;
    esac
    awk -v n="$n" -v s="$scale" 'BEGIN { m = int(n * s); print (m < 8 ? 8 : m) }'
}
# Starts a game: past the title screens, then running, jumping, pausing.
game_input="f90:S:5,f180:S:5,f240:A:5,f300:S:5,f360:A:5,f420:R:90,f440:A:20,f540:L:40,f600:A:10,f660:R:200,\
f700:A:15,f760:B:10,f900:S:5,f960:S:5,f1000:R:300,f1050:A:20,f1200:D:30,f1300:U:30,f1400:A:5,f1500:L:200,f1800:R:400,\
f2000:A:10,f2100:S:5,f2200:S:5,f2300:R:600,f2400:A:20,f2600:B:10,f2800:L:300,f3000:A:20,f3200:R:300"

# The translated program of each cartridge, by path under the cartridge
# directory (the same target name in both builds; one built by either
# commit is compared).
declare -A translated
for b in "$base_build" "$new_build"; do
    while IFS=$'\t' read -r rel exe; do translated[$rel]="$(basename "$exe")"; done <"$b/translated_blargg_programs.txt"
    while read -r g; do
        t="$(game_target "$g")"
        [ -x "$b/$t" ] && translated[games/$(basename "$g")]="$t"
    done < <(games)
done
translated[demo]=quorlin-demo

# The cases: one line each, "id<TAB>cartridge<TAB>program<TAB>mode".
cases="$work/cases"
: >"$cases"
add_case() { # cartridge program mode
    local id="${1//[^A-Za-z0-9._-]/_}.$2.$3"
    printf '%s\t%s\t%s\t%s\n' "$id" "$1" "$2" "$3" >>"$cases"
}
mapfile -t carts < <(cd "$roms" && find . -type f \( -name '*.gb' -o -name '*.gbc' \) | sed 's|^\./||' | LC_ALL=C sort)
carts+=(demo)
for c in "${carts[@]}"; do
    for mode in headless benchmark; do
        add_case "$c" quorlin-interp "$mode"
        [ -n "${translated[$c]:-}" ] && add_case "$c" "${translated[$c]}" "$mode"
    done
done

# run_case SIDE BUILD ID CARTRIDGE PROGRAM MODE: one run in its own directory.
run_case() {
    local side="$1" bld="$2" id="$3" cart="$4" program="$5" mode="$6"
    local dir="$work/$side/$id" rom frames list args status
    mkdir -p "$dir/saves" "$dir/data"
    if [ "$cart" = demo ]; then rom="$bld/demo/quorlin_demo.gb"; else rom="$roms/$cart"; fi
    frames="$(frames_for "$cart")"
    args=(--rom "$rom" --save-dir saves --limit-frames "$frames" --dump-state state.json --save-state-file state.sav)
    if [ "$mode" = headless ]; then
        # The first frame, sixteen across the run, and the last two.
        list="$(awk -v n="$frames" 'BEGIN { printf "1"; for (i = 1; i < 16; i++) printf ",%d", int(n * i / 16); printf ",%d,%d", n - 1, n }')"
        args+=(--headless --dump-frames "$list" --screenshot-prefix shot --debug-audio
            --debug-audio-seconds "$(( frames / 59 + 2 ))")
    else
        args+=(--headless --benchmark)
    fi
    case "$cart" in games/*) args+=(--input "$game_input") ;; esac
    # Further options for every run, e.g. --eager-audio or --scalar-timer to
    # hold their slow paths to the same results.
    # shellcheck disable=SC2206
    args+=(${EXACT_ARGS:-})
    if [ ! -x "$bld/$program" ]; then echo "missing" >"$dir/status"; return; fi
    (cd "$dir" && HOME="$dir/data" XDG_DATA_HOME="$dir/data" timeout 600 "$bld/$program" "${args[@]}" >out.txt 2>err.txt)
    status=$?
    echo "$status" >"$dir/status"
    grep -aE '^\[AUTO\] Frame [0-9]+ hash: ' "$dir/out.txt" >"$dir/hashes.txt"
    rm -f "$dir"/shot_*.ppm
}
export -f run_case frames_for
export work roms scale game_input

# Both sides' runs in one pool, the longest cartridges first.
{
    while IFS=$'\t' read -r id cart program mode; do
        w="$(frames_for "$cart")"
        for side in base new; do
            if [ "$side" = base ]; then b="$base_build"; else b="$new_build"; fi
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$w" "$side" "$b" "$id" "$cart" "$program" "$mode"
        done
    done <"$cases"
} | sort -t$'\t' -k1,1nr | cut -f2- >"$work/jobs"
runs_start=$SECONDS
echo "running $(wc -l <"$work/jobs") runs (${jobs} at a time) ..."
tr '\t' '\n' <"$work/jobs" | xargs -d '\n' -n 6 -P "$jobs" bash -c 'run_case "$@"' _
echo "ran in $((SECONDS - runs_start)) s"

if ! cmp -s "$base_build/demo/quorlin_demo.gb" "$new_build/demo/quorlin_demo.gb"; then
    echo "note: the demo cartridge itself differs between the commits; each side runs its own"
fi
echo "compared per run: exit status, frame hashes (headless), state JSON, savestate, sound capture (headless)"

# first_difference A B: where two files part, for the report.
first_difference() {
    local a="$1" b="$2" r
    [ -e "$a" ] || { echo "missing in BASE"; return; }
    [ -e "$b" ] || { echo "missing in NEW"; return; }
    r="$(cmp "$a" "$b" 2>&1 | head -1)"
    case "$r" in
        *EOF*) echo "${r#*: }" ;;
        *) echo "first at byte $(echo "$r" | sed -n 's/.*byte \([0-9]*\).*/\1/p'), sizes $(stat -c %s "$a")/$(stat -c %s "$b")" ;;
    esac
}

# json_difference A B: the first fields in which two state dumps differ,
# BASE/NEW, and for a list the first index.
json_difference() {
    python3 - "$1" "$2" 2>/dev/null <<'PY' || diff "$1" "$2" | grep -m2 '^[<>]' | tr '\n' ' ' | cut -c1-160
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
def walk(x, y, path, out):
    if isinstance(x, dict) and isinstance(y, dict):
        for k in list(x) + [k for k in y if k not in x]:
            if x.get(k) != y.get(k):
                walk(x.get(k), y.get(k), f"{path}.{k}" if path else k, out)
    elif isinstance(x, list) and isinstance(y, list) and len(x) == len(y):
        i = next(i for i, (p, q) in enumerate(zip(x, y)) if p != q)
        n = sum(p != q for p, q in zip(x, y))
        walk(x[i], y[i], f"{path}[{i}]", out)
        if n > 1:
            out[-1] += f" (+{n - 1} more)"
    else:
        out.append(f"{path} {json.dumps(x)}/{json.dumps(y)}")
out = []
walk(a, b, "", out)
print(", ".join(out[:4]) + (f", {len(out) - 4} more fields" if len(out) > 4 else ""))
PY
}

identical=0 different=0 failed=0
report="$work/report.txt"
while IFS=$'\t' read -r id cart program mode; do
    a="$work/base/$id" b="$work/new/$id"
    diffs=() notes=()
    sa="$(cat "$a/status" 2>/dev/null || echo none)" sb="$(cat "$b/status" 2>/dev/null || echo none)"
    if [ "$sa" = missing ] || [ "$sb" = missing ]; then
        [ "$sa" = missing ] && diffs+=("program missing in BASE")
        [ "$sb" = missing ] && diffs+=("program missing in NEW")
    else
        [ "$sa" = "$sb" ] || diffs+=("exit status $sa/$sb")
        if [ "$mode" = headless ]; then
            n="$(wc -l <"$a/hashes.txt")"
            if ! cmp -s "$a/hashes.txt" "$b/hashes.txt"; then
                diffs+=("frame hashes: $(join -a1 -a2 -e none -o 0,1.2,2.2 \
                    <(sed 's/.*Frame \([0-9]*\) hash: /\1 /' "$a/hashes.txt" | sort -k1,1) \
                    <(sed 's/.*Frame \([0-9]*\) hash: /\1 /' "$b/hashes.txt" | sort -k1,1) |
                    awk '$2 != $3' | sort -n | head -1 | awk '{ printf "frame %s BASE %s NEW %s", $1, $2, $3 }')")
            elif [ "$n" -eq 0 ]; then
                diffs+=("no frame hashes")
            fi
            notes+=("$n frame hashes")
        fi
        for art in state.json:"state JSON" state.sav:savestate; do
            f="${art%%:*}" name="${art#*:}"
            if [ ! -e "$a/$f" ] && [ ! -e "$b/$f" ]; then
                diffs+=("$name missing in both")
            elif cmp -s "$a/$f" "$b/$f"; then
                notes+=("$name $(stat -c %s "$a/$f") bytes")
            else
                if [ "$f" = state.json ] && [ -e "$a/$f" ] && [ -e "$b/$f" ]; then
                    diffs+=("$name: $(json_difference "$a/$f" "$b/$f")")
                else
                    diffs+=("$name: $(first_difference "$a/$f" "$b/$f")")
                fi
            fi
        done
        # The sound trace, when EXACT_ARGS asks for it (--debug-audio-trace).
        f=debug_audio_trace.log
        if [ -e "$a/$f" ] || [ -e "$b/$f" ]; then
            if cmp -s "$a/$f" "$b/$f"; then
                notes+=("sound trace $(wc -l <"$a/$f") lines")
            else
                diffs+=("sound trace: $(diff "$a/$f" "$b/$f" 2>&1 | grep -m1 '^[<>]' | cut -c1-120)")
            fi
        fi
        if [ "$mode" = headless ]; then
            f=debug_audio.raw
            if [ ! -e "$a/$f" ] && [ ! -e "$b/$f" ]; then
                notes+=("no sound capture")
            elif ! cmp -s "$a/$f" "$b/$f"; then
                diffs+=("sound capture: $(first_difference "$a/$f" "$b/$f")")
            else
                notes+=("sound $(( $(stat -c %s "$a/$f") / 4 )) samples")
            fi
        fi
    fi
    what="$(printf '%-9s %-50s %-48s' "$mode" "$cart" "$program")"
    # A run that fails alike on both sides proves nothing.
    if [ ${#diffs[@]} -eq 0 ] && [ "$sa" != 0 ]; then
        failed=$((failed + 1))
        line="FAILED    $what exit status $sa on both sides, see $a/err.txt"
    elif [ ${#diffs[@]} -eq 0 ]; then
        identical=$((identical + 1))
        line="identical $what $(IFS=,; echo "${notes[*]}" | sed 's/,/, /g')"
        [ "${EXACT_KEEP:-0}" = 1 ] || rm -rf "$a" "$b"
    else
        different=$((different + 1))
        line="DIFFERENT $what $(printf '%s; ' "${diffs[@]}")(files: $a, $b)"
    fi
    echo "$line" | tee -a "$report"
done <"$cases"

echo "exactness: BASE $base_name, NEW $new_name: $((identical + different + failed)) comparisons, $identical identical, $different different, $failed failed on both sides ($((SECONDS - start_time)) s in all)"
if [ "$different" -ne 0 ] || [ "$failed" -ne 0 ]; then
    echo "the files of the runs that differed or failed are kept under $work"
    exit 1
fi
[ "${EXACT_KEEP:-0}" = 1 ] && echo "run files kept under $work" || rm -rf "$work"
exit 0

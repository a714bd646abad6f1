#!/usr/bin/env bash
# compare_programs.sh ROM FRAMES PROGRAM_A PROGRAM_B: runs both programs on ROM
# for FRAMES frames headless and passes when their state dumps, frame-hash
# lines and frame dumps are identical.
set -u
rom=$1 frames=$2 a=$3 b=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
half=$((frames / 2))
for side in a b; do
    program=${!side}
    # Each side keeps its battery RAM to itself: beside the programs, the
    # second would load what the first saved.
    mkdir "$dir/$side.saves"
    "$program" --rom "$rom" --headless --limit-frames "$frames" --save-dir "$dir/$side.saves" --dump-state "$dir/$side.json" \
        --dump-frames "$half,$frames" --screenshot-prefix "$dir/$side" >"$dir/$side.out" 2>"$dir/$side.err"
    status=$?
    if [ "$status" -ne 0 ]; then
        tail -5 "$dir/$side.err"
        echo "$program exited with $status"
        exit 1
    fi
    grep -E '^\[AUTO\] Frame [0-9]+ hash: ' "$dir/$side.out" >"$dir/$side.hashes"
done
cmp -s "$dir/a.json" "$dir/b.json" || { diff "$dir/a.json" "$dir/b.json" | head -20; echo "state dumps differ"; exit 1; }
cmp -s "$dir/a.hashes" "$dir/b.hashes" || { diff "$dir/a.hashes" "$dir/b.hashes"; echo "frame hashes differ"; exit 1; }
for f in "$dir"/a*.ppm; do
    [ -e "$f" ] || continue
    g="$dir/b${f#"$dir"/a}"
    cmp -s "$f" "$g" || { echo "frame dumps differ: $(basename "$f")"; exit 1; }
done
echo "identical: $(wc -l <"$dir/a.hashes") frame hashes, state dump $(wc -c <"$dir/a.json") bytes"

#!/usr/bin/env bash
# Sets up, builds and runs a cartridge, then writes a screenshot of its last
# frame. Usage: scripts/run.sh [cartridge.gb] [frames] [-- extra options]
# Without a cartridge the project's demo cartridge is used. With a display it
# plays in a window at real-time speed; without one it runs headless.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rom="${1:-}"
# A cartridge given by path is translated into the program `quorlin`,
# seeded by the entry points that earlier runs of the same image reached
# (kept in build/entries/, one file per image, by its SHA-256).
seeds=""
if [ -n "$rom" ]; then
    [ -f "$rom" ] || { echo "No such cartridge: $rom" >&2; exit 1; }
    mkdir -p "$root/build/entries"
    seeds="$root/build/entries/$(sha256sum <"$rom" | cut -c1-16).entries"
    seed_arg=
    [ -s "$seeds" ] && seed_arg="$seeds"
    bash "$root/scripts/build.sh" -DGB_ROM="$(realpath "$rom")" -DGB_ROM_SEEDS="$seed_arg" >&2
else
    bash "$root/scripts/build.sh" -DGB_ROM= >&2
fi

frames="${2:-600}"
shift $(( $# > 2 ? 2 : $# ))
[ "${1:-}" = "--" ] && shift

exe="$root/build/quorlin"
if [ -z "$rom" ]; then
    # The demo cartridge is built from the project's own source, and
    # translated into its own program, by the build.
    rom="$root/build/demo/quorlin_demo.gb"
    if [ ! -f "$rom" ]; then
        echo "No cartridge given and no demo cartridge in build/demo; pass a path: scripts/run.sh game.gb" >&2
        exit 1
    fi
    exe="$root/build/quorlin-demo"
fi
case "$frames" in ''|*[!0-9]*|0) echo "Frame count must be a positive number: $frames" >&2; exit 1 ;; esac

mode=(--headless)
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && mode=()

out="$root/build/run"
mkdir -p "$out"
echo "Running $rom for $frames frames; screenshot in $out/last_$(printf '%05d' "$frames").ppm" >&2
if [ -z "$seeds" ]; then
    exec "$exe" --rom "$rom" "${mode[@]}" --limit-frames "$frames" \
        --dump-frames "$frames" --screenshot-prefix "$out/last" "$@"
fi
# The run's entry points go through a pipe that keeps each line once, and
# are merged into the seeds afterwards.
trace="$(mktemp -d "$root/build/entries/run.XXXXXX")"
trap 'rm -rf "$trace"' EXIT
mkfifo "$trace/fifo"
awk '!seen[$0]++' "$trace/fifo" >"$trace/new" &
reader=$!
status=0
"$exe" --rom "$rom" "${mode[@]}" --limit-frames "$frames" --dump-frames "$frames" \
    --screenshot-prefix "$out/last" --trace-entries "$trace/fifo" "$@" || status=$?
# A program that never opened the pipe leaves the reader waiting for a
# writer: open and close it once (read-write, so this never blocks).
exec 3<>"$trace/fifo"
exec 3>&-
wait "$reader" || true
touch "$seeds"
sort -u "$seeds" "$trace/new" >"$trace/merged"
cmp -s "$trace/merged" "$seeds" || mv "$trace/merged" "$seeds"
exit "$status"

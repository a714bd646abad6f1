#!/usr/bin/env bash
# Sets up, builds and runs a cartridge.
# Usage: scripts/run.sh [cartridge.gb] [frames] [-- extra options]
# Without a cartridge the project's demo cartridge is used. With a display it
# plays in a window at real-time speed until the player quits (the menu's
# Quit, or closing the window); a frame count ends it after that many frames
# instead. Without a display it runs headless for the frame count (600 by
# default). Whenever a frame count ends the run, the last frame is written as
# a screenshot into build/run.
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

frames="${2:-}"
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

args=(--rom "$rom")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    args+=(--headless)
    frames="${frames:-600}"  # nobody could quit a headless run
fi

shot=""
if [ -n "$frames" ]; then
    case "$frames" in *[!0-9]*|0) echo "Frame count must be a positive number: $frames" >&2; exit 1 ;; esac
    out="$root/build/run"
    mkdir -p "$out"
    shot="$out/last_$(printf '%05d' "$frames").ppm"
    rm -f "$shot"  # only this run's picture may be announced
    args+=(--limit-frames "$frames" --dump-frames "$frames" --screenshot-prefix "$out/last")
    echo "Running $rom for $frames frames" >&2
else
    echo "Playing $rom until you quit (Escape opens the menu: Quit there, or close the window)" >&2
fi

status=0
if [ -z "$seeds" ]; then
    "$exe" "${args[@]}" "$@" || status=$?
else
    # The run's entry points go through a pipe that keeps each line once, and
    # are merged into the seeds afterwards.
    trace="$(mktemp -d "$root/build/entries/run.XXXXXX")"
    trap 'rm -rf "$trace"' EXIT
    mkfifo "$trace/fifo"
    awk '!seen[$0]++' "$trace/fifo" >"$trace/new" &
    reader=$!
    "$exe" "${args[@]}" --trace-entries "$trace/fifo" "$@" || status=$?
    # A program that never opened the pipe leaves the reader waiting for a
    # writer: open and close it once (read-write, so this never blocks).
    exec 3<>"$trace/fifo"
    exec 3>&-
    wait "$reader" || true
    touch "$seeds"
    sort -u "$seeds" "$trace/new" >"$trace/merged"
    cmp -s "$trace/merged" "$seeds" || mv "$trace/merged" "$seeds"
fi
if [ -n "$shot" ] && [ -f "$shot" ]; then
    echo "Screenshot of frame $frames: $shot" >&2
fi
exit "$status"

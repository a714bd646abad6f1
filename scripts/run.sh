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
# A cartridge given by path is translated into the program `quorlin`.
if [ -n "$rom" ]; then
    [ -f "$rom" ] || { echo "No such cartridge: $rom" >&2; exit 1; }
    bash "$root/scripts/build.sh" -DGB_ROM="$(realpath "$rom")" >&2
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
"$exe" "${args[@]}" "$@" || status=$?
if [ -n "$shot" ] && [ -f "$shot" ]; then
    echo "Screenshot of frame $frames: $shot" >&2
fi
exit "$status"

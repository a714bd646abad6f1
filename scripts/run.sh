#!/usr/bin/env bash
# Sets up, builds and runs a cartridge, then writes a screenshot of its last
# frame. Usage: scripts/run.sh [cartridge.gb] [frames] [-- extra options]
# Without a cartridge the project's demo cartridge is used. With a display it
# plays in a window at real-time speed; without one it runs headless.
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
exec "$exe" --rom "$rom" "${mode[@]}" --limit-frames "$frames" \
    --dump-frames "$frames" --screenshot-prefix "$out/last" "$@"

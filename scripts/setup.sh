#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# `setup.sh screenshots` adds what scripts/screenshots.sh uses to take the
# README's pictures of a window (xwd, netpbm's converters, xdotool).
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libsdl2-dev libimgui-dev xvfb xauth binutils pkg-config libx11-dev)
[ "${1:-}" = screenshots ] && packages+=(x11-apps netpbm xdotool)
# `setup.sh bench` adds valgrind for bench/bench.sh --instructions.
[ "${1:-}" = bench ] && packages+=(valgrind)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

#!/usr/bin/env bash
# Configures and builds the project into build/ (extra arguments go to cmake).
# GB_JOBS caps the parallel jobs (default: every processor).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$root/build" -j "${GB_JOBS:-$(nproc)}"

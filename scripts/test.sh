#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The public test cartridges found beside the project are translated too.
bash "$root/scripts/build.sh" -DGB_TRANSLATE_BLARGG=ON
cd "$root/build"
ctest --output-on-failure -j "${GB_JOBS:-$(nproc)}"
# In CI the loaders also meet a short run of mutated input under the address
# and undefined-behaviour sanitizers (a tree of its own, build-fuzz/).
if [ "${CI:-}" = "true" ]; then
    FUZZ_ITERATIONS="${FUZZ_ITERATIONS:-2000}" bash "$root/scripts/fuzz.sh"
fi

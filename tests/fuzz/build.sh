#!/bin/bash
# Builds every fuzz target (tests/fuzz/fuzz_*.cpp) through the build system,
# in a build directory of its own. `make test-fuzz` does this and then runs
# each target briefly on its corpus (tests/fuzz/run_fuzz.py).
# Usage: tests/fuzz/build.sh [output directory]   (default: build-fuzz)
# Run:   build-fuzz/fuzz_NAME -max_total_time=300 SCRATCH_DIR tests/fuzz/corpus_NAME
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
cmake -S "$ROOT" -B "$OUT" -G Ninja -DKELBO_FUZZ=ON -DKELBO_TESTS=OFF
ninja -C "$OUT" -j "${JOBS:-4}"

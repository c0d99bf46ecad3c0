#!/usr/bin/env bash
# Regenerates the bundled example data set examples/simdata with the
# simulator in tools/simgwas. Run from anywhere; the paths written into
# examples/simdata/celltypes.ldcts and commands.sh are relative to the
# repository root, where the example commands run.
set -euo pipefail
"$(dirname "$0")/../scripts/install-deps"
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target simgwas -j"$(nproc)" >/dev/null
rm -rf examples/simdata
"$build"/tools/simgwas/simgwas --out examples/simdata --seed 1 --variants 20000 \
  --chromosomes 3 --baseline-annots 10 --cell-types 6

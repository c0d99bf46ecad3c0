#!/usr/bin/env bash
# Regenerates examples/genes, the gene coordinates and the cell-type gene
# sets of the bundled example (the genes behind examples/simdata's cell
# types) and a genotype panel of its variants, with tools/simgwas/simgenes
# and the options make-simdata.sh uses.
set -euo pipefail
"$(dirname "$0")/../scripts/install-deps"
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target simgenes -j"$(nproc)" >/dev/null
rm -rf examples/genes
"$build"/tools/simgwas/simgenes --out examples/genes --seed 1 --variants 20000 \
  --chromosomes 3 --cell-types 6 --panel-samples 200

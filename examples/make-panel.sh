#!/usr/bin/env bash
# Regenerates examples/panel, a small simulated reference genotype panel
# (200 samples, 3,000 variants on each of chromosomes 1 and 2, LD decaying
# with cM distance) as binary filesets, BGZF VCFs and .annot files, with
# tools/simgwas/simpanel.
set -euo pipefail
"$(dirname "$0")/../scripts/install-deps"
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target simpanel -j"$(nproc)" >/dev/null
rm -rf examples/panel
"$build"/tools/simgwas/simpanel --out examples/panel --seed 1 --samples 200 \
  --chromosomes 2 --variants 3000 --density 1000

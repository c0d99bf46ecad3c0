#!/usr/bin/env bash
# Generates a realistic-size simulated data set (1.2 million variants on 22
# chromosomes, 97 baseline annotations, three traits) into a directory, for
# benchmarks. Nothing it writes is committed.
#
#   bench/gen-data/make-realistic.sh <dir> [simgwas options]
#
# Further options are passed on and override the defaults below, e.g.
# --cell-types 200 for the full cell-type panel, --bgzf --zstd for the
# compressed copies, --seed 7 for another replicate. The data set's
# commands.sh runs both programs on it, and truth.json holds the true values.
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
if [ $# -lt 1 ]; then
  echo "usage: $0 <dir> [simgwas options]" >&2
  exit 1
fi
out=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target simgwas -j"$(nproc)" >/dev/null
mkdir -p "$out"
# gzip level 1: the cell-type LD Scores alone are several GB of text.
"$build"/tools/simgwas/simgwas --out "$out" --seed 1 \
  --variants 1200000 --chromosomes 22 \
  --baseline-annots 97 --continuous-annots 4 \
  --cell-types 10 --enriched-cell-types 2 \
  --traits 3 --h2 0.3,0.2,0.25 --N 50000,40000,60000 \
  --confounding 0,1e-6,0 --gzip-level 1 "$@"
echo "Wrote $out (see $out/commands.sh and $out/truth.json)."

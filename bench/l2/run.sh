#!/usr/bin/env bash
# LD Scores from genotypes (tessar --l2's engine) against floors measured in
# the same run: a simulated panel of 500 samples at whole-genome density
# (3,000 variants per cM, about 6,000 in a 1 cM window) with 97
# annotations; see l2_bench.cc for the floors.
#
#   bench/l2/run.sh [VARIANTS (default 60000)]
#
# Runs on 2 threads and on 1, then twice the variants on 2 threads: the peak
# memory must not grow with the panel's length (it is bounded by the
# window); then, on a processor with AVX-512, the AVX2 kernels that one
# without it runs, on 2 threads. Rates and ratios are taken from CPU time (user + system, all
# threads), which a shared machine disturbs less than wall time; the
# projection for 10 million variants assumes the cores to ourselves.
# BUILD_DIR selects the Release build (default <repo>/build); TMPDIR the
# folder of the simulated panel.
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
variants=${1:-60000}
dir=$(mktemp -d "${TMPDIR:-/tmp}/l2_bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target l2_bench -j"$(nproc)" >/dev/null
bench=$build/bench/l2/l2_bench
"$bench" "$variants" 2 "$dir"
echo
"$bench" "$variants" 1 "$dir"
echo
"$bench" $((2 * variants)) 2 "$dir" | grep -E "^l2 bench|run  |peak memory"
flags=$(grep -m1 '^flags' /proc/cpuinfo)
if [[ $flags == *avx512dq* && $flags == *avx512_vpopcntdq* ]]; then
  echo
  L2_BENCH_KERNELS=avx2 "$bench" "$variants" 2 "$dir" | grep -E "^l2 bench|run  |floor|projection"
fi

#!/usr/bin/env bash
# Generates a realistic-size set of many traits over one reference (1.2
# million variants on 22 chromosomes, one LD Score annotation) into a
# directory, for the many-trait benchmarks (bench/rg_matrix, bench/h2_list).
# Nothing it writes is committed.
#
#   bench/gen-data/make-many-traits.sh <dir> [trait count (default 100)]
#
# The simulator makes at most 64 traits a run, so the traits come from runs
# of 50 with the same seed (hence the same variants and LD Scores) and their
# own heritabilities and sample sizes. <dir>/ld holds the LD Scores of the
# first run, <dir>/traits.list names every trait (path and name).
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
if [ $# -lt 1 ]; then
  echo "usage: $0 <dir> [trait count]" >&2
  exit 1
fi
out=$1
count=${2:-100}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target simgwas -j"$(nproc)" >/dev/null
mkdir -p "$out"
: >"$out/traits.list.tmp"
batch=0
made=0
while [ "$made" -lt "$count" ]; do
  n=$((count - made < 50 ? count - made : 50))
  dir=$out/batch$batch
  if [ ! -f "$dir/truth.json" ]; then
    # Heritabilities from 0.05 to 0.5 and sample sizes from 20000 to
    # 200000, shifted per batch so that no two traits are alike.
    h2=$(/usr/bin/python3 -c "print(','.join('%.3f' % (0.05 + ((t * 7 + $batch * 3) % 19) * 0.025) for t in range($n)))")
    ns=$(/usr/bin/python3 -c "print(','.join(str(20000 + ((t * 11 + $batch * 5) % 37) * 5000) for t in range($n)))")
    "$build"/tools/simgwas/simgwas --out "$dir" --seed 1 \
      --variants 1200000 --chromosomes 22 --baseline-annots 1 --continuous-annots 0 \
      --cell-types 0 --traits "$n" --h2 "$h2" --N "$ns" --gzip-level 1
  fi
  for t in $(seq 1 "$n"); do
    printf '%s\tb%d_t%d\n' "$dir/sumstats/trait$t.sumstats.gz" "$batch" "$t" >>"$out/traits.list.tmp"
  done
  made=$((made + n))
  batch=$((batch + 1))
done
mv "$out/traits.list.tmp" "$out/traits.list"
ln -sfn batch0/ld "$out/ld"
echo "Wrote $count traits to $out (list: $out/traits.list, LD Scores: $out/ld)."

#!/usr/bin/env bash
# Times `tessar --h2` on the realistic-size simulated data set (1.2 million
# variants on 22 chromosomes, gzip) against the floor of decompressing the
# same inputs in the same run, and measures peak memory.
#
#   bench/h2/run.sh [DATA_DIR]
#
# DATA_DIR (default /tmp/varnel-h2-bench) is reused when it already holds a
# data set from bench/gen-data/make-realistic.sh, else generated there
# (without the cell-type files, which no --h2 run reads). Never commit it.
# BUILD_DIR selects the Release build (default <repo>/build); RUNS the
# number of timed runs (default 5).
#
# Two runs:
#   single       one annotation (ld/ref.), free intercept, two-step estimator
#   partitioned  97 baseline annotations with --overlap-annot --frqfile-chr
# Each is compared with `zcat` of every compressed file it reads, to
# /dev/null. Medians are quoted (the machine is shared and noisy); the
# targets are single within 2x of its floor, partitioned within 3x.
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/tmp/varnel-h2-bench}
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}

if [ ! -f "$data/truth.json" ] || [ ! -d "$data/baseline" ]; then
  BUILD_DIR=$build "$root/bench/gen-data/make-realistic.sh" "$data" --cell-types 0
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessar -j"$(nproc)" >/dev/null
tessar=$build/tessar/tessar

work=$(mktemp -d /tmp/h2_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

chroms=$(seq 1 22)
list() {  # list <stem> <suffix>: the 22 per-chromosome files
  for c in $chroms; do printf '%s ' "$1$c$2"; done
}
ss=$data/sumstats/trait1.sumstats.gz
weights=$(list "$data/ld/weights." .l2.ldscore.gz)
single_files="$ss $(list "$data/ld/ref." .l2.ldscore.gz) $weights"
part_files="$ss $(list "$data/baseline/baseline." .l2.ldscore.gz) $weights \
$(list "$data/baseline/baseline." .annot.gz) $(list "$data/frq/ref." .frq.gz)"

single_cmd="$tessar --h2 $ss --ref-ld-chr $data/ld/ref. --w-ld-chr $data/ld/weights. \
--out $work/single"
part_cmd="$tessar --h2 $ss --ref-ld-chr $data/baseline/baseline. \
--w-ld-chr $data/ld/weights. --overlap-annot --frqfile-chr $data/frq/ref. --out $work/part"

bench() {  # bench <name> <files> <command>
  local name=$1 files=$2 cmd=$3
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
    -n "$name floor (zcat)" "zcat $files > /dev/null" \
    -n "$name tessar" "$cmd > /dev/null" >/dev/null
  local rss
  rss=$(/usr/bin/time -v sh -c "$cmd > /dev/null" 2>&1 |
        sed -n 's/.*Maximum resident set size (kbytes): //p')
  local mib
  mib=$(du -cb $files | tail -1 | awk '{printf "%.0f", $1 / 1048576}')
  python3 - "$work/$name.json" "$name" "$rss" "$mib" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
floor, run = r[0], r[1]
def spread(x):
    return f"median {x['median']:.2f}s (min {x['min']:.2f}, max {x['max']:.2f})"
print(f"{sys.argv[2]}: {sys.argv[4]} MiB of gzip input")
print(f"  floor  {spread(floor)}")
print(f"  tessar {spread(run)}")
print(f"  ratio  {run['median'] / floor['median']:.2f}x the floor (medians)")
# CPU time (user + system, means over the runs) is less disturbed by other
# work on a shared machine; tessar's reader threads count in it too.
cpu = lambda x: x["user"] + x["system"]
print(f"  cpu    floor {cpu(floor):.2f}s  tessar {cpu(run):.2f}s  "
      f"ratio {cpu(run) / cpu(floor):.2f}x (means)")
print(f"  peak RSS {int(sys.argv[3]) / 1024:.0f} MiB")
PY
}

echo "data: $data   tessar: $tessar   runs: $runs"
bench single "$single_files" "$single_cmd"
bench partitioned "$part_files" "$part_cmd"

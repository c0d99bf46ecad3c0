#!/usr/bin/env bash
# Times `tessar --h2-cts` over the cell types of the realistic-size data set
# (1.2 million variants on 22 chromosomes, 200 cell types, each an LD Score
# fileset of its own plus the all-genes control) against floors measured in
# the same run, and measures peak memory.
#
#   bench/cts/run.sh [CELL_TYPES (default 200)]
#
# DATA (default /work/data/realistic) is a data set from
# bench/gen-data/make-realistic.sh with --cell-types 200; the run is the one
# `bench/run --modes cts` times (its whole 97-annotation baseline, the first
# CELL_TYPES cell types of its list). BUILD_DIR selects the Release build
# (default <repo>/build).
#
# Floors:
#   decompress  the summary statistics, baseline and weight files and every
#               file of every listed cell type's filesets (the control once
#               per cell type, as the list names it), libdeflate-gunzip
#               and zcat, two at a time (both cores busy)
#   xtx         one pass of the engine's cross-product kernel over the merged
#               variants at the fit's width (cell-type columns + baseline
#               + intercept + response), times the number of cell types
#   distinct    the libdeflate floor over each distinct file once: the run
#               reads the control fileset once and keeps it, so this is the
#               decompression it cannot avoid
# Target: the run within 1.5x of decompress (libdeflate) + xtx. Wall times
# are single runs on a shared machine; CPU times (user + system, all
# threads) are steadier and are quoted beside them. Peak memory is measured
# for 20 cell types and for all of them: it must not grow with their number.
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${DATA:-/work/data/realistic}
build=${BUILD_DIR:-$root/build}
cells=${1:-200}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessar xtx_floor -j"$(nproc)" >/dev/null
tessar=$build/tessar/tessar

base=$data/baseline/baseline.
tmp=$(mktemp -d /tmp/cts_bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
grep -v '^#' "$data/celltypes.ldcts" | head -"$cells" > "$tmp/list.ldcts"
grep -v '^#' "$data/celltypes.ldcts" | head -20 > "$tmp/list20.ldcts"
# Every file the run reads: the summary statistics, the baseline and weight
# filesets, then every file the listed cell types name, in list order.
{
echo "$data/sumstats/trait1.sumstats.gz"
for c in $(seq 1 22); do echo "$base$c.l2.ldscore.gz"; done
for c in $(seq 1 22); do echo "$data/ld/weights.$c.l2.ldscore.gz"; done
while read -r _ sets; do
  for set in ${sets//,/ }; do
    for c in $(seq 1 22); do echo "$set$c.l2.ldscore.gz"; done
  done
done < "$tmp/list.ldcts"
} > "$tmp/files"
sort -u "$tmp/files" > "$tmp/distinct"

timed() {  # timed <name> <command...>: "<name> <wall> <cpu> <peak KiB>"
  local name=$1
  shift
  /usr/bin/time -f "$name %e %U %S %M" -o "$tmp/time" "$@" > /dev/null 2>&1
  awk '{printf "%s %.2f %.2f %d\n", $1, $2, $3 + $4, $5}' "$tmp/time"
}

cts=("$tessar" --h2-cts "$data/sumstats/trait1.sumstats.gz" --ref-ld-chr "$base"
     --w-ld-chr "$data/ld/weights." --out "$tmp/cts" --ref-ld-chr-cts)

{
  timed libdeflate xargs -P2 -n 64 sh -c 'for f; do libdeflate-gunzip -c "$f"; done' _ < "$tmp/files"
  timed distinct xargs -P2 -n 64 sh -c 'for f; do libdeflate-gunzip -c "$f"; done' _ \
    < "$tmp/distinct"
  timed zcat xargs -P2 -n 64 zcat < "$tmp/files"
  timed tessar20 "${cts[@]}" "$tmp/list20.ldcts"
  timed tessar "${cts[@]}" "$tmp/list.ldcts"
} > "$tmp/results"
rows=$(sed -n 's/.*(\([0-9]*\) remain)\.$/\1/p' "$tmp/cts.log")
annots=$(sed -n 's/.* in \([0-9]*\) annotations\.$/\1/p' "$tmp/cts.log")
width=$(( 2 + annots + 2 ))  # cell type + control, baseline, intercept, response
"$build/bench/cts/xtx_floor" "$rows" "$width" 5 > "$tmp/xtx"
gz_mib=$(xargs du -cb < "$tmp/files" | awk '$2 == "total" {s += $1} END {printf "%.0f", s / 1048576}')

python3 - "$tmp/results" "$tmp/xtx" "$cells" "$gz_mib" <<'PY'
import re, sys
res = {l.split()[0]: [float(x) for x in l.split()[1:]] for l in open(sys.argv[1])}
xtx = re.search(r"width (\d+): wall ([\d.]+) s, cpu ([\d.]+) s", open(sys.argv[2]).read())
cells = int(sys.argv[3])
width, xw, xc = int(xtx.group(1)), float(xtx.group(2)), float(xtx.group(3))
print(f"{cells} cell types, {sys.argv[4]} MiB of gzip input; wall s / cpu s")
for k in ("libdeflate", "distinct", "zcat"):
    print(f"  decompress floor ({k:10s}) {res[k][0]:8.2f} {res[k][1]:8.2f}")
print(f"  xtx floor (width {width}) x {cells}  {cells * xw:8.2f} {cells * xc:8.2f}"
      f"   (one pass {xw:.3f} / {xc:.3f})")
for k in ("libdeflate", "distinct", "zcat"):
    fw, fc = res[k][0] + cells * xw, res[k][1] + cells * xc
    print(f"  tessar / ({k} + xtx):  wall {res['tessar'][0]:.2f} / {fw:.2f} = "
          f"{res['tessar'][0] / fw:.2f}x   cpu {res['tessar'][1]:.2f} / {fc:.2f} = "
          f"{res['tessar'][1] / fc:.2f}x")
print(f"  peak RSS: {res['tessar20'][2] / 1024:.0f} MiB with 20 cell types, "
      f"{res['tessar'][2] / 1024:.0f} MiB with {cells}")
PY

#!/usr/bin/env bash
# Times `tessar --rg` with one trait against 1 and against 20 others on the
# realistic-size simulated data set (1.2 million variants, gzip), and puts
# the time each extra trait costs beside the floor of decompressing one
# trait file, measured in the same run.
#
#   bench/rg/run.sh [DATA_DIR]
#
# DATA_DIR (default /work/data/realistic) must hold a data set from
# bench/gen-data/make-realistic.sh (it has three traits); it is generated
# there, without cell types, when missing. The 20 others are trait2 and
# trait3 listed in turn, each read afresh, as --rg reads every file of its
# list. BUILD_DIR selects the Release build (default <repo>/build); RUNS the
# number of timed runs (default 7).
#
# Per extra trait: (time of the 20-trait run - time of the 1-trait run) / 19,
# so the LD Scores, the first trait and its join, which both runs do once,
# drop out. Floors: `zcat` and `libdeflate-gunzip -c` of trait2's file to
# /dev/null. Wall-clock medians are quoted (the machine is shared and noisy),
# CPU time (user + system, means) beside them. Target: within 1.5x of the
# floor per extra trait.
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/data/realistic}
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-7}

if [ ! -f "$data/truth.json" ]; then
  BUILD_DIR=$build "$root/bench/gen-data/make-realistic.sh" "$data" --cell-types 0
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessar -j"$(nproc)" >/dev/null
tessar=$build/tessar/tessar

work=$(mktemp -d /tmp/rg_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

ss=$data/sumstats
others=""
for i in $(seq 1 20); do others="$others,$ss/trait$((2 + (i + 1) % 2)).sumstats.gz"; done
ld="--ref-ld-chr $data/ld/ref. --w-ld-chr $data/ld/weights."
one_cmd="$tessar --rg $ss/trait1.sumstats.gz,$ss/trait2.sumstats.gz $ld --out $work/one"
twenty_cmd="$tessar --rg $ss/trait1.sumstats.gz$others $ld --out $work/twenty"

echo "data: $data   tessar: $tessar   runs: $runs"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/rg.json" \
  -n "zcat trait2" "zcat $ss/trait2.sumstats.gz > /dev/null" \
  -n "libdeflate-gunzip trait2" "libdeflate-gunzip -c $ss/trait2.sumstats.gz > /dev/null" \
  -n "rg 1 pair" "$one_cmd > /dev/null" \
  -n "rg 20 pairs" "$twenty_cmd > /dev/null" >/dev/null
rss=$(/usr/bin/time -v sh -c "$twenty_cmd > /dev/null" 2>&1 |
      sed -n 's/.*Maximum resident set size (kbytes): //p')
python3 - "$work/rg.json" "$rss" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cpu = lambda x: x["user"] + x["system"]
zc, ld, one, twenty = (r[k] for k in ("zcat trait2", "libdeflate-gunzip trait2",
                                      "rg 1 pair", "rg 20 pairs"))
for name, x in (("zcat trait2", zc), ("libdeflate-gunzip", ld), ("rg 1 pair", one),
                ("rg 20 pairs", twenty)):
    print(f"  {name:18s} wall median {x['median']:.3f}s (min {x['min']:.3f}, "
          f"max {x['max']:.3f})  cpu {cpu(x):.3f}s")
wall = (twenty["median"] - one["median"]) / 19
cpus = (cpu(twenty) - cpu(one)) / 19
print(f"per extra trait: wall {wall:.3f}s = {wall / zc['median']:.2f}x zcat, "
      f"{wall / ld['median']:.2f}x libdeflate-gunzip (medians)")
print(f"                 cpu  {cpus:.3f}s = {cpus / cpu(zc):.2f}x zcat, "
      f"{cpus / cpu(ld):.2f}x libdeflate-gunzip (means)")
print(f"peak RSS of the 20-pair run: {int(sys.argv[2]) / 1024:.0f} MiB")
PY

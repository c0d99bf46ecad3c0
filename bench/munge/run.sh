#!/usr/bin/env bash
# Times `tessar --munge` of a raw GWAS file of 10 million rows (gzip)
# against the floors of decompressing the same file in the same run, and
# measures peak memory.
#
#   bench/munge/run.sh [RAW_FILE]
#
# RAW_FILE (default /work/data/tessar-munge/raw10m.txt.gz) is generated when
# missing with the simulator: 10 million variants on 22 chromosomes, one
# trait (BETA, SE, P, N, FRQ, INFO and the messy rows munging removes), about
# 10.05 million rows, 720 MB of text, 225 MB of gzip. Never commit it.
# BUILD_DIR selects the Release build (default <repo>/build); RUNS the
# number of timed runs (default 5).
#
# Floors, run alternately with tessar by hyperfine so that load from other
# work on the machine falls on all three alike:
#   zcat        zcat of the file to /dev/null
#   libdeflate  libdeflate-gunzip -c of the file to /dev/null (the physical
#               floor of gzip decoding)
# Medians are quoted (the machine is shared and noisy), with CPU time (user
# + system, tessar's reader thread included) beside wall time. The target
# is tessar's wall time within 2.5x of the physical floor (libdeflate), and
# peak memory within 1.2x of the rows' columns that the run must hold.
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
root=$(cd "$(dirname "$0")/../.." && pwd)
raw=${1:-/work/data/tessar-munge/raw10m.txt.gz}
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessar simgwas -j"$(nproc)" >/dev/null
tessar=$build/tessar/tessar

if [ ! -f "$raw" ]; then
  gen=$(dirname "$raw")/sim10m
  nice "$build"/tools/simgwas/simgwas --out "$gen" --variants 10000000 \
    --chromosomes 22 --baseline-annots 2 --continuous-annots 0 --cell-types 0 \
    --enriched-cell-types 0 --traits 1 --h2 0.5 --N 100000 >/dev/null
  ln -sf "$gen/raw/trait1.txt.gz" "$raw"
fi

work=$(mktemp -d /tmp/munge_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmd="$tessar --munge $raw --out $work/munged"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/munge.json" \
  -n "zcat" "zcat $raw > /dev/null" \
  -n "libdeflate" "libdeflate-gunzip -c $raw > /dev/null" \
  -n "tessar" "$cmd > /dev/null" >/dev/null
rss=$(/usr/bin/time -v sh -c "$cmd > /dev/null" 2>&1 |
      sed -n 's/.*Maximum resident set size (kbytes): //p')
rows=$(sed -n 's/^Read \([0-9]*\) variants from .*/\1/p' "$work/munged.log")
python3 - "$work/munge.json" "$rss" "$rows" "$(du -bL "$raw" | cut -f1)" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cpu = lambda x: x["user"] + x["system"]
print(f"input: {int(sys.argv[3]):,} rows, {int(sys.argv[4]) / 1048576:.0f} MiB of gzip")
for name in ("zcat", "libdeflate", "tessar"):
    x = r[name]
    print(f"  {name:10s} wall median {x['median']:.2f}s (min {x['min']:.2f}, "
          f"max {x['max']:.2f})  cpu {cpu(x):.2f}s (mean)")
t = r["tessar"]
for name in ("zcat", "libdeflate"):
    f = r[name]
    print(f"  tessar / {name:10s} wall {t['median'] / f['median']:.2f}x  "
          f"cpu {cpu(t) / cpu(f):.2f}x")
print(f"  peak RSS {int(sys.argv[2]) / 1024:.0f} MiB")
PY

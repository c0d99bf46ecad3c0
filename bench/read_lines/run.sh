#!/usr/bin/env bash
# Times reading every line of a ~500 MB summary-statistics-like table
# through the line reader (bench/read_lines) in each encoding, against the
# floor of the same run: cat, zcat, zstd -dc and bgzip -dc to /dev/null.
# Prints medians and ratios. Nothing is committed: the data live in WORK_DIR.
#
# Usage: bench/read_lines/run.sh [BUILD_DIR] [WORK_DIR] [MB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
work=${2:-/tmp/read_lines_bench}
mb=${3:-500}
reader=$build/bench/read_lines/read_lines
runs=${RUNS:-7}

if [ ! -x "$reader" ]; then
  cmake --build "$build" --target read_lines -j"$(nproc)" >/dev/null
fi
mkdir -p "$work"
plain=$work/table.txt

if [ ! -s "$plain" ] || [ "$(stat -c %s "$plain")" -lt $((mb * 1000000)) ]; then
  echo "generating ${mb} MB table in $plain" >&2
  # SNP A1 A2 N Z P BETA SE, like a munged summary-statistics file.
  awk -v target=$((mb * 1000000)) 'BEGIN {
    srand(7); split("A C G T", al, " ");
    print "SNP\tA1\tA2\tN\tZ\tP\tBETA\tSE";
    bytes = 0;
    while (bytes < target) {
      ia = int(rand() * 4); a = al[ia + 1]; b = al[(ia + 1 + int(rand() * 3)) % 4 + 1];
      z = (rand() + rand() + rand() - 1.5) * 2.8;
      line = sprintf("rs%d\t%s\t%s\t%d\t%.4f\t%.5g\t%.5f\t%.5f",
                     int(rand() * 200000000), a, b, 150000 + int(rand() * 50000),
                     z, rand(), z * 0.004, 0.004 + rand() * 0.001);
      print line; bytes += length(line) + 1;
    }
  }' > "$plain"
  rm -f "$plain".gz "$plain".bgz "$plain".zst
fi
[ -s "$plain.gz" ] || gzip -6 -c "$plain" > "$plain.gz"
[ -s "$plain.bgz" ] || bgzip -@2 -c "$plain" > "$plain.bgz"
[ -s "$plain.zst" ] || zstd -q -3 -c "$plain" > "$plain.zst"

json=$work/hyperfine.json
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json" \
  -n floor-plain "cat $plain" \
  -n ours-plain "$reader $plain" \
  -n floor-gzip "zcat $plain.gz" \
  -n ours-gzip "$reader $plain.gz" \
  -n floor-bgzf "bgzip -dc $plain.bgz" \
  -n ours-bgzf "$reader $plain.bgz" \
  -n floor-zstd "zstd -q -dc $plain.zst" \
  -n ours-zstd "$reader $plain.zst" >&2

python3 - "$json" <<'PY'
import json, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
med = {k: v["median"] for k, v in res.items()}
print("%-6s %12s %12s %8s %s" % ("kind", "floor (s)", "ours (s)", "ratio", "target"))
targets = {"plain": "<= 1.3 x cat", "gzip": "<= 1.2 x zcat",
           "bgzf": "(see below)", "zstd": "<= 1.3 x zstd -dc"}
for kind in ("plain", "gzip", "bgzf", "zstd"):
    f, o = med["floor-" + kind], med["ours-" + kind]
    print("%-6s %12.3f %12.3f %8.2f %s" % (kind, f, o, o / f, targets[kind]))
print("bgzf speed-up over the gzip path: %.2f x (target >= 1.6)"
      % (med["ours-gzip"] / med["ours-bgzf"]))
PY

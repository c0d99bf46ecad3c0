#!/usr/bin/env bash
# Times reading every line of a ~500 MB summary-statistics-like table
# through the line reader (bench/read_lines) in each encoding, against the
# floor of the same run: cat, zcat, zstd -dc and bgzip -dc to /dev/null.
# Prints medians and ratios. Nothing is committed: the data live in WORK_DIR.
#
# Usage: bench/read_lines/run.sh [BUILD_DIR] [WORK_DIR] [MB]
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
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

echo "== hyperfine medians (each command's runs back to back) =="
python3 - "$json" <<'PY'
import json, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
med = {k: v["median"] for k, v in res.items()}
cpu = {k: v["user"] + v["system"] for k, v in res.items()}
print("%-6s %10s %10s %7s %10s" % ("kind", "floor (s)", "ours (s)", "ratio", "cpu ratio"))
for kind in ("plain", "gzip", "bgzf", "zstd"):
    f, o = med["floor-" + kind], med["ours-" + kind]
    print("%-6s %10.3f %10.3f %7.2f %10.2f" % (kind, f, o, o / f,
          cpu["ours-" + kind] / cpu["floor-" + kind]))
print("bgzf speed-up over the gzip path: %.2f x"
      % (med["ours-gzip"] / med["ours-bgzf"]))
PY

# On a shared machine the load drifts between hyperfine's blocks of runs, so
# also time floor and reader in alternating pairs and take the median of the
# per-pair ratios.
echo "== paired runs (floor and reader alternately, ${PAIRS:-9} rounds) =="
python3 - "$reader" "$plain" "${PAIRS:-9}" <<'PY'
import os, resource, statistics, subprocess, sys, time
reader, plain, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
cmds = {
    "plain": (["cat", plain], [reader, plain]),
    "gzip": (["zcat", plain + ".gz"], [reader, plain + ".gz"]),
    "bgzf": (["bgzip", "-dc", plain + ".bgz"], [reader, plain + ".bgz"]),
    "zstd": (["zstd", "-q", "-dc", plain + ".zst"], [reader, plain + ".zst"]),
}
def run(cmd):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    t = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return t, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
wall = {k: ([], []) for k in cmds}
cpu = {k: ([], []) for k in cmds}
for r in range(rounds):
    for kind, (floor, ours) in cmds.items():
        order = ((0, floor), (1, ours)) if r % 2 == 0 else ((1, ours), (0, floor))
        for idx, cmd in order:
            t, c = run(cmd)
            wall[kind][idx].append(t)
            cpu[kind][idx].append(c)
med = statistics.median
print("%-6s %10s %10s %12s %10s" % ("kind", "floor (s)", "ours (s)", "pair ratio", "cpu ratio"))
for kind in cmds:
    f, o = wall[kind]
    pair = med([b / a for a, b in zip(f, o)])
    cr = med(cpu[kind][1]) / med(cpu[kind][0])
    print("%-6s %10.3f %10.3f %12.2f %10.2f" % (kind, med(f), med(o), pair, cr))
g, b = wall["gzip"][1], wall["bgzf"][1]
print("bgzf speed-up over the gzip path: %.2f x (median of per-round ratios)"
      % med([x / y for x, y in zip(g, b)]))
print("targets: plain, zstd <= 1.3; gzip <= 1.2; bgzf speed-up >= 1.6")
PY

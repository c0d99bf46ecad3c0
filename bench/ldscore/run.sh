#!/bin/sh
# Reading 22 per-chromosome gzip LD Score files (about 1.2 million variants)
# with one L2 column and with 100 columns, against zcat of the same files in
# the same run (hyperfine medians; the machine is shared, so the CPU time of
# both, user + system, is printed as well), plus the peak resident memory of
# each read.
#   bench/ldscore/run.sh BUILD_DIR [ROWS]
set -eu
"$(dirname "$0")/../../scripts/install-deps"
build=${1:?build directory}
rows=${2:-1200000}
bin=$build/bench/ldscore/ldscore_bench
work=$(mktemp -d /tmp/ldscore_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
for cols in 1 100; do
  mkdir -p "$work/c$cols"
  "$bin" --gen "$work/c$cols" "$cols" "$rows"
  files=$(ls "$work/c$cols"/ld*.l2.ldscore.gz | tr '\n' ' ')
  "$bin" "$work/c$cols/ld" 1
  hyperfine -N --warmup 1 --runs "${RUNS:-7}" --export-json "$work/c$cols.json" \
    -n "zcat" "sh -c 'zcat $files > /dev/null'" \
    -n "read" "$bin $work/c$cols/ld 1" >/dev/null
  python3 - "$work/c$cols.json" "$cols" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
floor, lib = r[0]["median"], r[1]["median"]
cpu = [x["user"] + x["system"] for x in r]
print(f"{sys.argv[2]} column(s): zcat {floor:.3f}s  read {lib:.3f}s  ratio {lib/floor:.2f}"
      f"  (cpu {cpu[0]:.3f}s / {cpu[1]:.3f}s, ratio {cpu[1]/cpu[0]:.2f})")
PY
  /usr/bin/time -v "$bin" "$work/c$cols/ld" 1 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): /  peak RSS (KiB): /p'
  du -sb "$work/c$cols" | awk '{printf "  compressed size: %.1f MiB\n", $1 / 1048576}'
done

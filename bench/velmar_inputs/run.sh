#!/bin/sh
# Reading and merging velmar's three-trait inputs (gzip) from the realistic
# simulated set, against the floor of decompressing the same files in the
# same run (zcat, and libdeflate-gunzip with both cores busy), as hyperfine
# medians with the CPU time of each; then the peak resident memory of the
# read against the size of the merged set it produces. The --zn route is
# timed the same way.
#   bench/velmar_inputs/run.sh BUILD_DIR [DATA_DIR]
set -eu
"$(dirname "$0")/../../scripts/install-deps"
build=${1:?build directory}
data=${2:-/work/data/realistic}/multi
bin=$build/bench/velmar_inputs/velmar_inputs_bench
work=$(mktemp -d /tmp/velmar_inputs_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
traits="$data/trait1.txt.gz $data/trait2.txt.gz $data/trait3.txt.gz"
list=$(echo $traits | tr ' ' ',')
run() {  # run <name> <files> <bench arguments>
  name=$1 files=$2
  shift 2
  # The physical floor keeps both cores busy: two files decompress at once.
  printf '#!/bin/sh\nprintf "%%s\\n" %s | xargs -P2 -n1 libdeflate-gunzip -c >/dev/null\n' \
    "$files" > "$work/floor.sh"
  chmod +x "$work/floor.sh"
  hyperfine -N --warmup 1 --runs "${RUNS:-7}" --export-json "$work/$name.json" \
    -n "zcat" "sh -c 'zcat $files > /dev/null'" \
    -n "libdeflate" "$work/floor.sh" \
    -n "read" "$bin $*" >/dev/null
  python3 - "$work/$name.json" "$name" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
zc, ld, rd = (x["median"] for x in r)
cpu = [x["user"] + x["system"] for x in r]
print(f"{sys.argv[2]}: zcat {zc:.3f}s  libdeflate {ld:.3f}s  read {rd:.3f}s  "
      f"ratio {rd/zc:.2f}x zcat, {rd/ld:.2f}x libdeflate  "
      f"(cpu {cpu[0]:.3f}s / {cpu[1]:.3f}s / {cpu[2]:.3f}s)")
PY
  "$bin" "$@" | tail -1
  /usr/bin/time -v "$bin" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): /  peak RSS (KiB): /p'
}
run sumstats "$traits" --sumstats "$list"
run zn "$data/zn.txt.gz" --zn "$data/zn.txt.gz" --threads 2

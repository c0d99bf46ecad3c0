#!/bin/sh
# Raw decompression against the system tools on the same input, with
# hyperfine (medians are what to quote: the machine is shared).
#   bench/decompress/run.sh BUILD_DIR [MIB]
# Prints one hyperfine table per format and the library/tool ratios.
set -eu
"$(dirname "$0")/../../scripts/install-deps"
build=${1:?build directory}
mib=${2:-256}
bin=$build/bench/decompress/decompress_raw
work=$(mktemp -d /tmp/decompress_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin" --gen "$mib" > "$work/data.txt"
gzip -6 -c "$work/data.txt" > "$work/data.gz"
zstd -q -3 -c "$work/data.txt" > "$work/data.zst"
bgzip -@ 2 -c "$work/data.txt" > "$work/data.bgz"
bzip2 -9 -c "$work/data.txt" > "$work/data.bz2"
run() {
  hyperfine -N --warmup 1 --runs "${RUNS:-7}" --export-json "$work/$1.json" \
    -n "$1 floor" "$2" -n "$1 library" "$3" >/dev/null
  python3 - "$work/$1.json" "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
floor, lib = r[0]["median"], r[1]["median"]
print(f"{sys.argv[2]}: floor {floor:.3f}s  library {lib:.3f}s  ratio {lib/floor:.2f}")
PY
}
run gzip "sh -c 'zcat $work/data.gz > /dev/null'" "sh -c '$bin $work/data.gz > /dev/null'"
run zstd "sh -c 'zstd -dc $work/data.zst > /dev/null'" "sh -c '$bin $work/data.zst > /dev/null'"
run bzip2 "sh -c 'bzip2 -dc $work/data.bz2 > /dev/null'" "sh -c '$bin $work/data.bz2 > /dev/null'"
run bgzf "sh -c 'bgzip -@ 2 -dc $work/data.bgz > /dev/null'" "sh -c '$bin $work/data.bgz > /dev/null'"
run bgzf-vs-gzip "sh -c '$bin $work/data.gz > /dev/null'" "sh -c '$bin $work/data.bgz > /dev/null'"

#!/usr/bin/env bash
# Times `tessar --h2-list` over 100 simulated traits against one reference
# (1.2 million variants, one annotation): the time per trait against reading
# its file with zcat, and against 100 separate --h2 runs.
#
#   bench/h2_list/run.sh [DATA_DIR]
#
# DATA_DIR (default /work/data/many_traits) as for bench/rg_matrix (made by
# bench/gen-data/make-many-traits.sh when missing). BUILD_DIR selects the
# Release build (default <repo>/build); TRAITS the trait count (default 100);
# SEPARATE how many of the traits get a separate --h2 run (default all of
# them; the time per separate run is scaled to TRAITS).
#
# Per trait: (time of the list of TRAITS - time of a list of one) /
# (TRAITS - 1), so reading the LD Scores drops out. Floor: zcat of every
# trait file to /dev/null, divided by TRAITS. Target: within 1.5x of the
# floor per trait.
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/data/many_traits}
build=${BUILD_DIR:-$root/build}
traits=${TRAITS:-100}
separate_ct=${SEPARATE:-$traits}

if [ ! -f "$data/traits.list" ] || [ "$(wc -l <"$data/traits.list")" -lt "$traits" ]; then
  BUILD_DIR=$build "$root/bench/gen-data/make-many-traits.sh" "$data" "$traits"
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessar -j"$(nproc)" >/dev/null
tessar=$build/tessar/tessar

work=$(mktemp -d /tmp/h2_list_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
head -n "$traits" "$data/traits.list" >"$work/list"
head -n 1 "$data/traits.list" >"$work/one"
ld="--ref-ld-chr $data/ld/ref. --w-ld-chr $data/ld/weights."

timed() {  # timed <name> <command>: wall, user, system (s) and peak RSS (KiB)
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" sh -c "$*" >/dev/null
  cat "$work/$name.time"
}
echo "data: $data   traits: $traits   tessar: $tessar"
cut -f1 "$work/list" >"$work/paths"
zc=$(timed zcat "while read -r p; do zcat \"\$p\" >/dev/null; done <$work/paths")
one=$(timed one "$tessar --h2-list $work/one $ld --out $work/one")
many=$(timed many "$tessar --h2-list $work/list $ld --out $work/many")
head -n "$separate_ct" "$work/paths" >"$work/separate_paths"
separate=$(timed separate "k=0; while read -r p; do k=\$((k + 1)); $tessar --h2 \"\$p\" $ld --out $work/sep\$k; done <$work/separate_paths")
/usr/bin/python3 - "$traits" "$separate_ct" $zc $one $many $separate <<'PY'
import sys
n, ns = int(sys.argv[1]), int(sys.argv[2])
v = list(map(float, sys.argv[3:]))
zc, one, many, sep = (v[i:i + 4] for i in range(0, 16, 4))
sep = [x * n / ns for x in sep[:3]] + sep[3:]  # scaled to n runs
cpu = lambda x: x[1] + x[2]
per = (many[0] - one[0]) / (n - 1)
per_cpu = (cpu(many) - cpu(one)) / (n - 1)
print(f"zcat of {n} files: wall {zc[0]:.1f} s, cpu {cpu(zc):.1f} s")
print(f"--h2-list of 1: wall {one[0]:.1f} s; of {n}: wall {many[0]:.1f} s, cpu {cpu(many):.1f} s, "
      f"peak RSS {many[3] / 1024:.0f} MiB")
print(f"{n} separate --h2 runs ({ns} timed, scaled): wall {sep[0]:.1f} s, cpu {cpu(sep):.1f} s")
print(f"per trait: wall {per:.3f} s = {per / (zc[0] / n):.2f}x zcat of its file "
      f"(target 1.5x); cpu {per_cpu:.3f} s = {per_cpu / (cpu(zc) / n):.2f}x; "
      f"separate runs {sep[0] / n:.3f} s wall, {cpu(sep) / n:.3f} s cpu per trait "
      f"({cpu(sep) / cpu(many):.1f}x the list's cpu)")
PY

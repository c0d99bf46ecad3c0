#!/usr/bin/env bash
# Times `tessar --rg-all` over 100 simulated traits at realistic size (1.2
# million variants, 4,950 pairs): wall and CPU time, peak memory, and the
# CPU time per pair against the floor of one pair's three fits
# (rg_fit_bench, 1.2 million rows), measured in the same run. States the
# projection for 1,000 traits.
#
#   bench/rg_matrix/run.sh [DATA_DIR]
#
# DATA_DIR (default /work/data/many_traits) must hold a set from
# bench/gen-data/make-many-traits.sh with at least 100 traits; it is made
# there when missing. BUILD_DIR selects the Release build (default
# <repo>/build); TRAITS the trait count (default 100).
#
# Per pair: the run is repeated with --rg-tile 1-1,1-<TRAITS> (the first
# trait against the others: every trait read, TRAITS - 1 pairs), and
# (CPU of the whole run - CPU of that run) / (pairs - (TRAITS - 1)), so the
# LD Scores, the reading of every trait and the traits' own fits drop out.
# Targets: 100 traits within 3 minutes of wall time on a 2-core machine,
# CPU per pair within 1.2x of the floor.
set -euo pipefail
"$(dirname "$0")/../../scripts/install-deps"
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${1:-/work/data/many_traits}
build=${BUILD_DIR:-$root/build}
traits=${TRAITS:-100}

if [ ! -f "$data/traits.list" ] || [ "$(wc -l <"$data/traits.list")" -lt "$traits" ]; then
  BUILD_DIR=$build "$root/bench/gen-data/make-many-traits.sh" "$data" "$traits"
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessar rg_fit_bench -j"$(nproc)" >/dev/null
tessar=$build/tessar/tessar

work=$(mktemp -d /tmp/rg_matrix_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
head -n "$traits" "$data/traits.list" >"$work/list"
ld="--ref-ld-chr $data/ld/ref. --w-ld-chr $data/ld/weights."

timed() {  # timed <name> <args...>: wall, user, system (s) and peak RSS (KiB)
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$@" >/dev/null
  cat "$work/$name.time"
}
echo "data: $data   traits: $traits   tessar: $tessar"
floor=$("$build/bench/rg/rg_fit_bench" 7 | sed -n 's/^  pair *\([0-9.]*\) s$/\1/p')
all=$(timed all "$tessar" --rg-all --rg-list "$work/list" $ld --out "$work/all")
row=$(timed row "$tessar" --rg-tile "1-1,1-$traits" --rg-list "$work/list" $ld --out "$work/row")
held=$(sed -n 's/.*traits held in \([0-9.]*\) MiB (\([0-9.]*\) MiB per 100 traits).*/\2/p' "$work/all.log")
/usr/bin/python3 - "$traits" "$floor" "$held" $all $row <<'PY'
import sys
n, floor, held = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
aw, au, asy, arss, rw, ru, rsy, rrss = map(float, sys.argv[4:12])
pairs = n * (n - 1) // 2
acpu, rcpu = au + asy, ru + rsy
per_pair_cpu = (acpu - rcpu) / (pairs - (n - 1))
per_pair_wall = (aw - rw) / (pairs - (n - 1))
print(f"--rg-all, {n} traits, {pairs} pairs: wall {aw:.1f} s, cpu {acpu:.1f} s, "
      f"peak RSS {arss / 1024:.0f} MiB")
print(f"--rg-tile 1-1,1-{n} ({n - 1} pairs, every trait read): wall {rw:.1f} s, "
      f"cpu {rcpu:.1f} s, peak RSS {rrss / 1024:.0f} MiB")
print(f"per pair: cpu {per_pair_cpu * 1000:.1f} ms, wall {per_pair_wall * 1000:.1f} ms; "
      f"floor (rg_fit_bench, three fits of one pair): cpu {floor * 1000:.1f} ms; "
      f"ratio {per_pair_cpu / floor:.2f}x (target 1.2x)")
print(f"traits held: {held:.1f} MiB per 100 traits")
# 1,000 traits: ten times the reading (and the traits' own fits), a hundred
# times the pairs, ten times the traits held.
pairs_1000 = 1000 * 999 // 2
proj_wall = rw * 1000 / n + per_pair_wall * pairs_1000
proj_cpu = rcpu * 1000 / n + per_pair_cpu * pairs_1000
print(f"projection for 1000 traits ({pairs_1000} pairs): wall {proj_wall / 60:.0f} min at "
      f"this run's pace, cpu {proj_cpu / 3600:.1f} h (about {proj_cpu / 7200:.1f} h on two "
      f"free cores), traits held {held * 10 / 1024:.1f} GiB")
PY

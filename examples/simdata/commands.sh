#!/bin/sh
# Runs both programs on this simulated data set; truth.json holds
# the true values. TESSAR, VELMAR and OUT may be set in the environment.
set -e
TESSAR=${TESSAR:-tessar}
VELMAR=${VELMAR:-velmar}
OUT=${OUT:-simgwas-out}
mkdir -p "$OUT"
"$TESSAR" --munge examples/simdata/raw/trait1.txt.gz --out "$OUT"/trait1
"$TESSAR" --munge examples/simdata/raw/trait2.txt.gz --out "$OUT"/trait2
"$TESSAR" --munge examples/simdata/raw/trait3.txt.gz --N 2500 --out "$OUT"/trait3
"$TESSAR" --h2 examples/simdata/sumstats/trait1.sumstats.gz --ref-ld-chr examples/simdata/ld/ref. --w-ld-chr examples/simdata/ld/weights. --out "$OUT"/h2
"$TESSAR" --h2 examples/simdata/sumstats/trait1.sumstats.gz --ref-ld-chr examples/simdata/baseline/baseline. --w-ld-chr examples/simdata/ld/weights. --overlap-annot --frqfile-chr examples/simdata/frq/ref. --out "$OUT"/baseline
"$TESSAR" --rg examples/simdata/sumstats/trait1.sumstats.gz,examples/simdata/sumstats/trait2.sumstats.gz,examples/simdata/sumstats/trait3.sumstats.gz --ref-ld-chr examples/simdata/ld/ref. --w-ld-chr examples/simdata/ld/weights. --out "$OUT"/rg
"$TESSAR" --h2-cts examples/simdata/sumstats/trait1.sumstats.gz --ref-ld-chr examples/simdata/baseline/baseline. --w-ld-chr examples/simdata/ld/weights. --ref-ld-chr-cts examples/simdata/celltypes.ldcts --out "$OUT"/cts
"$VELMAR" --sumstats examples/simdata/multi/trait1.txt.gz,examples/simdata/multi/trait2.txt.gz,examples/simdata/multi/trait3.txt.gz --ldscore examples/simdata/multi/ldscores.txt.gz --out "$OUT"/multi

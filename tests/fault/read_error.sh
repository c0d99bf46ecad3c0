#!/usr/bin/env bash
# Read errors and cut compressed files in the middle of every reader's input:
#   read_error.sh <tessar> <velmar> <fail_read.so> <source dir>
#                 [tessar | velmar] [case name regex]
# Each row of the table below names a reader, the command that reaches it
# and the input it reads. That input is written plain, gzip, BGZF, zstd and
# bzip2 (the kinds the row lists), and the command runs three ways:
#   ok   the input intact (the fault library loaded, its budget beyond the
#        file): the run succeeds, so the faults below are what fail it;
#   eio  the fault library fails the read halfway through the file's bytes;
#   cut  the compressed file ends halfway (compressed kinds only).
# A faulty run must end with exactly "Error: Failed to read <path>.\n" on
# standard error, status 1 and no result file (a tessar log is no result).
set -u
tessar=$(realpath "$1") velmar=$(realpath "$2") shim=$(realpath "$3") src=$(realpath "$4")
program=${5:-} only=${6:-.}
sim=examples/simdata
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The example data and panels as symlinks, plus the inputs they lack: a
# --merge-alleles list, a Sigma for the three traits, a BED file of regions,
# an --rg-list of two traits and a GWAS VCF.
base=$work/base
mkdir -p "$base/examples" "$base/$sim/extra"
cp -rs "$src/$sim" "$src/examples/panel" "$src/examples/genes" "$base/examples/"
zcat "$src/$sim/sumstats/trait1.sumstats.gz" | cut -f1-3 >"$base/$sim/extra/merge.txt"
cp "$src/tests/data/velmar/sigma3.txt" "$base/$sim/extra/sigma3.txt"
# Summary statistics of some megabytes (the example's rows, then rows of
# variants without LD Scores), so that the fault lies past the first
# megabyte of every kind: many lines have been handed over before it.
{
  zcat "$src/$sim/sumstats/trait1.sumstats.gz"
  awk 'BEGIN { srand(7); for (i = 0; i < 300000; ++i)
    printf "rs9%07d\tA\tG\t%.3f\t%d\n", i, 4 * rand() - 2, 1000 + int(2000 * rand()) }'
} >"$base/$sim/extra/large.sumstats"

ref="--ref-ld-chr $sim/ld/ref. --w-ld-chr $sim/ld/weights."
h2="$tessar --h2 $sim/sumstats/trait1.sumstats.gz"
part="$h2 --ref-ld-chr $sim/baseline/baseline. --w-ld-chr $sim/ld/weights. --overlap-annot --frqfile-chr $sim/frq/ref."
cts="$tessar --h2-cts $sim/sumstats/trait1.sumstats.gz --ref-ld-chr $sim/baseline/baseline. --w-ld-chr $sim/ld/weights. --ref-ld-chr-cts"
pan=examples/panel
genes=examples/genes
printf 'chr1\t100000\t900000\nchr1\t2000000\t3500000\n' >"$base/$sim/extra/regions.bed"
# A GWAS VCF of trait 1 (its Z and N as EZ and SS, the effect allele as
# ALT, and a placeholder -log10 p that munge requires), for munge and
# velmar.
{
  printf '##fileformat=VCFv4.2\n##FORMAT=<ID=EZ,Number=A,Type=Float,Description="Z">\n'
  printf '##FORMAT=<ID=SS,Number=A,Type=Float,Description="N">\n'
  printf '##FORMAT=<ID=LP,Number=A,Type=Float,Description="-log10 p">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttrait1\n'
  zcat "$src/$sim/sumstats/trait1.sumstats.gz" | awk 'NR > 1 {
    printf "1\t%d\t%s\t%s\t%s\t.\tPASS\t.\tEZ:SS:LP\t%s:%s:0.5\n", NR, $1, $3, $2, $4, $5 }'
} >"$base/$sim/extra/trait1.vcf"
# The binary filesets named by prefix: the faulty .bim or .fam beside links
# to the rest of its fileset, under a prefix of its own.
for f in bed fam; do ln -s "$src/$pan/panel.1.$f" "$base/$pan/p1.$f"; done
for f in bed bim; do ln -s "$src/$pan/panel.1.$f" "$base/$pan/q1.$f"; done
printf '%s\n%s\n' "$sim/sumstats/trait1.sumstats.gz" "$sim/sumstats/trait2.sumstats.gz" >"$base/$sim/extra/traits.list"
multi="$sim/multi/trait1.txt.gz,$sim/multi/trait2.txt.gz,$sim/multi/trait3.txt.gz"
# name | kinds | source file | faulty file without its compression suffix |
# result files a failed run may leave (written before the faulty input is
# read, and complete) | command ({F}: the faulty file)
cases="
ldscore        |plain gz bgzf zst bz2|$sim/ld/ref.2.l2.ldscore.gz      |$sim/ld/ref.2.l2.ldscore      |    |$h2 $ref --out out/r
weights        |plain gz bgzf zst bz2|$sim/ld/weights.3.l2.ldscore.gz  |$sim/ld/weights.3.l2.ldscore  |    |$h2 $ref --out out/r
m_5_50         |plain                |$sim/ld/ref.1.l2.M_5_50          |$sim/ld/ref.1.l2.M_5_50       |    |$h2 $ref --out out/r
sumstats       |plain gz bgzf zst bz2|$sim/sumstats/trait1.sumstats.gz |$sim/sumstats/t1.sumstats     |    |$tessar --h2 {F} $ref --out out/r
sumstats_large |plain gz bgzf zst bz2|$sim/extra/large.sumstats        |$sim/extra/l.sumstats         |    |$tessar --h2 {F} $ref --out out/r
rg_first       |plain gz bgzf zst bz2|$sim/sumstats/trait1.sumstats.gz |$sim/sumstats/t1.sumstats     |    |$tessar --rg {F},$sim/sumstats/trait2.sumstats.gz $ref --out out/r
rg_second      |plain gz bgzf zst bz2|$sim/sumstats/trait2.sumstats.gz |$sim/sumstats/t2.sumstats     |    |$tessar --rg $sim/sumstats/trait1.sumstats.gz,{F} $ref --out out/r
munge_raw      |plain gz bgzf zst bz2|$sim/raw/trait1.txt.gz           |$sim/raw/t1.txt               |    |$tessar --munge {F} --out out/m
munge_vcf      |plain gz bgzf zst bz2|$sim/extra/trait1.vcf            |$sim/extra/t1.vcf             |    |$tessar --munge {F} --out out/m
merge_alleles  |plain gz bgzf zst bz2|$sim/extra/merge.txt             |$sim/extra/list.txt           |    |$tessar --munge $sim/raw/trait1.txt.gz --merge-alleles {F} --out out/m
annot          |plain gz bgzf zst bz2|$sim/baseline/baseline.2.annot.gz|$sim/baseline/baseline.2.annot|r.h2|$part --out out/r
frq            |plain gz bgzf zst bz2|$sim/frq/ref.2.frq.gz            |$sim/frq/ref.2.frq            |r.h2|$part --out out/r
cts_list       |plain gz bgzf zst bz2|$sim/celltypes.ldcts             |$sim/types.ldcts              |    |$cts {F} --out out/r
cts_ldscore    |plain gz bgzf zst bz2|$sim/cts/Blood.2.l2.ldscore.gz   |$sim/cts/Blood.2.l2.ldscore   |    |$cts $sim/celltypes.ldcts --out out/r
l2_vcf         |plain gz bgzf zst bz2|$pan/panel.1.vcf.gz              |$pan/p1.vcf                   |    |$tessar --l2 --vcf {F} --ld-wind-snps 50 --out out/l
l2_annot       |plain gz bgzf zst bz2|$pan/panel.1.annot.gz            |$pan/p1.annot                 |    |$tessar --l2 --bfile $pan/panel.1 --annot {F} --ld-wind-snps 50 --out out/l
l2_bim         |plain                |$pan/panel.1.bim                 |$pan/p1.bim                   |    |$tessar --l2 --bfile $pan/p1 --ld-wind-snps 50 --out out/l
l2_fam         |plain                |$pan/panel.1.fam                 |$pan/q1.fam                   |    |$tessar --l2 --bfile $pan/q1 --ld-wind-snps 50 --out out/l
annot_bim      |plain gz bgzf zst bz2|$genes/panel.1.bim               |$genes/b1.bim                 |    |$tessar --make-annot --bimfile {F} --bed-file $sim/extra/regions.bed --out out/a
bed_regions    |plain gz bgzf zst bz2|$sim/extra/regions.bed           |$sim/extra/r.bed              |    |$tessar --make-annot --bimfile $genes/panel.1.bim --bed-file {F} --out out/a
gene_coords    |plain gz bgzf zst bz2|$genes/genes.txt                 |$genes/g.txt                  |    |$tessar --make-annot --bimfile $genes/panel.1.bim --gene-set-file $genes/sets/Blood.txt --gene-coord-file {F} --out out/a
gene_set       |plain gz bgzf zst bz2|$genes/sets/Blood.txt            |$genes/b.txt                  |    |$tessar --make-annot --bimfile $genes/panel.1.bim --gene-set-file {F} --gene-coord-file $genes/genes.txt --out out/a
rg_list        |plain gz bgzf zst bz2|$sim/extra/traits.list           |$sim/extra/t.list             |    |$tessar --rg-all --rg-list {F} $ref --out out/r
velmar_vcf     |plain gz bgzf zst bz2|$sim/extra/trait1.vcf            |$sim/extra/t1.vcf             |    |$velmar --sumstats {F},$sim/multi/trait2.txt.gz,$sim/multi/trait3.txt.gz --ldscore $sim/multi/ldscores.txt.gz --out out/v
velmar_sumstats|plain gz bgzf zst bz2|$sim/multi/trait2.txt.gz         |$sim/multi/t2.txt             |    |$velmar --sumstats $sim/multi/trait1.txt.gz,{F},$sim/multi/trait3.txt.gz --ldscore $sim/multi/ldscores.txt.gz --out out/v
velmar_zn      |plain gz bgzf zst bz2|$sim/multi/zn.txt.gz             |$sim/multi/z.txt              |    |$velmar --zn {F} --sigma $sim/extra/sigma3.txt --out out/v
velmar_ldscore |plain gz bgzf zst bz2|$sim/multi/ldscores.txt.gz       |$sim/multi/l.txt              |    |$velmar --sumstats $multi --ldscore {F} --out out/v
velmar_sigma   |plain gz bgzf zst bz2|$sim/extra/sigma3.txt            |$sim/extra/s.txt              |    |$velmar --sumstats $multi --sigma {F} --out out/v
"

suffix() { case $1 in plain) echo "" ;; zst) echo .zst ;; bz2) echo .bz2 ;; *) echo .gz ;; esac; }

# The plain text of $1, every line padded with trailing blanks to about 3
# MiB in all, so that the fault lies past the first chunk the line reader
# hands over: the reader has taken rows before it meets the failure. The
# variant counts (read whole with one fgets) stay as they are.
padded() {
  case $1 in *.M_5_50) cat "$1"; return ;; esac
  gzip -dcf "$1" | awk -v total=$((3 << 20)) '
    { line[NR] = $0; bytes += length($0) + 1 }
    END { n = int((total - bytes) / NR) + 1; pad = " "
          while (length(pad) < n) pad = pad pad
          for (i = 1; i <= NR; ++i) print line[i] pad }'
}

# Writes the plain text $1 to $2 in kind $3.
encode() {
  case $3 in
    plain) cp "$1" "$2" ;;
    gz) gzip -c "$1" >"$2" ;;
    bgzf) bgzip -c "$1" >"$2" ;;
    zst) zstd -q -c "$1" >"$2" ;;
    bz2) bzip2 -c "$1" >"$2" ;;
  esac
}

fails=0
# check <label> <status> <leaves> <message...>: the last run ended with this
# status, standard error is one of the messages (any, when none is given)
# and out/ holds no file beyond the log and <leaves>.
check() {
  local label=$1 want_status=$2 leaves=$3 status err extra ok=1
  shift 3
  status=$(cat "$base/.status")
  err=$(cat "$base/.stderr")
  extra=$(cd "$base/out" && find . -type f ! -name '*.log' -printf '%f\n' | grep -vxF -e "${leaves:-/}" | tr '\n' ' ')
  [ "$status" = "$want_status" ] || ok=0
  [ "$want_status" = 0 ] || [ -z "$extra" ] || ok=0
  if [ $# -gt 0 ]; then
    local m found=0
    for m in "$@"; do [ "$err" = "$m" ] && found=1; done
    [ $found = 1 ] || ok=0
  fi
  if [ $ok = 0 ]; then
    echo "FAIL $label: status $status (want $want_status), result files [$extra]"
    echo "  stderr: $err" | head -3
    [ $# -gt 0 ] && echo "  wanted: $1"
    fails=$((fails + 1))
  fi
  rm -rf "$base/out"
}

# run_one <source> <faulty> <mode> <command>: $work/encoded as the faulty
# input in place of its source, the command, then the source back.
run_one() {
  local source=$1 faulty=$2 mode=$3 cmd=$4 size budget
  mkdir "$base/out"
  mv "$base/$source" "$work/source"
  cp "$work/encoded" "$base/$faulty"
  size=$(stat -c %s "$base/$faulty")
  budget=$((size * 1000))
  case $mode in
    eio) budget=$((size / 2)) ;;
    cut) truncate -s $((size / 2)) "$base/$faulty" ;;
  esac
  (cd "$base" &&
    LD_PRELOAD=$shim FAIL_READ_PATH=$faulty FAIL_READ_AFTER=$budget \
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    $cmd >.stdout 2>.stderr
    echo $? >.status)
  rm -f "$base/$faulty"
  mv "$work/source" "$base/$source"
}

while IFS='|' read -r name kinds source faulty leaves cmd; do
  name=${name// /} source=${source// /} faulty=${faulty// /} leaves=${leaves// /}
  [ -n "$name" ] && [[ $name =~ $only ]] || continue
  [ -z "$program" ] || [[ " $cmd" == *" ${!program} "* ]] || continue
  padded "$base/$source" >"$work/padded"
  for kind in $kinds; do
    encode "$work/padded" "$work/encoded" "$kind"
    f=$faulty$(suffix "$kind")
    cmd_f=${cmd//\{F\}/$f}
    want=("Error: Failed to read $f.")
    # BGZF's set-up reads and checks the first megabyte when the stream is
    # opened, so a fault there fails the open.
    [ "$kind" = bgzf ] && [ "$name" != sumstats_large ] && want+=("Error: Failed to open $f.")
    if [ "$kind" = plain ]; then
      run_one "$source" "$f" ok "$cmd_f"
      check "$name ok" 0 ""
    fi
    run_one "$source" "$f" eio "$cmd_f"
    check "$name $kind eio" 1 "$leaves" "${want[@]}"
    if [ "$kind" != plain ]; then
      run_one "$source" "$f" cut "$cmd_f"
      check "$name $kind cut" 1 "$leaves" "${want[@]}"
    fi
  done
done <<<"$cases"
echo "read_error: $fails failed"
[ "$fails" -eq 0 ]

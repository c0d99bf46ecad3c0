#!/usr/bin/env bash
# Each input kind users download gives exactly the results of its plain
# counterpart:
#   same_outputs.sh <tessar> <velmar> <source dir>
# 1. bzip2: every text input of the golden cases (tests/cli cases without a
#    setup script) is rewritten as bzip2 under its own name, and each case
#    must still match its expected outputs byte for byte.
# 2. The standard tabular format and VCF: the example's raw summary
#    statistics are written in both (the VCF with a decoy study first and a
#    record with two ALT alleles), and --munge writes the same .sumstats
#    for them as for the raw file, also under the golden case's options.
# 3. velmar reads the three traits as tables, standard tables and VCF and
#    writes the same results.
# 4. Damaged inputs: a cut bzip2 file and a cut compressed VCF fail with
#    the reader's message, status 1 and no result file.
set -u
tessar=$(realpath "$1") velmar=$(realpath "$2") src=$(realpath "$3")
work=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

# ------------------------------------------------------------------ bzip2
mirror=$work/bz2src
mkdir -p "$mirror"
(cd "$src" && find tests/data examples -type d) | while read -r d; do mkdir -p "$mirror/$d"; done
# Variant-count files are read whole and binary genotype files are not
# text: neither is ever compressed. Damaged gzip files stay as they are.
(cd "$src" && find tests/data examples -type f) | while read -r f; do
  case $f in
    *.M | *.M_5_50 | *.bed) cp "$src/$f" "$mirror/$f" ;;
    *.zst) zstd -dcq "$src/$f" | bzip2 -c >"$mirror/$f" ;;
    *) if [ "$(head -c2 "$src/$f" | od -An -tx1 | tr -d ' ')" != 1f8b ] ||
          gzip -tq "$src/$f" 2>/dev/null; then
         gzip -dcf "$src/$f" | bzip2 -c >"$mirror/$f"
       else
         cp "$src/$f" "$mirror/$f"
       fi ;;
  esac
done
for case_dir in "$src"/tests/cli/*/; do
  name=$(basename "$case_dir")
  # Cases with a setup script or inputs of their own, or that read another
  # case's outputs, are left out.
  [ -f "$case_dir/cmd" ] && [ ! -f "$case_dir/setup" ] && [ ! -d "$case_dir/inputs" ] &&
    ! grep -q 'DATA/\.\.' "$case_dir/cmd" || continue
  program=$tessar
  [[ $name == velmar_* ]] && program=$velmar
  out=$("$src/tests/cli/run_case.sh" "$case_dir" "$program" "$mirror" 2>&1) ||
    { fail "bzip2 $name"; echo "$out" | head -20; }
done

# -------------------------------------------- standard table and VCF, --munge
# to_formats <raw> <dir>: <dir>/ssf_p.tsv (p_value), ssf_lp.tsv
# (neg_log_10_p_value) and, for a BETA and N file, gwas.vcf (LP), from the
# example's SNP CHR BP A1 A2 FRQ INFO (BETA or OR) SE P (N, or the case and
# control counts); -log10 p written once, the same text in both.
to_formats() {
  gzip -dcf "$1" | awk -v dir="$2" '
    BEGIN { OFS = "\t"; vcf = dir "/gwas.vcf" }
    NR == 1 {
      effect = $8 == "OR" ? "odds_ratio" : "beta"
      counts = NF == 11 ? "n" : "n_cases\tn_controls"
      with_vcf = $8 == "BETA" && NF == 11
      hd = "chromosome\tbase_pair_location\teffect_allele\tother_allele\t" effect "\tstandard_error\teffect_allele_frequency"
      print hd, "p_value", "variant_id", "rsid", counts, "info" >(dir "/ssf_p.tsv")
      print hd, "neg_log_10_p_value", "variant_id", "rsid", counts, "info" >(dir "/ssf_lp.tsv")
      if (!with_vcf) next
      print "##fileformat=VCFv4.2" >vcf
      n = split("ES SE LP AF SS SI", keys, " ")
      for (i = 1; i <= n; ++i) print "##FORMAT=<ID=" keys[i] ",Number=A,Type=Float,Description=\"" keys[i] "\">" >vcf
      print "#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", "decoy", "trait" >vcf
      next
    }
    {
      lp = sprintf("%.17g", -log($10) / log(10))
      vid = $2 "_" $3 "_" $5 "_" $4
      n = NF == 11 ? $11 : $11 "\t" $12
      print $2, $3, $4, $5, $8, $9, $6, $10, vid, $1, n, $7 >(dir "/ssf_p.tsv")
      print $2, $3, $4, $5, $8, $9, $6, lp, vid, $1, n, $7 >(dir "/ssf_lp.tsv")
      if (!with_vcf) next
      print $2, $3, $1, $5, $4, ".", "PASS", ".", "ES:SE:LP:AF:SS:SI", "1:1:300:0.5:9:1",
        $8 ":" $9 ":" lp ":" $6 ":" $11 ":" $7 >vcf
      if (NR == 50) print $2, $3, "rs_multi", "C", "A,T", ".", "PASS", ".", "ES:SE:LP", "1:1:1", "1:1:1" >vcf
    }'
}

munge() {  # munge <dir> <input> <extra options...>: <dir>/m.sumstats
  local dir=$1 input=$2
  shift 2
  (cd "$dir" && "$tessar" --munge "$input" "$@" --out m >m.stdout 2>m.stderr) ||
    fail "munge $input: $(cat "$dir/m.stderr")"
}

# Trait 1 (BETA, N) in all three kinds, trait 2 (OR, case and control
# counts) as standard tables.
for t in 1 2; do
  d=$work/munge$t
  mkdir -p "$d"
  to_formats "$src/examples/simdata/raw/trait$t.txt.gz" "$d"
  kinds="raw ssf_p ssf_lp"
  [ $t = 1 ] && kinds="$kinds vcf"
  for input in $kinds; do
    case $input in
      raw) f=$src/examples/simdata/raw/trait$t.txt.gz ;;
      vcf) f=$d/gwas.vcf ;;
      *) f=$d/$input.tsv ;;
    esac
    extra=()
    [ $input = vcf ] && extra=(--vcf-study trait)
    munge "$d" "$f" --keep-maf "${extra[@]}"
    mv "$d/m.sumstats" "$d/$input.sumstats"
    mv "$d/m.stdout" "$d/$input.log"
    [ $input = raw ] || cmp -s "$d/raw.sumstats" "$d/$input.sumstats" ||
      fail "trait$t: $input .sumstats differs from the raw file's"
  done
done
grep -q "^Skipped 1 records with more than one ALT allele.$" "$work/munge1/vcf.log" ||
  fail "the two-ALT record was not counted"
grep -q "^Reading study trait of " "$work/munge1/vcf.log" || fail "--vcf-study not logged"
# The golden case (trait 2 with --merge-alleles) on the standard table, and
# its options on trait 1 in every kind.
munge "$work/munge2" "$work/munge2/ssf_p.tsv" --merge-alleles "$src/tests/data/munge/list.txt" --keep-maf
cmp -s "$src/tests/cli/munge_merge_alleles/files/trait2.sumstats" "$work/munge2/m.sumstats" ||
  fail "munge_merge_alleles on the standard table differs"
d=$work/munge1
for input in raw ssf_p vcf; do
  case $input in
    raw) f=$src/examples/simdata/raw/trait1.txt.gz ;;
    vcf) f=$d/gwas.vcf ;;
    *) f=$d/$input.tsv ;;
  esac
  extra=()
  [ $input = vcf ] && extra=(--vcf-study trait)
  munge "$d" "$f" --merge-alleles "$src/tests/data/munge/list.txt" "${extra[@]}"
  mv "$d/m.sumstats" "$d/merged_$input.sumstats"
  [ $input = raw ] || cmp -s "$d/merged_raw.sumstats" "$d/merged_$input.sumstats" ||
    fail "trait1 with --merge-alleles: $input differs"
done

# -------------------------------------------------------- velmar, three kinds
# A table of SNP, A1, A2, then BETA and SE, OR and SE, or Z, then N, or
# N_CAS and N_CON, to the standard table and VCF with the numbers velmar
# derives from them: a Z as a beta of standard error 1 (VCF: EZ), an odds
# ratio as odds_ratio (VCF: its logarithm as ES, written to round-trip),
# the counts' sum as n (VCF: SS).
velmar_formats() {
  gzip -dc "$1" | awk -v dir="$2" '
    BEGIN {
      OFS = "\t"
      vcf = dir "/gwas.vcf"
      print "##fileformat=VCFv4.2" >vcf
      n = split("ES SE EZ SS", keys, " ")
      for (i = 1; i <= n; ++i) print "##FORMAT=<ID=" keys[i] ",Number=A,Type=Float,Description=\"" keys[i] "\">" >vcf
      print "#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", "trait" >vcf
    }
    NR == 1 {
      for (i = 1; i <= NF; ++i) c[$i] = i
      effect = ("Z" in c) ? "beta" : ("OR" in c) ? "odds_ratio" : "beta"
      print "chromosome", "base_pair_location", "effect_allele", "other_allele", effect, "standard_error", "variant_id", "rsid", "n" >(dir "/ssf.tsv")
      next
    }
    {
      n = ("N" in c) ? $c["N"] : $c["N_CAS"] + $c["N_CON"]
      if ("Z" in c) {
        es = $c["Z"]; se = 1; format = "SS:EZ"; values = n ":" es
      } else {
        es = ("OR" in c) ? $c["OR"] : $c["BETA"]; se = $c["SE"]
        ves = ("OR" in c) ? sprintf("%.17g", log(es)) : es
        format = "SS:ES:SE"; values = n ":" ves ":" se
      }
      print 1, NR, $2, $3, es, se, "1_" NR "_" $3 "_" $2, $1, n >(dir "/ssf.tsv")
      print 1, NR, $1, $3, $2, ".", "PASS", ".", format, values >vcf
      if (NR == 20) print 1, NR, "rs_multi", "C", "A,G", ".", "PASS", ".", "SS:ES:SE", "9:1:1" >vcf
    }'
}
v=$work/velmar
mkdir -p "$v"
for kind in plain ssf vcf; do
  files=()
  for t in 1 2 3; do
    mkdir -p "$v/t$t"
    [ $kind = plain ] || velmar_formats "$src/examples/simdata/multi/trait$t.txt.gz" "$v/t$t"
    case $kind in
      plain) files+=("$src/examples/simdata/multi/trait$t.txt.gz") ;;
      ssf) files+=("$v/t$t/ssf.tsv") ;;
      vcf) files+=("$v/t$t/gwas.vcf") ;;
    esac
  done
  list=$(IFS=,; echo "${files[*]}")
  (cd "$v" && "$velmar" --sumstats "$list" --sigma "$src/tests/data/velmar/sigma3.txt" \
    --out "$kind" >"$kind.stdout" 2>"$kind.stderr") || fail "velmar $kind: $(cat "$v/$kind.stderr")"
done
for kind in ssf vcf; do
  cmp -s "$v/plain.velmar" "$v/$kind.velmar" || fail "velmar: $kind results differ from the plain tables'"
done
grep -q "gwas.vcf: .* (1 skipped)" "$v/vcf.stdout" || fail "velmar: the two-ALT record was not skipped"

# ---------------------------------------------------------- damaged inputs
# expect_failure <label> <dir> <message> <command...>
expect_failure() {
  local label=$1 dir=$2 msg=$3
  shift 3
  rm -rf "$dir/out" && mkdir -p "$dir/out"
  (cd "$dir/out" && "$@" >/dev/null 2>../err; echo $? >../status)
  [ "$(cat "$dir/status")" = 1 ] && [ "$(cat "$dir/err")" = "$msg" ] &&
    [ -z "$(cd "$dir/out" && find . -type f ! -name '*.log')" ] ||
    fail "$label: status $(cat "$dir/status"), stderr [$(cat "$dir/err")], files [$(ls "$dir/out")]"
}
x=$work/damaged
mkdir -p "$x"
bzip2 -c "$work/munge1/ssf_p.tsv" >"$x/full.bz2"
head -c $(($(stat -c %s "$x/full.bz2") / 2)) "$x/full.bz2" >"$x/cut.tsv.bz2"
gzip -c "$work/munge1/gwas.vcf" >"$x/full.vcf.gz"
head -c $(($(stat -c %s "$x/full.vcf.gz") * 2 / 3)) "$x/full.vcf.gz" >"$x/cut.vcf.gz"
bzip2 -c "$work/munge1/gwas.vcf" >"$x/full.vcf.bz2"
head -c $(($(stat -c %s "$x/full.vcf.bz2") * 2 / 3)) "$x/full.vcf.bz2" >"$x/cut.vcf.bz2"
for f in cut.tsv.bz2 cut.vcf.gz cut.vcf.bz2; do
  expect_failure "munge $f" "$x" "Error: Failed to read $x/$f." \
    "$tessar" --munge "$x/$f" --vcf-study trait --out m
done
gzip -c "$v/t2/gwas.vcf" >"$x/v2.vcf.gz"
head -c $(($(stat -c %s "$x/v2.vcf.gz") / 2)) "$x/v2.vcf.gz" >"$x/v2cut.vcf.gz"
m=$src/examples/simdata/multi
expect_failure "velmar cut VCF" "$x" "Error: Failed to read $x/v2cut.vcf.gz." \
  "$velmar" --sumstats "$m/trait1.txt.gz,$x/v2cut.vcf.gz,$m/trait3.txt.gz" \
  --sigma "$src/tests/data/velmar/sigma3.txt" --out v

echo "same_outputs: $fails failed"
[ "$fails" -eq 0 ]

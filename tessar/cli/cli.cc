// tessar's command line and run driver; see cli.h.
#include "tessar/cli/cli.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "tessar/genotype/make_annot.h"
#include "tessar/genotype/make_cts.h"
#include "tessar/readers/sumstats.h"
#include "tessar/genotype/l2_run.h"
#include "tessar/runs/rg_matrix.h"
#include "tessar/runs/trait_list.h"
#include "tessar/runs/runs.h"

namespace varnel2 {

namespace {

// Picks one run from the command line, checks that the options fit together, and carries the run
// out with its log open. TessarMainWithHooks first hands --l2, --make-annot and --make-cts to code
// that parses its own options; for the rest ParseArgs fills three option structs through two
// tables. Munging, tile merging and the regressions then each open the log, run, close it and turn
// the outcome into exit code 0 or 1. The regressions read reference LD Scores, then weights, then
// settle M before one estimator is called. The usage text is a printf format taking the version
// string, so a literal percent sign is doubled.
const char kUsage[] =
    "%s\n"
    "LD Score regression: heritability, partitioned heritability,\n"
    "cell-type enrichment and genetic correlation from GWAS summary\n"
    "statistics.\n"
    "\n"
    "Usage: tessar --munge <raw sumstats> --out <prefix>\n"
    "       tessar --h2-cts <sumstats> --ref-ld-chr <baseline>\n"
    "            --ref-ld-chr-cts <cell type file> --w-ld-chr <weights>\n"
    "            --out <prefix>\n"
    "       tessar --h2 <sumstats> --ref-ld[-chr] <LD Scores>\n"
    "            --w-ld[-chr] <LD Scores> --out <prefix>\n"
    "       tessar --rg <sumstats1,sumstats2,...> --ref-ld[-chr] <LD Scores>\n"
    "            --w-ld[-chr] <LD Scores> --out <prefix>\n"
    "       tessar --l2 --bfile[-chr] <panel> | --vcf <file>\n"
    "            --ld-wind-cm X | --ld-wind-kb X | --ld-wind-snps N\n"
    "            --out <prefix>\n"
    "       tessar --rg-all --rg-list <list> [--rg-tile <tile>]\n"
    "            --ref-ld[-chr] <LD Scores> --w-ld[-chr] <LD Scores>\n"
    "            --out <prefix>\n"
    "       tessar --h2-list <list> --ref-ld[-chr] <LD Scores>\n"
    "            --w-ld[-chr] <LD Scores> --out <prefix>\n"
    "       tessar --rg-merge <tile1,tile2,...> --out <prefix>\n"
    "       tessar --make-annot --bimfile[-chr] <panel> --bed-file <regions>\n"
    "            --out <prefix>\n"
    "       tessar --make-cts --gene-sets <dir> --gene-coord-file <genes>\n"
    "            --bfile-chr <panel> --ld-wind-cm 1 --out <dir>\n"
    "\n"
    "  --munge    Convert a raw GWAS summary statistic file into the\n"
    "             .sumstats format. Columns are detected\n"
    "             case-insensitively; --snp, --a1, --a2, --p, --N-col,\n"
    "             --N-cas-col, --N-con-col, --frq, --info, --info-list and\n"
    "             --nstudy name them explicitly.\n"
    "             --signed-sumstats <column>,<null value> picks\n"
    "             the signed statistic; --ignore drops columns. Filters:\n"
    "             --info-min (default 0.9), --maf-min (default 0.01),\n"
    "             --n-min (default: 90th percentile of N over 1.5),\n"
    "             --nstudy-min. --N, --N-cas and --N-con supply a sample\n"
    "             size the file lacks; --daner reads it from the FRQ_A_ and\n"
    "             FRQ_U_ column names. --a1-inc: A1 is always the\n"
    "             trait-increasing allele. --no-alleles accepts a file\n"
    "             without alleles. --keep-maf keeps the frequency column.\n"
    "             --merge-alleles <file> keeps only the listed variants and\n"
    "             puts them on its alleles. Writes <prefix>.sumstats.\n"
    "             The standard tabular format (effect_allele, beta,\n"
    "             neg_log_10_p_value, ...) needs no options. GWAS\n"
    "             summary statistics in VCF (ES or EZ, LP, SS, AF, SI) are\n"
    "             recognised by their header; --vcf-study <name> picks\n"
    "             the study column (default: the first).\n"
    "  --h2       SNP-heritability from one summary statistic file.\n"
    "  --h2-cts   Cell-type-specific analysis: each cell type named in the\n"
    "             --ref-ld-chr-cts file is regressed alongside the baseline\n"
    "             annotations and its own coefficient is reported in\n"
    "             <prefix>.cell_type_results.txt, sorted by p-value.\n"
    "             --print-all-cts reports every column of a multi-column\n"
    "             cell-type fileset.\n"
    "  --rg       Genetic correlation between the first file and each of\n"
    "             the others. Alleles are required and matched.\n"
    "  --rg-all   With --rg or --rg-list: the genetic correlation of every\n"
    "             pair of traits, each file read once, the pairs spread\n"
    "             over the processors. Writes <prefix>.rg, the matrices\n"
    "             <prefix>.rg.matrix, .rg_se.matrix, .rg_p.matrix and\n"
    "             .gcov_int.matrix, and the per-trait <prefix>.rg.traits.\n"
    "  --rg-list  A file of traits for --rg or --rg-all: one summary\n"
    "             statistics path per line, optionally followed by the\n"
    "             trait's name (else the file name without .sumstats).\n"
    "  --rg-tile  <i0>-<i1>,<j0>-<j1>: only the pairs whose first trait is\n"
    "             i0 to i1 and second j0 to j1 (list numbers, from 1);\n"
    "             writes <prefix>.rg and the tile <prefix>.rg.tile.\n"
    "  --rg-merge  <tile1,tile2,...>: assembles tiles (their --out\n"
    "             prefixes) into the files of one --rg-all run.\n"
    "  --h2-list  A list file as for --rg-list: --h2 for every trait, the\n"
    "             LD Scores read once. Writes <prefix>.<name>.h2 (and\n"
    "             .results) per trait and the table <prefix>.h2.tsv.\n"
    "  --ref-ld   LD Scores for the regression (comma-separated filesets).\n"
    "  --ref-ld-chr  The same, one fileset per chromosome: '@' in the\n"
    "             argument is replaced by the chromosome number, which is\n"
    "             appended otherwise.\n"
    "  --w-ld[-chr]  LD Scores for the regression weights (one column).\n"
    "  --M        Number of variants the LD Scores were computed from.\n"
    "  --not-M-5-50  Use the .l2.M files (all variants) rather than the\n"
    "             .l2.M_5_50 files (common variants only).\n"
    "  --n-blocks  Number of jackknife blocks (default 200).\n"
    "  --two-step  Cutoff for the two-step estimator; 30 when the\n"
    "             intercept is free, off when it is constrained.\n"
    "  --chisq-max  Drop variants with chi^2 above this; off by default.\n"
    "  --no-intercept  Constrain the h2 intercept to 1 and the genetic\n"
    "             covariance intercept to 0.\n"
    "  --intercept-h2  Constrain the h2 intercept(s): one value per\n"
    "             phenotype, 'N' leaves one free.\n"
    "  --intercept-gencov  Constrain the genetic covariance intercept(s).\n"
    "  --samp-prev, --pop-prev  Sample and population prevalence per\n"
    "             phenotype; both together convert observed-scale\n"
    "             estimates to the liability scale.\n"
    "  --overlap-annot  Correct partitioned proportions and enrichments\n"
    "             for overlapping annotations using the .annot files next\n"
    "             to --ref-ld.\n"
    "  --frqfile[-chr]  Allele frequencies restricting the overlap counts\n"
    "             to variants with 5%% < MAF < 50%%.\n"
    "  --print-cov  Write the jackknife covariance matrix of the\n"
    "             coefficients to <prefix>.cov (one file per regression for\n"
    "             --rg).\n"
    "  --print-delete-vals  Write the block jackknife delete values to\n"
    "             <prefix>.delete and <prefix>.part_delete.\n"
    "  --no-check-alleles  Skip the allele-matching step of --rg.\n"
    "  --out      Output prefix: <prefix>.log always, plus the mode's\n"
    "             result files.\n"
    "  --l2       LD Scores from a genotype panel: writes\n"
    "             <prefix>.l2.ldscore.gz, .l2.M and .l2.M_5_50 (--ref-ld).\n"
    "  --bfile    The panel as a binary fileset <prefix>.bed/.bim/.fam.\n"
    "  --bfile-chr  One fileset per chromosome 1-22 ('@' in the prefix is\n"
    "             replaced by the number, else it is appended); writes\n"
    "             <out><chr>.l2.* for each chromosome whose .bed exists.\n"
    "  --vcf      The panel as a VCF (plain or bgzipped; the GT of\n"
    "             biallelic SNPs).\n"
    "  --ld-wind-cm  The window: variants within X cM of each other, on\n"
    "             the same chromosome. Exactly one window option is needed.\n"
    "  --ld-wind-kb  The window in kb.\n"
    "  --ld-wind-snps  The window in variants (counted after filtering).\n"
    "  --yes-really  Allow a window that spans a whole chromosome.\n"
    "  --maf      Leave out variants with minor-allele frequency below it.\n"
    "  --extract  Keep only the variants listed (one ID per line).\n"
    "  --keep     Keep only the samples listed (family and individual ID).\n"
    "  --annot    Annotations (.annot[.gz]: CHR BP SNP CM, then one column\n"
    "             each) for the panel's variants, in the panel's order.\n"
    "  --annot-chr  One .annot file per chromosome, with --bfile-chr.\n"
    "  --thin-annot  The .annot files hold the annotation columns only.\n"
    "  --print-snps  Write rows only for the listed IDs (the sums still run\n"
    "             over every reference variant).\n"
    "  --threads  Threads for --l2 (default: all processors); the output\n"
    "             is the same for any number.\n"
    "  --make-annot  0/1 annotation columns for the variants of a .bim\n"
    "             (--bimfile <file>, or --bimfile-chr <prefix> for\n"
    "             <prefix><chr>.bim, chromosomes 1-22): one per --bed-file\n"
    "             (comma-separated; BED, 0-based half-open) and one per\n"
    "             --gene-set-file (one gene per line) with\n"
    "             --gene-coord-file (columns GENE CHR START END, 1-based\n"
    "             inclusive).\n"
    "             --windowsize <bp> widens every region on both sides;\n"
    "             --annot-name <names> (default: the file names). Writes\n"
    "             <prefix>.annot.gz (<prefix><chr>.annot.gz): the columns\n"
    "             alone, or after CHR BP SNP CM with --full-annot.\n"
    "  --make-cts  Cell-type LD Scores from gene sets: for each set of\n"
    "             --gene-sets (a directory, or comma-separated files) and\n"
    "             an all-genes control, per chromosome of --bfile-chr (or\n"
    "             --bfile), the annotation (--gene-coord-file,\n"
    "             --windowsize) and its LD Scores (--ld-wind-cm/-kb/-snps,\n"
    "             --print-snps, --extract, --keep, --maf, --threads,\n"
    "             --yes-really), then cell_types.ldcts for\n"
    "             --ref-ld-chr-cts, all in the --out directory.\n";

// Run settings held by the driver itself.
struct RunSettings {
  // In this struct a null pointer means the option was not given, and the mode checks in
  // TessarMainWithHooks rest on that. The strings are argv pointers stored without copying, so
  // argv must outlive the run.
  const char* h2 = nullptr;
  const char* rg = nullptr;
  const char* h2_cts = nullptr;
  const char* ref_ld = nullptr;
  // Says how to read ref_ld: 0 for plain filesets, 1 for one fileset per chromosome. ApplyValueOpt
  // sets the two together, so neither should be changed alone.
  uint32_t ref_ld_chr = 0;
  const char* w_ld = nullptr;
  uint32_t w_ld_chr = 0;
  const char* out = nullptr;
  // The many-trait modes.
  uint32_t rg_all = 0;
  // Serves both the plain --rg run and --rg-all, so it does not pick between them; rg_all and
  // rg_tile do.
  const char* rg_list = nullptr;
  const char* rg_tile = nullptr;
  const char* rg_merge = nullptr;
  const char* h2_list = nullptr;
};

// Where a value option stores its argument.
enum OptTarget {
  // Targets with a fixed destination name one field in ApplyValueOpt and ignore the row's offset.
  // kSetMungeStr, kSetPositive, kSetScanned and kSetNumList are generic: the row's offset and
  // in_munge say which field is written. A new target needs a case in ApplyValueOpt, or its option
  // is accepted and its value dropped.
  kSetH2, kSetRg, kSetH2Cts, kSetRefLd, kSetRefLdChr, kSetWLd, kSetWLdChr,
  kSetOut, kSetMungeStr, kSetPositive, kSetScanned, kSetM, kSetNBlocks,
  kSetRefLdChrCts, kSetFrqfile, kSetFrqfileChr, kSetNumList,
  kSetRgList, kSetRgTile, kSetRgMerge, kSetH2List,
};

// One row per option that takes an argument. ParseArgs finds the row by name and ApplyValueOpt
// carries it out, so an option of an existing kind needs just a new row.
struct ValueOpt {
  const char* name;
  OptTarget target;
  size_t offset;     // field offset for kSetMungeStr/kSetPositive/kSetScanned
  size_t given_off;  // offset of a "given" flag, or SIZE_MAX
  const char* err;   // message when the check fails
  bool in_munge;     // offset refers to MungeOptsStruct (else TessarOptsStruct)
};

// Byte offsets let one table point into two different structs. The field's type is lost on the
// way, so a row's target has to agree with it: const char* for kSetMungeStr, double for
// kSetPositive and kSetScanned, uint32_t for a "given" flag, std::vector<double> for kSetNumList.
#define MOFF(f) offsetof(MungeOptsStruct, f)
#define TOFF(f) offsetof(TessarOptsStruct, f)
// Zero cannot mark "no flag field", since it is the valid offset of a struct's first member.
constexpr size_t kNone = SIZE_MAX;

// Names are compared whole, so --ref-ld and --ref-ld-chr cannot be mistaken for each other and the
// order of rows does not matter. Rows for kSetPositive and kSetScanned must carry an err text,
// because ApplyValueOpt prints it without a null check.
const ValueOpt kValueOpts[] = {
    {"--h2", kSetH2, 0, kNone, nullptr, false},
    {"--rg", kSetRg, 0, kNone, nullptr, false},
    {"--h2-cts", kSetH2Cts, 0, kNone, nullptr, false},
    {"--munge", kSetMungeStr, MOFF(sumstats_path), kNone, nullptr, true},
    {"--merge-alleles", kSetMungeStr, MOFF(merge_alleles_path), kNone, nullptr, true},
    {"--snp", kSetMungeStr, MOFF(snp_col), kNone, nullptr, true},
    {"--a1", kSetMungeStr, MOFF(a1_col), kNone, nullptr, true},
    {"--a2", kSetMungeStr, MOFF(a2_col), kNone, nullptr, true},
    {"--p", kSetMungeStr, MOFF(p_col), kNone, nullptr, true},
    {"--N-col", kSetMungeStr, MOFF(n_col), kNone, nullptr, true},
    {"--N-cas-col", kSetMungeStr, MOFF(n_cas_col), kNone, nullptr, true},
    {"--N-con-col", kSetMungeStr, MOFF(n_con_col), kNone, nullptr, true},
    {"--frq", kSetMungeStr, MOFF(frq_col), kNone, nullptr, true},
    {"--info", kSetMungeStr, MOFF(info_col), kNone, nullptr, true},
    {"--info-list", kSetMungeStr, MOFF(info_list), kNone, nullptr, true},
    {"--nstudy", kSetMungeStr, MOFF(nstudy_col), kNone, nullptr, true},
    {"--signed-sumstats", kSetMungeStr, MOFF(signed_sumstats), kNone, nullptr, true},
    {"--ignore", kSetMungeStr, MOFF(ignore_cols), kNone, nullptr, true},
    {"--vcf-study", kSetMungeStr, MOFF(vcf_study), kNone, nullptr, true},
    {"--N", kSetPositive, MOFF(n_override), kNone, "Error: --N must be positive.\n", true},
    {"--N-cas", kSetPositive, MOFF(n_cas_override), kNone, "Error: --N-cas must be positive.\n", true},
    {"--N-con", kSetPositive, MOFF(n_con_override), kNone, "Error: --N-con must be positive.\n", true},
    {"--info-min", kSetScanned, MOFF(info_min), kNone, "Error: Invalid --info-min value.\n", true},
    {"--maf-min", kSetScanned, MOFF(maf_min), kNone, "Error: Invalid --maf-min value.\n", true},
    {"--n-min", kSetScanned, MOFF(n_min), MOFF(n_min_given), "Error: Invalid --n-min value.\n", true},
    {"--nstudy-min", kSetScanned, MOFF(nstudy_min), MOFF(nstudy_min_given), "Error: Invalid --nstudy-min value.\n", true},
    {"--ref-ld", kSetRefLd, 0, kNone, nullptr, false},
    {"--ref-ld-chr", kSetRefLdChr, 0, kNone, nullptr, false},
    {"--w-ld", kSetWLd, 0, kNone, nullptr, false},
    {"--w-ld-chr", kSetWLdChr, 0, kNone, nullptr, false},
    {"--out", kSetOut, 0, kNone, nullptr, false},
    {"--M", kSetM, 0, kNone, nullptr, false},
    {"--n-blocks", kSetNBlocks, 0, kNone, nullptr, false},
    {"--chisq-max", kSetPositive, TOFF(chisq_max), TOFF(chisq_max_given), "Error: --chisq-max must be positive.\n", false},
    {"--two-step", kSetPositive, TOFF(two_step), TOFF(two_step_given), "Error: --two-step must be positive.\n", false},
    {"--ref-ld-chr-cts", kSetRefLdChrCts, 0, kNone, nullptr, false},
    {"--frqfile", kSetFrqfile, 0, kNone, nullptr, false},
    {"--frqfile-chr", kSetFrqfileChr, 0, kNone, nullptr, false},
    {"--intercept-h2", kSetNumList, TOFF(intercept_h2), kNone, nullptr, false},
    {"--intercept-gencov", kSetNumList, TOFF(intercept_gencov), kNone, nullptr, false},
    {"--samp-prev", kSetNumList, TOFF(samp_prev), kNone, nullptr, false},
    {"--pop-prev", kSetNumList, TOFF(pop_prev), kNone, nullptr, false},
    {"--rg-list", kSetRgList, 0, kNone, nullptr, false},
    {"--rg-tile", kSetRgTile, 0, kNone, nullptr, false},
    {"--rg-merge", kSetRgMerge, 0, kNone, nullptr, false},
    {"--h2-list", kSetH2List, 0, kNone, nullptr, false},
};

// An option without an argument. ParseArgs writes 1 through a uint32_t pointer, so the field at
// offset must be a uint32_t and not a bool, or the write would spill into its neighbours.
struct FlagOpt {
  const char* name;
  size_t offset;
  bool in_munge;
};

// --rg-all is matched by hand in ParseArgs instead, because its field is in RunSettings and a row
// can address just the munge and regression structs.
const FlagOpt kFlagOpts[] = {
    {"--a1-inc", MOFF(a1_inc), true},
    {"--no-alleles", MOFF(no_alleles), true},
    {"--keep-maf", MOFF(keep_maf), true},
    {"--daner", MOFF(daner), true},
    {"--not-M-5-50", TOFF(not_m_5_50), false},
    {"--no-intercept", TOFF(no_intercept), false},
    {"--no-check-alleles", TOFF(no_check_alleles), false},
    {"--overlap-annot", TOFF(overlap_annot), false},
    {"--print-all-cts", TOFF(print_all_cts), false},
    {"--print-cov", TOFF(print_cov), false},
    {"--print-delete-vals", TOFF(print_delete_vals), false},
};

#undef MOFF
#undef TOFF

// The step goes through char* so that offset counts bytes. Nothing checks T against the real
// field; the caller vouches for it through the table row.
template <class T>
T* FieldAt(void* base, size_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

// Outcome of parsing the command line.
enum ParseResult { kParseOk, kParseFail, kParseVersion, kParseHelp };

// Applies one value option; returns false after printing its message.
bool ApplyValueOpt(const ValueOpt& opt, const char* arg, TessarOptsStruct* topts,
                   MungeOptsStruct* mopts, RunSettings* run) {
  // Chosen for every option but used just by the generic targets, which add the row's offset to
  // it.
  void* base = opt.in_munge ? static_cast<void*>(mopts) : static_cast<void*>(topts);
  double val;
  switch (opt.target) {
    case kSetH2: run->h2 = arg; return true;
    case kSetRg: run->rg = arg; return true;
    case kSetH2Cts: run->h2_cts = arg; return true;
    // The path and its flag are replaced together, so the last of --ref-ld and --ref-ld-chr wins:
    // "--ref-ld a --ref-ld-chr b" leaves b with the flag at 1. The weights and the frequency file
    // follow the same rule.
    case kSetRefLd: run->ref_ld = arg; run->ref_ld_chr = 0; return true;
    case kSetRefLdChr: run->ref_ld = arg; run->ref_ld_chr = 1; return true;
    case kSetWLd: run->w_ld = arg; run->w_ld_chr = 0; return true;
    case kSetWLdChr: run->w_ld = arg; run->w_ld_chr = 1; return true;
    case kSetOut: run->out = arg; return true;
    case kSetRgList: run->rg_list = arg; return true;
    case kSetRgTile: run->rg_tile = arg; return true;
    case kSetRgMerge: run->rg_merge = arg; return true;
    case kSetH2List: run->h2_list = arg; return true;
    case kSetRefLdChrCts: topts->ref_ld_chr_cts = arg; return true;
    case kSetFrqfile: topts->frqfile = arg; topts->frqfile_chr = 0; return true;
    case kSetFrqfileChr: topts->frqfile = arg; topts->frqfile_chr = 1; return true;
    // Stores the argv pointer itself. Column names and paths are not checked at this point.
    case kSetMungeStr: *FieldAt<const char*>(base, opt.offset) = arg; return true;
    case kSetPositive:
    case kSetScanned:
      // Both kinds need a readable number, and kSetPositive also needs it above zero. Written as
      // !(val > 0), the test refuses NaN too, which val <= 0 would let through. So --N 0 fails,
      // while --maf-min 0 is stored.
      if (!ScanadvDouble(arg, &val) ||
          (opt.target == kSetPositive && !(val > 0))) {
        fputs(opt.err, stderr);
        return false;
      }
      *FieldAt<double>(base, opt.offset) = val;
      // Lets later code tell a value the user gave from the struct's default, even when the two
      // are equal.
      if (opt.given_off != kNone) *FieldAt<uint32_t>(base, opt.given_off) = 1;
      return true;
    case kSetM:
      // Takes one number. Whether one is enough depends on the count of LD Score columns, which
      // TessarDecideM checks once they have been read.
      if (!ScanadvDouble(arg, &val) || !(val > 0)) {
        fprintf(stderr, "Error: --M argument '%s' is not a positive number.\n", arg);
        return false;
      }
      topts->m_override = val;
      return true;
    case kSetNBlocks: {
      // atoi-style: leading blanks and a sign, trailing text ignored, kept
      // as a signed 32-bit value.
      long long wide = strtoll(arg, nullptr, 10);
      // Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1 and is refused by
      // the next test.
      int32_t n = static_cast<int32_t>(static_cast<uint32_t>(wide));
      // Text without leading digits also ends here, since strtoll gives 0 for it. "50abc" gives 50
      // and passes.
      if (n < 2) {
        fputs("Error: --n-blocks must be at least 2.\n", stderr);
        return false;
      }
      // The value is at least 2 by now, so the change to unsigned cannot wrap.
      topts->n_blocks = static_cast<uint32_t>(n);
      return true;
    }
    case kSetNumList:
      // The parser returns 0 for success, which is turned here into this function's true. It is
      // given the option's name along with the text.
      return TessarParseNumList(arg, opt.name,
                                FieldAt<std::vector<double>>(base, opt.offset)) == 0;
  }
  // Every target returns from inside the switch, so this line just gives the function a result on
  // the path after it.
  return true;
}

// Walks the arguments left to right and tries the value options, then the flags, then the few
// names handled by hand. It stops at the first error, --version or --help, so an error further
// left wins over --help. Which options may go together is left to the callers.
ParseResult ParseArgs(int argc, char** argv, TessarOptsStruct* topts,
                      MungeOptsStruct* mopts, RunSettings* run) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool matched = false;
    // A value option needs an argument after it. As the last word on the line it is not looked up
    // here, falls through the other checks and is reported as unrecognized.
    if (i + 1 < argc) {
      for (const ValueOpt& opt : kValueOpts) {
        if (strcmp(arg, opt.name) == 0) {
          if (!ApplyValueOpt(opt, argv[i + 1], topts, mopts, run)) return kParseFail;
          // Steps over the argument just used; the loop's own increment then moves to the next
          // option. Without it the value would be parsed as an option itself.
          ++i;
          matched = true;
          break;
        }
      }
    }
    if (matched) continue;
    for (const FlagOpt& opt : kFlagOpts) {
      if (strcmp(arg, opt.name) == 0) {
        void* base = opt.in_munge ? static_cast<void*>(mopts) : static_cast<void*>(topts);
        *FieldAt<uint32_t>(base, opt.offset) = 1;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (strcmp(arg, "--rg-all") == 0) {
      run->rg_all = 1;
      continue;
    }
    // Reached once every argument before it has been accepted and stored; what follows it is not
    // looked at.
    if (strcmp(arg, "--version") == 0) return kParseVersion;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return kParseHelp;
    fprintf(stderr, "Error: unrecognized argument '%s'.\n", arg);
    return kParseFail;
  }
  return kParseOk;
}

// Opens <prefix>.log and logs the banner; false after printing the error.
bool OpenLog(const std::string& log_path) {
  // Mode "w" empties an existing log of the same prefix, so callers finish their option checks
  // before opening it.
  g_tessar_logfile = fopen(log_path.c_str(), "w");
  if (!g_tessar_logfile) {
    fprintf(stderr, "Error: Failed to open %s.\n", log_path.c_str());
    return false;
  }
  // Has to follow the fopen, because TessarLog depends on the global log file for the banner to
  // reach it.
  TessarLog("%s\n", kTessarVersion);
  return true;
}

// Closes the log; false when a write or the close failed. The error is
// printed only when report is set: after a failed run its own message is
// the one report of the failure.
bool CloseLog(const std::string& log_path, bool report) {
  FILE* f = g_tessar_logfile;
  // Cleared before the close so that the global never points at a closed file.
  g_tessar_logfile = nullptr;
  // With no log open there is nothing to lose, so this counts as success.
  if (!f) return true;
  // A failed flush in the middle of the file leaves the error flag set even
  // when the final flush succeeds, so both are checked.
  bool write_failed = ferror(f) != 0;
  // fclose must stay the left operand: it then runs whatever write_failed holds. The other way
  // round, an earlier write error would skip the close and leak the file.
  if (fclose(f) != 0 || write_failed) {
    if (report) fprintf(stderr, "Error: Failed to write %s.\n", log_path.c_str());
    return false;
  }
  return true;
}

// Entered when --munge gave a path. It uses just --out from the run settings and takes everything
// else from mopts.
int RunMunge(const MungeOptsStruct& mopts, const RunSettings& run,
             const TessarDriverHooks& hooks) {
  if (run.h2 || run.rg || run.rg_list || run.h2_list || run.rg_merge) {
    fputs("Error: --munge cannot be combined with --h2 or --rg.  Munge first, then\n"
          "run the regression on the .sumstats file.\n", stderr);
    return 1;
  }
  if (!run.out) {
    fputs("Error: --munge needs --out.\n", stderr);
    return 1;
  }
  std::string log_path = std::string(run.out) + ".log";
  if (!OpenLog(log_path)) return 1;
  // The hook returns nonzero on failure and is expected to have printed its own message, which is
  // why the log's close is told to report after success alone.
  int rc = hooks.munge(&mopts, run.out);
  // A log that could not be written turns a successful run into exit code 1.
  if (!CloseLog(log_path, rc == 0)) return 1;
  return rc ? 1 : 0;
}

// The traits of the many-trait modes: the list file, or the --rg paths for
// --rg-all; names from the list or the file names.
struct TraitListStruct {
  std::vector<std::string> paths;
  std::vector<std::string> names;
};

// Fills list for --h2-list, --rg-list, --rg-all and --rg-tile. Plain --h2, --h2-cts and --rg
// return 0 with the list left empty, and RunRegression then takes their paths from the run
// settings. Nonzero means failure.
int ReadTraits(const RunSettings& run, TraitListStruct* list) {
  // At most one of the two is set here, since TessarMainWithHooks refuses them together. Null
  // means the traits come from --rg.
  const char* list_path = run.h2_list ? run.h2_list : run.rg_list;
  if (list_path) {
    if (TessarReadTraitList(list_path, &list->paths, &list->names)) return 1;
    if (list->paths.empty()) {
      fprintf(stderr, "Error: %s names no summary statistics file.\n", list_path);
      return 1;
    }
  } else if (run.rg_all || run.rg_tile) {
    // run.rg cannot be null here: TessarMainWithHooks refuses --rg-all and --rg-tile when both
    // --rg and --rg-list are missing.
    TessarSplitComma(run.rg, &list->paths);
  } else {
    return 0;
  }
  // A correlation needs a pair, while --h2-list works with a single trait. A plain --rg-list run
  // is not tested here; RunRegression counts its paths just before the --rg hook.
  if (!run.h2_list && (run.rg_all || run.rg_tile) && list->paths.size() < 2) {
    fputs("Error: --rg-all needs at least two summary statistic files.\n", stderr);
    return 1;
  }
  // Runs after the paths are final, because missing names are made from the file names. The middle
  // argument says where the traits came from: the list file, or the text "--rg".
  return TessarTraitNames(list->paths, list_path ? list_path : "--rg", &list->names);
}

// Works from tiles that earlier runs wrote, so it is called before the checks for LD Scores and
// weights and needs neither.
int RunMerge(const RunSettings& run) {
  if (run.h2 || run.rg || run.h2_cts || run.rg_list || run.h2_list || run.rg_all ||
      run.rg_tile) {
    fputs("Error: --rg-merge assembles the tiles of an earlier run; it takes no other\n"
          "mode.\n", stderr);
    return 1;
  }
  if (!run.out) {
    fputs("Error: --rg-merge needs --out.\n", stderr);
    return 1;
  }
  std::string log_path = std::string(run.out) + ".log";
  if (!OpenLog(log_path)) return 1;
  // The list of tile prefixes goes in as one comma-separated string; nothing here splits or checks
  // it.
  int rc = TessarRgMerge(run.rg_merge, run.out);
  if (!CloseLog(log_path, rc == 0)) return 1;
  return rc ? 1 : 0;
}

// The modes that build annotations parse their own options.
int RunMakeAnnot(int argc, char** argv) {
  TessarMakeAnnotOptsStruct opts;
  // Must succeed before opts.out is used in the next step, as the log's name is built from it.
  if (TessarParseMakeAnnot(argc, argv, &opts)) return 1;
  const std::string log_path = std::string(opts.out) + ".log";
  if (!OpenLog(log_path)) return 1;
  const int rc = TessarMakeAnnotRun(opts);
  // CloseLog stands first so that it runs even when rc is nonzero. The || binds tighter than ?:,
  // so either failure gives 1.
  return !CloseLog(log_path, rc == 0) || rc ? 1 : 0;
}

// Same course as RunMakeAnnot, but --out names a directory here rather than a prefix.
int RunMakeCts(int argc, char** argv) {
  TessarMakeCtsOptsStruct opts;
  if (TessarSetUpMakeCts(argc, argv, &opts)) return 1;
  // The log lies inside the output directory. fopen creates no directories, so it has to exist by
  // the time OpenLog is called.
  const std::string log_path = std::string(opts.out) + "/make_cts.log";
  if (!OpenLog(log_path)) return 1;
  const int rc = TessarMakeCtsRun(opts);
  return !CloseLog(log_path, rc == 0) || rc ? 1 : 0;
}

// The regression modes: LD Scores, weights, M, then the run.
int RunRegression(const TessarOptsStruct& topts, const RunSettings& run,
                  const TessarDriverHooks& hooks) {
  TraitListStruct list;
  // Comes before the thread and the large reads, so a bad trait list ends the run at once.
  if (ReadTraits(run, &list)) return 1;
  // The --h2 run's summary statistics are read on a second thread while the
  // LD Scores are read here, and looked up by the reference rows while the
  // weights are read; a failure there is printed only when the run takes
  // the rows, after every earlier step has succeeded. ahead is declared
  // after ref so that its thread has stopped before ref goes.
  TessarScoresStruct ref;
  TessarSumstatsAheadStruct ahead;
  // In the other modes ahead stays unstarted. The same condition guards the hand-over of ref
  // below, and the two must be kept alike.
  if (run.h2 && !run.h2_cts) TessarSumstatsAheadStart(run.h2, 0, &ahead);
  if (hooks.read_ldscores(run.ref_ld, run.ref_ld_chr, &ref)) return 1;
  // An empty reference would leave nothing to regress on, and TessarDecideM would take M to be 0
  // for a single column.
  if (ref.ids.empty()) {
    fputs("Error: No LD Scores read.\n", stderr);
    return 1;
  }
  TessarLog("Read reference panel LD Scores for %lu variants",
            static_cast<unsigned long>(ref.ids.size()));
  // Completes the line begun above: a single column ends it with a full stop, three columns give
  // "in 3 annotations."
  if (ref.annot_names.size() == 1) {
    TessarLog(".\n");
  } else {
    TessarLog(" in %u annotations.\n", static_cast<uint32_t>(ref.annot_names.size()));
  }
  // ref must be complete before this call and stay in place after it, because the second thread
  // looks up rows in it from now on.
  if (run.h2 && !run.h2_cts) TessarSumstatsAheadGiveRef(&ref, &ahead);
  TessarWeightMap weight_ld_scores;
  {
    // Lives just for this block. Its ID and score vectors are taken over by the map at the end, so
    // nothing should read wld after that.
    TessarScoresStruct wld;
    if (hooks.read_ldscores(run.w_ld, run.w_ld_chr, &wld)) return 1;
    // The map holds one weight per ID, and the scores can be handed over as they are when there is
    // exactly one column.
    if (wld.annot_names.size() != 1) {
      fprintf(stderr,
              "Error: --w-ld/--w-ld-chr must name a single LD Score column; %lu were\n"
              "found.  The regression weights come from one sum of r^2, taken over the\n"
              "regression variants.\n",
              static_cast<unsigned long>(wld.annot_names.size()));
      return 1;
    }
    TessarLog("Read regression weight LD Scores for %lu variants.\n",
              static_cast<unsigned long>(wld.ids.size()));
    // One column: a value per ID, taken over by the map without copies.
    TessarIdMapAdopt(&weight_ld_scores, &wld.ids, &wld.ld_scores);
  }
  std::vector<double> m;
  // Has to wait for the reference: the number of its columns says how many M values are needed,
  // and its row count is the fallback when there are no files.
  if (TessarDecideM(&topts, run.ref_ld, run.ref_ld_chr,
                    static_cast<uint32_t>(ref.annot_names.size()), ref.ids.size(),
                    hooks.read_m, &m)) {
    return 1;
  }
  // The mode checks in TessarMainWithHooks leave one of h2_cts, h2 and h2_list at most, so the
  // order of these three tests does not decide anything. The --rg modes come after them.
  if (run.h2_cts) {
    return hooks.h2_cts(run.h2_cts, &ref, weight_ld_scores, m, &topts, run.out);
  }
  if (run.h2) {
    // Passes ahead along with the path, so the estimator can take the rows already read instead of
    // reading the file again.
    return hooks.h2(run.h2, &ahead, &ref, run.ref_ld, run.ref_ld_chr,
                    weight_ld_scores, m, &topts, run.out);
  }
  if (run.h2_list) {
    return TessarEstimateH2List(list.paths, list.names, &ref, run.ref_ld, run.ref_ld_chr,
                                &weight_ld_scores, m, &topts, run.out);
  }
  // Must be tested before the plain --rg path below, because run.rg or run.rg_list is set in these
  // modes as well. With --rg-all alone the tile argument is null.
  if (run.rg_all || run.rg_tile) {
    return TessarEstimateRgAll(list.paths, list.names, run.rg_tile, &ref, &weight_ld_scores,
                               m, &topts, run.out);
  }
  // What is left is plain --rg or --rg-list. For --rg-list the paths are already in list; for --rg
  // the list is empty and the split of run.rg supplies them.
  std::vector<std::string> paths = list.paths;
  if (run.rg) TessarSplitComma(run.rg, &paths);
  // The first file is compared with each of the others, so one path gives no pair. "a,b,c" gives a
  // with b and a with c.
  if (paths.size() < 2) {
    fputs("Error: --rg needs at least two summary statistic files.\n", stderr);
    return 1;
  }
  return hooks.rg(paths, &ref, &weight_ld_scores, m, &topts, run.out);
}

}  // namespace

// Filled by position, so the entries must keep the order of the fields in TessarDriverHooks.
const TessarDriverHooks kTessarDriverHooks = {
    TessarReadLdscores, TessarReadM,      TessarMungeSumstats,
    TessarEstimateH2,   TessarEstimateRg, TessarEstimateH2Cts,
};

// Settles M in three steps: the --M value, then the count files next to the LD Scores, then the
// number of rows read. Each success returns 0 with exactly annot_ct entries in m; each failure
// returns 1 with a message already printed.
int TessarDecideM(const TessarOptsStruct* opts, const char* ref_ld,
                  uint32_t ref_ld_chr, uint32_t annot_ct, size_t variant_ct,
                  TessarReadMFn read_m, std::vector<double>* m) {
  // For the messages alone; read_m is told which files to use by the flag itself.
  const char* file_part = opts->not_m_5_50 ? ".l2.M" : ".l2.M_5_50";
  m->clear();
  // ApplyValueOpt stores just positive numbers here, so zero or below means --M was not given.
  if (opts->m_override > 0) {
    // One number cannot be divided among several annotations, so --M is accepted with a single LD
    // Score column alone.
    if (annot_ct == 1) {
      m->push_back(opts->m_override);
      return 0;
    }
    fprintf(stderr,
            "Error: --M takes one value per annotation; use the .l2.M%s files for a\n"
            "partitioned regression.\n",
            opts->not_m_5_50 ? "" : "_5_50");
    return 1;
  }
  uint32_t error_reported = 0;
  // A nonzero return covers two cases, and error_reported tells them apart: set means a message
  // was already printed, clear means no files were found and the fallbacks below may apply.
  if (read_m(ref_ld, ref_ld_chr, opts->not_m_5_50, m, &error_reported) == 0) {
    // Each entry belongs to the LD Score column at the same position, so a differing count means
    // the files and the columns do not belong together.
    if (m->size() == annot_ct) {
      // Summed for the log line alone: entries 1000 and 200 are logged as 1200, while m keeps
      // both.
      double sum = 0;
      for (double v : *m) sum += v;
      TessarLog("Read M = %g from the %s files next to --ref-ld.\n", sum,
                opts->not_m_5_50 ? ".M" : ".M_5_50");
      return 0;
    }
    fprintf(stderr,
            "Error: the %s files have %lu entries, but there are %u LD Score\n"
            "columns.\n",
            file_part, static_cast<unsigned long>(m->size()), annot_ct);
    return 1;
  }
  // Stops before the fallback, which would otherwise cover up a broken file with a guessed M.
  if (error_reported) return 1;
  // With one column the rows read can stand in for the count. With several, the row count says
  // nothing about how many variants each annotation holds, so those runs fail below.
  if (annot_ct == 1) {
    m->assign(1, static_cast<double>(variant_ct));
    TessarLog("No %s file found; taking M to be the %g LD Scores read.  Pass --M if the\n"
              "LD Scores were computed from a different variant set.\n",
              file_part, static_cast<double>(variant_ct));
    return 0;
  }
  fprintf(stderr,
          "Error: A partitioned regression needs the %s files, which name the\n"
          "variant count per annotation; none were found next to --ref-ld.\n",
          file_part);
  return 1;
}

// The order matters: modes with their own parser first, then ParseArgs, then munge and merge,
// which need no LD Scores, and last the checks for the regressions. The hooks serve munging and
// the regressions; the other modes call their functions directly.
int TessarMainWithHooks(int argc, char** argv, const TessarDriverHooks& hooks) {
  // Must come before ParseArgs, whose tables hold no --l2 and would refuse it as unrecognized.
  if (TessarArgsHaveL2(argc, argv)) return TessarL2Main(argc, argv);
  // Looks at every position, so the mode word may stand after its options. If both words are
  // given, the earlier one wins.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--make-annot") == 0) return RunMakeAnnot(argc, argv);
    if (strcmp(argv[i], "--make-cts") == 0) return RunMakeCts(argc, argv);
  }
  TessarOptsStruct topts;
  MungeOptsStruct mopts;
  RunSettings run;
  // Everything but kParseOk ends the program here. A failed parse has already printed its message.
  switch (ParseArgs(argc, argv, &topts, &mopts, &run)) {
    case kParseFail: return 1;
    case kParseVersion: printf("%s\n", kTessarVersion); return 0;
    // Help that was asked for goes to standard output with exit code 0; the same text for an
    // incomplete command line goes to stderr with exit code 1.
    case kParseHelp: printf(kUsage, kTessarVersion); return 0;
    case kParseOk: break;
  }
  // The presence of the --munge path is what selects this mode; there is no separate flag.
  if (mopts.sumstats_path) return RunMunge(mopts, run, hooks);
  if (run.rg_merge) return RunMerge(run);
  // Covers each pair of the three: the first part catches --h2-cts with either of the others, the
  // second --h2 with --rg.
  if (((run.h2 || run.rg) && run.h2_cts) || (run.h2 && run.rg)) {
    fputs("Error: --h2, --h2-cts and --rg are mutually exclusive.\n", stderr);
    return 1;
  }
  if (run.h2_list && (run.h2 || run.rg || run.h2_cts || run.rg_list || run.rg_all ||
                      run.rg_tile)) {
    fputs("Error: --h2-list cannot be combined with --h2, --h2-cts or the --rg modes.\n",
          stderr);
    return 1;
  }
  if (run.rg_list && (run.rg || run.h2 || run.h2_cts)) {
    fputs("Error: --rg-list replaces the paths of --rg; it cannot be combined with --rg,\n"
          "--h2 or --h2-cts.\n", stderr);
    return 1;
  }
  // ReadTraits relies on this when it splits run.rg without a null test.
  if ((run.rg_all || run.rg_tile) && !run.rg && !run.rg_list) {
    fputs("Error: --rg-all and --rg-tile need the traits, from --rg or --rg-list.\n", stderr);
    return 1;
  }
  // From here on run.ref_ld, run.w_ld and run.out are not null and at least one source of traits
  // is set, which RunRegression takes for granted.
  if ((!run.h2 && !run.rg && !run.h2_cts && !run.rg_list && !run.h2_list) || !run.ref_ld ||
      !run.w_ld || !run.out) {
    fprintf(stderr, kUsage, kTessarVersion);
    return 1;
  }
  std::string log_path = std::string(run.out) + ".log";
  // Opened after the checks above, so a refused command line does not empty the log of an earlier
  // run.
  if (!OpenLog(log_path)) return 1;
  // RunRegression has many early returns, but all of them come back here, so the log is closed in
  // one place.
  int rc = RunRegression(topts, run, hooks);
  // On failure the log is still closed here, so that its lines reach the
  // file; a close failure after a failed run adds no second message.
  if (!CloseLog(log_path, rc == 0)) return 1;
  // Estimators may return any nonzero value; the process reports just 0 or 1.
  return rc ? 1 : 0;
}

// Runs the driver with the real readers and estimators.
int TessarMain(int argc, char** argv) {
  return TessarMainWithHooks(argc, argv, kTessarDriverHooks);
}

}  // namespace varnel2

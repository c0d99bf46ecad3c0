// LD Scores from a genotype panel: the fileset <out>.l2.ldscore.gz,
// <out>.l2.M and <out>.l2.M_5_50 that the LD Score readers read.
//
// The estimator. Per variant, over the kept samples, the mean and standard
// deviation (divided by the number of present samples) of the allele-2
// counts over the present samples; a standardised genotype is (g - mean) /
// sd, a missing one 0. r(j, k) is the sum over all n kept samples of the
// products of standardised values, over n; the unbiased r^2 is
// r^2 - (1 - r^2) / (n - 2). The LD Score of variant j for annotation C is
// the sum over every reference variant k in j's window (j included) of
// unbiased r^2(j, k) * a_k(C). Windows never cross chromosomes: cM (|cM_k -
// cM_j| <= X), kb (|bp_k - bp_j| <= 1000 X) or variants (|k - j| <= X in
// file order after filtering). The reference set is every panel variant
// that is in --extract (when given), has sd > 0 and MAF >= --maf.
//
// Contract:
// - Library code: functions return 0 or 1 and put one complete "Error:
//   ...\n" message in *err; nothing is printed or logged here (the caller
//   logs the summary). On failure no output file is left behind.
// - Inputs: a binary fileset prefix or a VCF path (exactly one). The
//   annotation input is one of: none (one all-ones column, "L2"), an
//   in-memory matrix (names plus values, row-major, one row per panel
//   variant in file order: per .bim row, or per biallelic SNP of the VCF;
//   borrowed for the call), or an .annot file.
// - Threads: opts.thread_ct threads (the caller's included) compute; the
//   output does not depend on the thread count or on the processor. Calls
//   share no state; a call's progress callback runs on the calling thread.
// - Memory is bounded by the window: genotype planes, annotation rows and
//   partial sums of the variants of the current window, not of the
//   chromosome. The panel's variant list (.bim) is held whole.
#ifndef VARNEL_TESSAR_GENOTYPE_L2_H_
#define VARNEL_TESSAR_GENOTYPE_L2_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace varnel2 {

enum TessarL2WindowKind : uint32_t {
  kTessarL2WindowCm = 0,
  kTessarL2WindowKb = 1,
  kTessarL2WindowSnps = 2,
};

// The ID and sample lists of --extract, --keep and --print-snps.
struct TessarL2ListsStruct {
  uint32_t has_extract = 0;
  std::unordered_set<std::string> extract;
  uint32_t has_keep = 0;
  std::unordered_set<std::string> keep;  // "<family ID>\t<individual ID>"
  uint32_t has_print = 0;
  std::unordered_set<std::string> print_snps;
};

// Reads the lists whose paths are given (null: not given). ID lists: the
// first field of each line; --keep: family and individual ID.
int TessarL2ReadLists(const char* extract, const char* keep, const char* print_snps,
                      TessarL2ListsStruct* lists, std::string* err);

struct TessarL2OptionsStruct {
  TessarL2WindowKind window_kind = kTessarL2WindowCm;
  double window = 1.0;
  uint32_t yes_really = 0;  // allow a window that spans a whole chromosome
  double maf = 0;           // leave out variants with MAF below this
  uint32_t thread_ct = 1;
  const TessarL2ListsStruct* lists = nullptr;  // null: no lists
  // Called now and then with the panel variants read so far and the total
  // (0 when unknown, as for VCF).
  void (*progress)(void* ctx, uint64_t done, uint64_t total) = nullptr;
  void* progress_ctx = nullptr;
};

struct TessarL2AnnotInputStruct {
  const std::vector<std::string>* names = nullptr;  // with values: a matrix
  const double* values = nullptr;
  const char* annot_path = nullptr;  // or an .annot file
  uint32_t thin = 0;                 // the file has the annotation columns only
};

struct TessarL2ColumnSummaryStruct {
  double mean, sd, min, q1, median, q3, max;
};

// What the summary of the written columns is made from; the statistics of
// several filesets (chromosomes) merge. Quartiles come from the rows kept
// in sample: every row up to kTessarL2SampleRows rows, beyond that every
// sample_stride-th row (so memory stays bounded); they are exact for up to
// that many rows.
constexpr uint64_t kTessarL2SampleRows = 16384;
struct TessarL2ColumnStatsStruct {
  uint64_t row_ct = 0;
  uint64_t sample_stride = 1;
  std::vector<double> sum, sum_sq, min, max;
  std::vector<double> sample;  // row-major, one row per sampled row
};

// TessarL2MergeStats and TessarL2Summarize (l2_write.h) merge and summarise.

struct TessarL2SummaryStruct {
  uint64_t panel_variant_ct = 0;
  uint64_t vcf_skipped_ct = 0;    // VCF records that are not biallelic SNPs
  uint64_t panel_sample_ct = 0;
  uint64_t sample_ct = 0;          // kept samples
  uint64_t extract_dropped_ct = 0;  // panel variants not in --extract
  uint64_t extract_absent_ct = 0;   // --extract IDs not in the panel
  uint64_t constant_ct = 0;         // sd 0: monomorphic or all missing
  uint64_t maf_dropped_ct = 0;
  uint64_t reference_ct = 0;
  uint64_t printed_ct = 0;
  std::vector<std::string> column_names;  // as written, e.g. "L2", "baseL2"
  TessarL2ColumnStatsStruct stats;  // over the printed rows
  std::vector<double> m;       // per annotation, over the reference set
  std::vector<double> m_5_50;  // the same over MAF > 0.05
};

// Computes the LD Scores of one panel (bfile_prefix or vcf_path, the other
// null) and writes <out_prefix>.l2.ldscore.gz, .l2.M and .l2.M_5_50.
int TessarL2WriteFileset(const char* bfile_prefix, const char* vcf_path,
                         const TessarL2AnnotInputStruct& annot,
                         const TessarL2OptionsStruct& opts, const char* out_prefix,
                         TessarL2SummaryStruct* summary, std::string* err);

// The same for a binary fileset and an in-memory annotation matrix:
// annot_names.size() columns, values row-major with one row per .bim
// variant. The entry point of annotations built in memory (gene sets).
int TessarL2FromMatrix(const char* bfile_prefix, const TessarL2OptionsStruct& opts,
                       const std::vector<std::string>& annot_names,
                       const double* annot_values, const char* out_prefix,
                       TessarL2SummaryStruct* summary, std::string* err);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_L2_H_

// Entry points of tessar's four run modes, called by the driver after it has
// parsed the options (and, for the regressions, read the LD Scores and
// decided M). Each returns 0 on success and 1 after printing its own error;
// each writes and closes its own result files.
#ifndef VARNEL_TESSAR_RUNS_RUNS_H_
#define VARNEL_TESSAR_RUNS_RUNS_H_

#include <string>
#include <vector>

#include "tessar/common/options.h"
#include "tessar/munge/munge.h"
#include "tessar/readers/ldscore.h"
#include "tessar/readers/sumstats.h"

namespace varnel2 {

// A summary-statistics file being read ahead (tessar/readers/sumstats.h).
struct TessarSumstatsAheadStruct;

// Logs the small-variant-count warning when variant_ct < 200000.
void TessarWarnLength(uint32_t variant_ct);

// Takes the IDs and the LD Score matrix of *ref for its merged data (one
// matrix is held, not two); the names and column counts stay. ahead, when
// not null, is the read of sumstats_path the driver started beside the LD
// Scores (TessarSumstatsAheadStart); the file is read here otherwise.
int TessarEstimateH2(const char* sumstats_path, TessarSumstatsAheadStruct* ahead,
                     TessarScoresStruct* ref,
                     const char* ref_ld, uint32_t ref_ld_chr,
                     const TessarWeightMap& weight_ld_scores,
                     const std::vector<double>& m, const TessarOptsStruct* opts,
                     const char* out_prefix);

// Takes the IDs and the LD Score matrix of *ref for the first trait's merged
// data, and frees the weights once that merge is made: the pairs read
// neither, so neither is held through them.
int TessarEstimateRg(const std::vector<std::string>& sumstats_paths,
                     TessarScoresStruct* ref, TessarWeightMap* weight_ld_scores,
                     const std::vector<double>& m, const TessarOptsStruct* opts,
                     const char* out_prefix);

// Takes the IDs and the LD Score matrix of *ref (the baseline) for its merged
// data, as TessarEstimateH2 does.
int TessarEstimateH2Cts(const char* sumstats_path, TessarScoresStruct* ref,
                        const TessarWeightMap& weight_ld_scores,
                        const std::vector<double>& m,
                        const TessarOptsStruct* opts, const char* out_prefix);

// The --h2 steps after the join, from the merged rows on (ceiling, fit,
// log, <prefix>.h2 and .results): what TessarEstimateH2 does once the rows
// are merged, shared with --h2-list. ref gives the annotation names and
// column counts only. overlap, when given, keeps the --overlap-annot
// matrix for the next call, so the .annot files are read once. held, when
// given, receives the message of a failure that belongs to this trait's
// data (no variants, a ceiling that removes every one, a failed fit)
// instead of printing it; a file that cannot be written or read is
// printed in any case (held stays empty). summary, when given, receives
// the numbers of the .h2 row.
struct TessarH2OverlapCacheStruct {
  bool have = false;
  std::vector<double> overlap;
  double total = 0;
};
struct TessarH2SummaryStruct {
  bool ok = false;
  double h2 = 0, h2_se = 0, intercept = 0, intercept_se = 0, ratio = 0, ratio_se = 0;
  double mean_chisq = 0, lambda_gc = 0, m = 0;
  uint32_t n_snp = 0, n_blocks = 0;
};
int TessarH2FromMerged(TessarDataStruct* data, const TessarScoresStruct& ref,
                       const char* ref_ld, uint32_t ref_ld_chr, const std::vector<double>& m,
                       const TessarOptsStruct* opts, const char* out_prefix,
                       TessarH2OverlapCacheStruct* overlap, std::string* held,
                       TessarH2SummaryStruct* summary);

// --h2-list: each trait of the list (names: the trait names) fitted as --h2
// fits it, against LD Scores and weights read once; writes
// <prefix>.<name>.h2 (and .results) per trait and <prefix>.h2.tsv. Takes
// the reference matrix and IDs, and frees the weights.
int TessarEstimateH2List(const std::vector<std::string>& paths,
                         const std::vector<std::string>& names, TessarScoresStruct* ref,
                         const char* ref_ld, uint32_t ref_ld_chr,
                         TessarWeightMap* weight_ld_scores, const std::vector<double>& m,
                         const TessarOptsStruct* opts, const char* out_prefix);

// --rg-all: the genetic correlation of every pair i < j of the traits
// (names: the trait names), or of the pairs of one tile (tile_text
// "<i0>-<i1>,<j0>-<j1>", null for all). Writes <prefix>.rg, and the
// matrices and <prefix>.rg.traits (whole run) or <prefix>.rg.tile (tile);
// see rg_matrix.h. Takes the reference matrix and IDs, and frees the
// weights.
int TessarEstimateRgAll(const std::vector<std::string>& paths,
                        const std::vector<std::string>& names, const char* tile_text,
                        TessarScoresStruct* ref, TessarWeightMap* weight_ld_scores,
                        const std::vector<double>& m, const TessarOptsStruct* opts,
                        const char* out_prefix);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RUNS_RUNS_H_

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

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RUNS_RUNS_H_

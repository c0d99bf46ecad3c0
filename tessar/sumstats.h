// Reading .sumstats files and joining them with the LD Scores.
//
// Contract: TessarReadSumstats and TessarMergeSecondTrait return 0 on success
// and 1 after printing one "Error: ..." message to standard error. TessarMerge
// cannot fail; an empty result is the caller's to report. The run owns the
// row map and every TessarDataStruct it makes.
#ifndef VARNEL_TESSAR_SUMSTATS_H_
#define VARNEL_TESSAR_SUMSTATS_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessar/ldscore.h"

namespace varnel2 {

struct TessarSumstatRowStruct {
  double z;
  double n;
  char a1;
  char a2;
};

// Merged regression input, one row per kept variant, in reference LD Score
// order. ld_scores is row-major with annot_ct values per row; every other
// non-empty vector has one entry per row.
struct TessarDataStruct {
  std::vector<double> ld_scores;
  std::vector<double> ld_tot;
  uint32_t annot_ct = 0;
  std::vector<double> w_ld;
  std::vector<double> z;
  std::vector<double> n;
  std::vector<double> second_z;
  std::vector<double> second_n;
  std::vector<char> a1;
  std::vector<char> a2;
  std::vector<std::string> ids;
};

using TessarSumstatMap = std::unordered_map<std::string, TessarSumstatRowStruct>;

}  // namespace varnel2

#endif  // VARNEL_TESSAR_SUMSTATS_H_

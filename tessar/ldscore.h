// LD Score fileset reading and variant-count (.l2.M / .l2.M_5_50) files.
//
// Contract: every function that can fail returns 0 on success and 1 on
// failure after printing one "Error: ..." message to standard error (never to
// the log). TessarReadM is the exception: it returns 1 silently when no
// variant-count file exists and sets *error_reported only when it printed.
// The caller owns the result structs, which must be empty when passed in.
#ifndef VARNEL_TESSAR_LDSCORE_H_
#define VARNEL_TESSAR_LDSCORE_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnel2 {

// The LD Scores of a list of filesets: one row per variant (unique IDs), one
// column per annotation, row-major in ld_scores.
struct TessarScoresStruct {
  std::vector<std::string> ids;
  std::vector<std::string> annot_names;
  std::vector<uint32_t> fileset_annot_cts;
  std::vector<double> ld_scores;
};

// One fileset while it is read.
struct TessarRawScoresStruct {
  std::vector<std::string> ids;
  std::vector<int64_t> chrs;
  std::vector<int64_t> bps;
  std::vector<double> ld_scores;
  std::vector<std::string> annot_names;
  std::unordered_map<std::string, int64_t> chr_name_codes;
  bool has_chr_bp = false;
};

int TessarReadLdscores(const char* filesets, uint32_t per_chrom,
                       TessarScoresStruct* out);

int TessarReadM(const char* filesets, uint32_t per_chrom, uint32_t not_m_5_50,
                std::vector<double>* m, uint32_t* error_reported);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_LDSCORE_H_

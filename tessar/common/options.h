// tessar's option records and the small parsers the command line shares
// with the runs.
//
// TessarOptsStruct and MungeOptsStruct hold what the command line chose; the
// command line fills them and the runs and readers only read them. Their
// strings are borrowed from argv and live as long as the program. The
// helpers below allocate only into the vectors the caller passes; they hold
// no state and are safe to call from any thread, except TessarParseNumList,
// which prints its error to standard error.
#ifndef VARNEL_TESSAR_COMMON_OPTIONS_H_
#define VARNEL_TESSAR_COMMON_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessar/common/id_map.h"

namespace varnel2 {

// Regression options. Strings are borrowed from argv. A NaN element of a
// per-phenotype list means "no value for that phenotype".
struct TessarOptsStruct {
  uint32_t n_blocks = 200;
  uint32_t chisq_max_given = 0;
  double chisq_max = 0;
  uint32_t two_step_given = 0;
  double two_step = 30;
  uint32_t no_intercept = 0;
  uint32_t not_m_5_50 = 0;
  uint32_t no_check_alleles = 0;
  uint32_t overlap_annot = 0;
  uint32_t print_cov = 0;
  uint32_t print_delete_vals = 0;
  uint32_t print_all_cts = 0;
  const char* ref_ld_chr_cts = nullptr;
  const char* frqfile = nullptr;
  uint32_t frqfile_chr = 0;
  double m_override = 0;
  std::vector<double> intercept_h2;
  std::vector<double> intercept_gencov;
  std::vector<double> samp_prev;
  std::vector<double> pop_prev;
};

// Munge options; strings are borrowed from argv, null when not given.
struct MungeOptsStruct {
  const char* sumstats_path = nullptr;
  const char* merge_alleles_path = nullptr;
  const char* snp_col = nullptr;
  const char* a1_col = nullptr;
  const char* a2_col = nullptr;
  const char* p_col = nullptr;
  const char* n_col = nullptr;
  const char* n_cas_col = nullptr;
  const char* n_con_col = nullptr;
  const char* frq_col = nullptr;
  const char* info_col = nullptr;
  const char* info_list = nullptr;
  const char* nstudy_col = nullptr;
  const char* signed_sumstats = nullptr;
  const char* ignore_cols = nullptr;
  const char* vcf_study = nullptr;  // the study column of a VCF input
  double n_override = 0;
  double n_cas_override = 0;
  double n_con_override = 0;
  double info_min = 0.9;
  double maf_min = 0.01;
  double n_min = 0;
  uint32_t n_min_given = 0;
  double nstudy_min = 0;
  uint32_t nstudy_min_given = 0;
  uint32_t a1_inc = 0;
  uint32_t no_alleles = 0;
  uint32_t keep_maf = 0;
  uint32_t daner = 0;
};

// Variant ID -> regression-weight LD Score (first occurrence of an ID wins).
using TessarWeightMap = TessarIdMapStruct<double>;

// Appends every piece of text between commas to *out, empty pieces included;
// an empty text gives one empty piece.
void TessarSplitComma(const char* text, std::vector<std::string>* out);

// Appends the comma-separated numbers of text to *out: "N", "n" or an empty
// piece give NaN. Returns nonzero after printing
// "Error: Invalid <option> value '<piece>'." for a piece that does not scan.
int TessarParseNumList(const char* text, const char* option_name,
                       std::vector<double>* out);

// Element index of list, or null when past the end or NaN.
const double* TessarOptAt(const std::vector<double>& list, uint32_t index);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_COMMON_OPTIONS_H_

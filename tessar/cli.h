// tessar's command line and run driver.
//
// TessarMain parses the whole command line into TessarOptsStruct and
// MungeOptsStruct, decides the mode, opens <prefix>.log, reads the LD Scores
// for the regression modes, decides M and dispatches; it returns the exit
// status (0 or 1). Every failure prints one "Error: ..." message to standard
// error. The small helpers below are shared with the run functions.
#ifndef VARNEL_TESSAR_CLI_H_
#define VARNEL_TESSAR_CLI_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessar/id_map.h"
#include "tessar/ldscore.h"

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

// A summary-statistics file being read ahead (tessar/sumstats.h).
struct TessarSumstatsAheadStruct;

// Parses the command line, runs the chosen mode and returns the exit status.
int TessarMain(int argc, char** argv);

// The readers and runs the driver calls; tests substitute fakes.
using TessarReadLdscoresFn = int (*)(const char*, uint32_t, TessarScoresStruct*);
using TessarReadMFn = int (*)(const char*, uint32_t, uint32_t, std::vector<double>*,
                              uint32_t*);
struct TessarDriverHooks {
  TessarReadLdscoresFn read_ldscores;
  TessarReadMFn read_m;
  int (*munge)(const MungeOptsStruct*, const char*);
  int (*h2)(const char*, TessarSumstatsAheadStruct*, TessarScoresStruct*,
            const char*, uint32_t, const TessarWeightMap&,
            const std::vector<double>&, const TessarOptsStruct*, const char*);
  int (*rg)(const std::vector<std::string>&, TessarScoresStruct*, TessarWeightMap*,
            const std::vector<double>&, const TessarOptsStruct*, const char*);
  int (*h2_cts)(const char*, TessarScoresStruct*, const TessarWeightMap&,
                const std::vector<double>&, const TessarOptsStruct*, const char*);
};
extern const TessarDriverHooks kTessarDriverHooks;
int TessarMainWithHooks(int argc, char** argv, const TessarDriverHooks& hooks);

// Decides M, one count per reference LD Score column (annot_ct columns,
// variant_ct variants): --M, else the variant-count files, else (one
// column only) the number of LD Scores read. Logs what it decided; returns
// 1 after printing an error.
int TessarDecideM(const TessarOptsStruct* opts, const char* ref_ld,
                  uint32_t ref_ld_chr, uint32_t annot_ct, size_t variant_ct,
                  TessarReadMFn read_m, std::vector<double>* m);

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

// Logs the small-variant-count warning when variant_ct < 200000.
void TessarWarnLength(uint32_t variant_ct);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_CLI_H_

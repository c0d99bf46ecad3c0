// tessar's command line and run driver.
//
// TessarMain parses the whole command line into TessarOptsStruct and
// MungeOptsStruct, decides the mode, opens <prefix>.log, reads the LD Scores
// for the regression modes, decides M and dispatches; it returns the exit
// status (0 or 1). Every failure prints one "Error: ..." message to standard
// error.
#ifndef VARNEL_TESSAR_CLI_CLI_H_
#define VARNEL_TESSAR_CLI_CLI_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessar/common/options.h"
#include "tessar/readers/ldscore.h"

namespace varnel2 {

// A summary-statistics file being read ahead (tessar/readers/sumstats.h).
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

}  // namespace varnel2

#endif  // VARNEL_TESSAR_CLI_CLI_H_

// velmar's command line and run driver.
//
// VelmarMain parses the command line into VelmarOptsStruct, reads and
// merges the inputs, then runs Sigma, Omega, the estimates, maxFDR and the
// output in that order (phases.h), and returns the exit status: 0 after a
// complete run or --version, 1 after the usage text or any error. Every
// failure prints one "Error: ..." message to standard error; progress goes
// to standard output. The driver owns the merged data set, Sigma, Omega,
// the work arrays and the result matrices, and frees them on every path.
// Beside <prefix>.velmar a complete run writes <prefix>.sigma and
// <prefix>.omega (run_summary.h), with --per-trait the per-trait files
// (trait_files.h), and a run that printed anything writes <prefix>.log
// (run_log.h).
#ifndef VARNEL_VELMAR_CLI_H_
#define VARNEL_VELMAR_CLI_H_

#include <cstdint>

namespace varnel2 {

// Run options; strings are borrowed from argv, null when not given.
struct VelmarOptsStruct {
  const char* sumstats = nullptr;
  const char* zn = nullptr;
  const char* ldscore = nullptr;
  const char* sigma = nullptr;
  const char* ref_ld_chr = nullptr;
  const char* out = nullptr;
  double n = 0;  // --n, 0 when not given
  double m = 0;  // --m, 0 when not given
  double p_sig = 5e-8;
  uint32_t intervals = 10;
  int32_t threads = 1;  // --threads as given
  uint32_t keep_palindromic = 0;
  uint32_t no_maxfdr = 0;
  uint32_t per_trait = 0;
};

// Outcome of parsing the command line.
enum VelmarParseResult {
  kVelmarParseOk,
  kVelmarParseFail,
  kVelmarParseVersion,
  kVelmarParseHelp
};

// Walks argv; prints the message of the first bad argument and returns
// kVelmarParseFail, or stops at --version.
VelmarParseResult VelmarParseArgs(int argc, char** argv, VelmarOptsStruct* opts);

// The thread count of the parallel phases: --threads, 1 for 0, and for a
// negative value the number of processors available (at least 2).
uint32_t VelmarThreadCt(int32_t threads);

int VelmarMain(int argc, char** argv);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_CLI_H_

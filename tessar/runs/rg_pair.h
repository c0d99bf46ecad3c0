// What one genetic-correlation pair needs beyond its fits, shared by the
// --rg run (the first trait against each other) and the --rg-all run (every
// pair): the pair's fixed intercepts and two-step decision, the genetic
// correlation with its ratio-jackknife standard error, the pair's log lines,
// its optional covariance and delete-value files, and its row of the .rg
// table. Both runs call the same functions, so a pair's numbers, log lines
// and .rg row are the same in either.
//
// Contract: single-threaded per call, no state. TessarRgCorrelate computes
// and logs nothing, so it may run on a worker thread; the Log and Write
// functions log through TessarLog (main thread only). TessarRgWritePairFiles
// returns 1 after printing "Error: ..." when a file fails.
#ifndef VARNEL_TESSAR_RUNS_RG_PAIR_H_
#define VARNEL_TESSAR_RUNS_RG_PAIR_H_

#include <cstdint>
#include <string>

#include "foundation/errors.h"
#include "tessar/common/options.h"
#include "tessar/regress/gencov.h"
#include "tessar/regress/hsq.h"

namespace varnel2 {

// One pair's entry of the summary; everything starts as not available.
struct TessarRgSummaryStruct {
  double rg = NotAvailable();
  double rg_se = NotAvailable();
  double rg_z = NotAvailable();
  double rg_p = NotAvailable();
  double h2 = NotAvailable();
  double h2_se = NotAvailable();
  double h2_int = NotAvailable();
  double h2_int_se = NotAvailable();
  double gcov = NotAvailable();
  double gcov_se = NotAvailable();
  double gcov_int = NotAvailable();
  double gcov_int_se = NotAvailable();
};

// The fixed intercepts of one pair; a null pointer leaves that one free.
// The record must not be copied once the pointers are set (they point into
// it): build it in place with TessarRgPairIntercepts.
struct TessarRgInterceptsStruct {
  double h2_1 = 1.0;
  double h2_k = 1.0;
  double gencov = 0.0;
  const double* fixed_h2_1 = nullptr;
  const double* fixed_h2_k = nullptr;
  const double* fixed_gencov = nullptr;
};

constexpr uint32_t kTessarNoGencovIndex = 0xffffffffu;

// The intercepts of the pair (trait at list index i1, trait at index ik):
// --no-intercept fixes all three; otherwise --intercept-h2 elements i1 and
// ik, and --intercept-gencov element gencov_index (kTessarNoGencovIndex:
// none), each when given.
void TessarRgPairIntercepts(const TessarOptsStruct& opts, uint32_t i1, uint32_t ik,
                            uint32_t gencov_index, TessarRgInterceptsStruct* pi);

// Whether a pair whose first trait is at list index i1 uses the two-step
// estimator (a annotations): its cutoff in *cutoff and a pointer to it, or
// null. *ignored is set when --two-step was given but cannot apply (a > 1).
const double* TessarRgTwoStep(const TessarOptsStruct& opts, uint32_t a, uint32_t i1,
                              double* cutoff, bool* ignored);

// The run's announcement of the two-step decision, as the --rg run logs it.
void TessarRgLogTwoStep(const double* two_step, bool ignored);

// True when a failed fit was the engine's two-step shortage (the estimator
// applied: free intercept, one annotation; fewer rows than blocks below
// the cutoff), which the engine reports itself.
bool TessarRgTwoStepShortage(const double* two_step, const double* fixed, uint32_t a,
                             const double* stat, uint32_t n, uint32_t blocks);

struct TessarRgFitsStruct {
  TessarHsqResultStruct hsq1;
  TessarHsqResultStruct hsqk;
  TessarGencovResultStruct gencov;
};

// Outcomes of TessarRgCorrelate.
enum TessarRgOutcome : uint32_t {
  kTessarRgEstimated = 0,   // rg, its standard error, z and p
  kTessarRgH2OutOfBounds,   // a heritability not above 0: rg NA
  kTessarRgNonpositiveBlock,  // rg without a standard error
};

// The heritability and covariance columns of the summary from the fits,
// then the genetic correlation; returns the outcome.
TessarRgOutcome TessarRgCorrelate(const TessarRgFitsStruct& f, TessarRgSummaryStruct* s);

// Logs the pair's heritabilities (the first trait's only with print_first;
// title_k heads the other's) and covariance, as --rg does after the fits;
// the prevalences are list elements i1 and ik.
void TessarRgLogFits(const TessarRgFitsStruct& f, const TessarOptsStruct& opts, uint32_t i1,
                     uint32_t ik, bool print_first, const char* title_k);

// Logs the genetic correlation block.
void TessarRgLogCorrelation(const TessarRgSummaryStruct& s, TessarRgOutcome outcome);

// Writes the optional covariance and delete-value files of a pair, named
// stem + ".hsq1.cov" and so on.
int TessarRgWritePairFiles(const std::string& stem, const TessarRgFitsStruct& f,
                           const TessarOptsStruct& opts);

// The pair's .rg row (with its line feed), as "%.9g" writes every number.
std::string TessarRgRow(const std::string& p1, const std::string& pk, double h2_1,
                        double h2_1_se, const TessarRgSummaryStruct& s);

// The .rg header line, with its line feed.
extern const char kTessarRgHeader[];

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RUNS_RG_PAIR_H_

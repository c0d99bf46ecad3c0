// Several of velmar's LD Score regressions (ld_regress.h) of one kind, run
// together straight from the merged Z and N: every univariate regression
// of Z_i^2, or every bivariate one of Z_i Z_j, in the same passes over the
// variants.
//
// Each regression gives exactly what VelmarLdRegress gives for its
// inputs (y = Z_i Z_j, N = N_i or sqrt(N_i N_j), ld = w_ld = the LD
// Scores): per variant the same operations in the same order, and every
// sum its own accumulator running in variant order. Why it is faster: one
// regression alone writes its response, sample sizes and weights to work
// arrays and makes about ten passes over them; here a pass reads each
// variant's row of Z and N once for every regression of the batch, and
// computes the weights and the regressor where they are used, so a batch
// makes four passes and needs no work arrays.
//
// Contract:
// - Single-threaded, prints nothing. Z and N are variant_ct x trait_ct
//   row-major by variant; ld has variant_ct entries; the caller owns them
//   and the fit records.
// - VelmarLdRegBatchRun fills est, intercept and failed of every fit; a fit
//   fails as VelmarLdRegress does (no variants, a zero mean of ld * N, a
//   singular weighted system), and a failed fit takes no further part.
//   Returns 1 when its accumulators cannot be allocated, else 0.
#ifndef VARNEL_VELMAR_LD_REGRESS_BATCH_H_
#define VARNEL_VELMAR_LD_REGRESS_BATCH_H_

#include <cstdint>

#include "velmar/ld_regress.h"

namespace varnel2 {

// One regression of a batch. i and j are the traits (i == j for a
// univariate one); the h2 and intercept inputs are read by bivariate ones.
struct VelmarLdRegFitStruct {
  uint32_t i;
  uint32_t j;
  double h2_1;
  double h2_2;
  double intercept_1;
  double intercept_2;
  // Results.
  double est;
  double intercept;
  uint32_t failed;
};

uint32_t VelmarLdRegBatchRun(const double* z, const double* n, const double* ld,
                            uint64_t variant_ct, uint32_t trait_ct, double m,
                            VelmarLdRegKind kind, VelmarLdRegFitStruct* fits,
                            uint32_t fit_ct);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_LD_REGRESS_BATCH_H_

// LD Score regression of one annotation and the intercept: the heritability
// and genetic covariance fits of --h2 with one annotation and of every --rg
// pair. It computes exactly what the general engine does for one annotation
// (the same values, every floating-point operation in the same order, so
// every printed digit is the same) in a handful of fused passes over the
// rows instead of some twenty.
//
// Contract:
// - Single-threaded per call. The rows are walked in file order; each
//   re-weighting and the weighted fit or the jackknife that uses it are one
//   pass, so the weights are never stored.
// - Scratch arrays are kept per thread between calls and reused (they grow
//   to the largest fit seen on the thread), so that a run of many fits
//   allocates them once. Calls on one thread must not nest (they do not:
//   the function calls nothing that calls back).
// - For the covariance, the weights take sqrt(N1 N2) from ctx.n, which
//   holds it (see TessarRegCtxStruct), instead of computing it again.
// - Returns as TessarRegress (0, or 1 on singular normal equations, a
//   nonpositive or NaN weight, zero rows or blocks, and after printing the
//   two-step shortage message). The caller owns every array and *jknife.
#ifndef VARNEL_TESSAR_REGRESS_REGRESS_SMALL_H_
#define VARNEL_TESSAR_REGRESS_REGRESS_SMALL_H_

#include <cstdint>

#include "tessar/regress/regress.h"

namespace varnel2 {

// TessarRegress for ctx.n_annot == 1 (ctx.ld is then one value per row).
int TessarRegressSmall(const TessarRegCtxStruct& ctx, const double* y,
                       uint32_t n_snp, uint32_t n_blocks,
                       const double* fixed_intercept,
                       const double* two_step_cutoff,
                       const double* two_step_stat, double default_intercept,
                       TessarJknifeStruct* jknife, double* nbar_out);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_REGRESS_REGRESS_SMALL_H_

// Sigma, the residual covariance of the traits' Z statistics, estimated by
// LD Score regression: univariate intercepts of Z^2 on LD Score on the
// diagonal, bivariate intercepts of Z_i Z_j off it; and the printing of
// trait x trait matrices.
//
// Contract:
// - Single-threaded; runs on the driver thread. Z and N are variant_ct x
//   trait_ct row-major by variant, ld has variant_ct entries, sigma is
//   trait_ct x trait_ct row-major; the caller owns them all.
// - VelmarEstimateSigma prints its progress lines to standard output and,
//   on failure, one "Error: ..." message to standard error, and returns 1;
//   0 on success with every element of sigma written. Its work arrays are
//   allocated and released inside the call.
// - VelmarPrintMatrix writes to standard output and cannot fail.
#ifndef VARNEL_VELMAR_SIGMA_H_
#define VARNEL_VELMAR_SIGMA_H_

#include <cstdint>

namespace varnel2 {

uint32_t VelmarEstimateSigma(const double* z, const double* n,
                             const double* ld, uint64_t variant_ct,
                             uint32_t trait_ct, double m, double* sigma);

// "<title>:" and one line per row, each element as " %g" after one space.
void VelmarPrintMatrix(const char* title, uint32_t trait_ct,
                       const double* matrix);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_SIGMA_H_

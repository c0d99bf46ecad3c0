// Omega, the covariance across traits of the standardised genetic effects
// (Z / sqrt(N)): the method-of-moments estimate from the merged Z and N
// matrices and Sigma, the adjustment that makes it positive semidefinite,
// and the check that a trait's own variance is positive before its
// estimates are computed.
//
// Contract:
// - Single-threaded; no allocation. Matrices are trait_ct x trait_ct
//   row-major; Z and N are variant_ct x trait_ct, row-major by variant. The
//   caller owns all of them.
// - VelmarGmmOmega and VelmarPosDefAdjustment cannot fail and print nothing.
// - VelmarCheckOmegaDiagonal prints its "Error: ..." message to standard
//   error and returns 1 when Omega[t][t] is not positive, else 0.
#ifndef VARNEL_VELMAR_OMEGA_H_
#define VARNEL_VELMAR_OMEGA_H_

#include <cstdint>

namespace varnel2 {

// Omega[i][j] = mean over variants of (Z_i Z_j - Sigma[i][j]) / sqrt(N_i N_j).
// Cannot fail: returns 0, as the driver's phase hooks return a status.
int VelmarGmmOmega(const double* z, const double* n, const double* sigma,
                   uint64_t variant_ct, uint32_t trait_ct, double* omega);

// When Omega has a negative eigenvalue: caps every |correlation| above 1 at
// 0.99, then shrinks the off-diagonal elements by 0.99 until the smallest
// eigenvalue is 0 or more, at most 1000 times. *shrink_ct receives the
// number of shrink steps (the cap is not counted). scratch holds
// trait_ct^2 doubles.
void VelmarPosDefAdjustment(uint32_t trait_ct, double* omega, double* scratch,
                            uint32_t* shrink_ct);

// trait_idx is 0-based; the message names it both ways.
uint32_t VelmarCheckOmegaDiagonal(uint32_t trait_ct, const double* omega,
                                  uint32_t trait_idx);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_OMEGA_H_

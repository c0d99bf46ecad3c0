// Dense-matrix helpers of velmar for small symmetric trait x trait matrices
// (row-major doubles, element [i][j] at i * trait_ct + j): the smallest
// eigenvalue by cyclic Jacobi rotations and inversion by Gauss-Jordan
// elimination with partial pivoting.
//
// Contract:
// - Pure functions: no allocation, no printing, no state; thread-safe as long
//   as each thread passes its own scratch.
// - The caller owns the matrix and the scratch. VelmarMinEigenvalue leaves
//   the matrix unchanged and uses trait_ct^2 doubles of scratch.
//   VelmarInvertMatrix uses trait_ct * 2 trait_ct doubles of scratch and
//   returns 0 with the inverse written over the matrix, or 1 when a pivot is
//   exactly 0 (singular), leaving the matrix unchanged. No tolerance is used.
#ifndef VARNEL_VELMAR_MATRIX_H_
#define VARNEL_VELMAR_MATRIX_H_

#include <cmath>
#include <cstdint>

namespace varnel2 {

// At most 100 sweeps, stopping early once the sum of squared upper
// off-diagonal elements is at most 1e-30; returns the smallest diagonal
// element of the rotated copy.
double VelmarMinEigenvalue(uint32_t trait_ct, const double* matrix,
                           double* scratch);

uint32_t VelmarInvertMatrix(uint32_t trait_ct, double* matrix,
                            double* scratch);

// The elimination itself, on an augmented matrix [A | I] of trait_ct rows
// of 2 trait_ct doubles, in place: 0 with A^-1 in the right half, or 1 at
// the first zero pivot (aug is then partly reduced). kCt fixes trait_ct at
// compile time (0: use trait_ct) so that the per-variant estimates get
// fully unrolled loops for the usual 2 to 4 traits; the operations and
// their order are the same for every kCt, and so are the results.
template <uint32_t kCt>
inline uint32_t VelmarGaussJordan(uint32_t trait_ct, double* aug) {
  const uint32_t ct = kCt ? kCt : trait_ct, w = 2 * ct;
  for (uint32_t k = 0; k < ct; ++k) {
    uint32_t r = k;
    double best = std::fabs(aug[k * w + k]);
    for (uint32_t i = k + 1; i < ct; ++i) {
      const double v = std::fabs(aug[i * w + k]);
      if (v > best) {
        best = v;
        r = i;
      }
    }
    if (best == 0) return 1;
    double* rk = aug + k * w;
    if (r != k) {
      double* rr = aug + r * w;
      for (uint32_t j = 0; j < w; ++j) {
        const double tmp = rk[j];
        rk[j] = rr[j];
        rr[j] = tmp;
      }
    }
    const double inv = 1.0 / rk[k];
    for (uint32_t j = 0; j < w; ++j) rk[j] *= inv;
    for (uint32_t l = 0; l < ct; ++l) {
      double* rl = aug + l * w;
      const double f = rl[k];
      if (l == k || f == 0) continue;
      for (uint32_t j = 0; j < w; ++j) rl[j] -= f * rk[j];
    }
  }
  return 0;
}

}  // namespace varnel2

#endif  // VARNEL_VELMAR_MATRIX_H_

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

#include <cstdint>

namespace varnel2 {

// At most 100 sweeps, stopping early once the sum of squared upper
// off-diagonal elements is at most 1e-30; returns the smallest diagonal
// element of the rotated copy.
double VelmarMinEigenvalue(uint32_t trait_ct, const double* matrix,
                           double* scratch);

uint32_t VelmarInvertMatrix(uint32_t trait_ct, double* matrix,
                            double* scratch);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_MATRIX_H_

// Dense-matrix helpers of velmar (see matrix.h for the contract).
#include "velmar/matrix.h"

#include <cmath>
#include <cstring>

namespace varnel2 {
namespace {

// Reads only the upper triangle, which stands for both halves because the rotations keep the
// matrix symmetric.
double UpperOffDiagonalSquares(uint32_t ct, const double* a) {
  double s = 0;
  for (uint32_t p = 0; p + 1 < ct; ++p) {
    for (uint32_t q = p + 1; q < ct; ++q) s += a[p * ct + q] * a[p * ct + q];
  }
  return s;
}

// One Jacobi rotation that zeroes a[p][q]: columns p and q first, then
// rows p and q.
void JacobiRotate(uint32_t ct, uint32_t p, uint32_t q, double* a) {
  const double apq = a[p * ct + q];
  const double theta = (a[q * ct + q] - a[p * ct + p]) / (2.0 * apq);
  const double root = std::sqrt(theta * theta + 1.0);
  // Takes the root of t^2 + 2 theta t - 1 = 0 with |t| <= 1, in a form that avoids cancellation.
  // With both diagonals 2 and apq = 1, theta is 0 and t is 1, and the diagonals become 1 and 3.
  const double t = (theta >= 0) ? 1.0 / (theta + root) : -1.0 / (root - theta);
  const double c = 1.0 / std::sqrt(t * t + 1.0);
  const double s = t * c;
  for (uint32_t k = 0; k < ct; ++k) {
    const double kp = a[k * ct + p], kq = a[k * ct + q];
    a[k * ct + p] = c * kp - s * kq;
    a[k * ct + q] = s * kp + c * kq;
  }
  // Must read the columns just updated: the two steps together form J'AJ, which keeps the
  // eigenvalues.
  for (uint32_t m = 0; m < ct; ++m) {
    const double pm = a[p * ct + m], qm = a[q * ct + m];
    a[p * ct + m] = c * pm - s * qm;
    a[q * ct + m] = s * pm + c * qm;
  }
}

}  // namespace

double VelmarMinEigenvalue(uint32_t trait_ct, const double* matrix,
                           double* scratch) {
  const uint32_t ct = trait_ct;
  double* a = scratch;
  memcpy(a, matrix, sizeof(double) * ct * ct);
  for (uint32_t sweep = 0; sweep < 100; ++sweep) {
    // The limit is absolute, so no upper element then exceeds 1e-15 in size.
    if (UpperOffDiagonalSquares(ct, a) <= 1e-30) break;
    for (uint32_t p = 0; p + 1 < ct; ++p) {
      for (uint32_t q = p + 1; q < ct; ++q) {
        // JacobiRotate divides by this element; a zero here could turn theta into NaN.
        if (std::fabs(a[p * ct + q]) < 1e-300) continue;
        JacobiRotate(ct, p, q, a);
      }
    }
  }
  // Reads a[0] unconditionally, so trait_ct must be at least 1.
  double lowest = a[0];
  for (uint32_t i = 1; i < ct; ++i) {
    if (a[i * ct + i] < lowest) lowest = a[i * ct + i];
  }
  return lowest;
}

uint32_t VelmarInvertMatrix(uint32_t trait_ct, double* matrix,
                            double* scratch) {
  const uint32_t ct = trait_ct, w = 2 * trait_ct;
  double* aug = scratch;
  for (uint32_t i = 0; i < ct; ++i) {
    double* row = aug + i * w;
    memcpy(row, matrix + i * ct, sizeof(double) * ct);
    for (uint32_t j = 0; j < ct; ++j) row[ct + j] = (i == j) ? 1.0 : 0.0;
  }
  // Elimination touches only aug, so returning here leaves the caller's matrix intact.
  if (VelmarGaussJordan<0>(ct, aug)) return 1;
  for (uint32_t i = 0; i < ct; ++i) {
    memcpy(matrix + i * ct, aug + i * w + ct, sizeof(double) * ct);
  }
  return 0;
}

}  // namespace varnel2

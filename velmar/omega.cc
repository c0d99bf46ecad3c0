// Omega estimation and its positive-semidefinite adjustment (see omega.h).
#include "velmar/omega.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "velmar/matrix.h"

namespace varnel2 {

namespace {

// Sigma equal to its transpose bit for bit.
bool BitSymmetric(const double* sigma, uint32_t ct) {
  for (uint32_t i = 0; i < ct; ++i) {
    for (uint32_t j = i + 1; j < ct; ++j) {
      if (memcmp(&sigma[i * ct + j], &sigma[j * ct + i], sizeof(double)) != 0) return false;
    }
  }
  return true;
}

}  // namespace

// Hot leaf. When Sigma is symmetric bit for bit, pair (j, i)'s term is
// exactly pair (i, j)'s (the products commute exactly), so each is computed
// once and added to both elements: half the divisions and square roots.
// Every element still sums its terms in variant order.
int VelmarGmmOmega(const double* z, const double* n, const double* sigma,
                   uint64_t variant_ct, uint32_t trait_ct, double* omega) {
  const uint32_t ct = trait_ct;
  double* __restrict acc = omega;
  for (uint32_t k = 0; k < ct * ct; ++k) acc[k] = 0;
  const bool symmetric = BitSymmetric(sigma, ct);
  for (uint64_t v = 0; v < variant_ct; ++v) {
    const double* zv = z + v * ct;
    const double* nv = n + v * ct;
    for (uint32_t i = 0; i < ct; ++i) {
      for (uint32_t j = symmetric ? i : 0; j < ct; ++j) {
        const double term = (zv[i] * zv[j] - sigma[i * ct + j]) / std::sqrt(nv[i] * nv[j]);
        acc[i * ct + j] += term;
        if (symmetric && j != i) acc[j * ct + i] += term;
      }
    }
  }
  const double scale = 1.0 / static_cast<double>(variant_ct);
  for (uint32_t k = 0; k < ct * ct; ++k) acc[k] *= scale;
  return 0;
}

namespace {

// Caps |Omega[i][j]| at 0.99 sqrt(Omega[i][i] Omega[j][j]) where it exceeds
// sqrt(Omega[i][i] Omega[j][j]); the diagonal never changes.
void CapCorrelations(uint32_t ct, double* omega) {
  for (uint32_t i = 0; i < ct; ++i) {
    for (uint32_t j = i; j < ct; ++j) {
      const double bound = std::sqrt(omega[i * ct + i] * omega[j * ct + j]);
      const double x = omega[i * ct + j];
      if (bound < std::fabs(x)) {
        const double capped = (x >= 0) ? 0.99 * bound : -0.99 * bound;
        omega[i * ct + j] = capped;
        omega[j * ct + i] = capped;
      }
    }
  }
}

}  // namespace

void VelmarPosDefAdjustment(uint32_t trait_ct, double* omega, double* scratch,
                            uint32_t* shrink_ct) {
  const uint32_t ct = trait_ct;
  *shrink_ct = 0;
  if (VelmarMinEigenvalue(ct, omega, scratch) >= 0) return;
  CapCorrelations(ct, omega);
  uint32_t k = 0;
  while (k < 1000 && !(VelmarMinEigenvalue(ct, omega, scratch) >= 0)) {
    for (uint32_t i = 0; i < ct; ++i) {
      for (uint32_t j = 0; j < ct; ++j) {
        if (i != j) omega[i * ct + j] *= 0.99;
      }
    }
    ++k;
  }
  *shrink_ct = k;
}

uint32_t VelmarCheckOmegaDiagonal(uint32_t trait_ct, const double* omega,
                                  uint32_t trait_idx) {
  if (omega[trait_idx * trait_ct + trait_idx] > 0) return 0;
  fprintf(stderr,
          "Error: Omega[%u,%u] is not positive; trait %u carries no "
          "estimable signal.\n",
          trait_idx, trait_idx, trait_idx + 1);
  return 1;
}

}  // namespace varnel2

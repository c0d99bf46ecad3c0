// Omega estimation and its positive-semidefinite adjustment (see omega.h).
#include "velmar/omega.h"

#include <cmath>
#include <cstdio>

#include "velmar/matrix.h"

namespace varnel2 {

int VelmarGmmOmega(const double* z, const double* n, const double* sigma,
                   uint64_t variant_ct, uint32_t trait_ct, double* omega) {
  const uint32_t ct = trait_ct;
  for (uint32_t k = 0; k < ct * ct; ++k) omega[k] = 0;
  for (uint64_t v = 0; v < variant_ct; ++v) {
    const double* zv = z + v * ct;
    const double* nv = n + v * ct;
    for (uint32_t i = 0; i < ct; ++i) {
      for (uint32_t j = 0; j < ct; ++j) {
        omega[i * ct + j] +=
            (zv[i] * zv[j] - sigma[i * ct + j]) / std::sqrt(nv[i] * nv[j]);
      }
    }
  }
  const double scale = 1.0 / static_cast<double>(variant_ct);
  for (uint32_t k = 0; k < ct * ct; ++k) omega[k] *= scale;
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

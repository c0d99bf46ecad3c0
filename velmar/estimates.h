// Per-variant multi-trait estimates. For a target trait t, every variant's
// standardised effects on all traits (Z / sqrt(N)) are combined with weights
// from the inverse of W = C + Sigma / sqrt(N_i N_j), where C is Omega
// conditioned on trait t and omega_ratio = Omega[., t] / Omega[t][t]:
// BETA = (z' W^-1 w) / (w' W^-1 w), SE = sqrt(1 / (w' W^-1 w)).
//
// Contract:
// - The driver fills a VelmarCtxStruct and, per trait, calls
//   VelmarPrepareTrait (ω, C and cur_trait) while no worker runs. The
//   context's arrays are the driver's; workers only read them, except the
//   beta and se entries of their own variants for cur_trait.
// - VelmarComputeRange is thread-safe over disjoint variant ranges with
//   per-thread scratch (VelmarEstimateScratchCt doubles); it never allocates.
//   A singular W gives NaN in beta and se and is counted.
// - VelmarThread is the worker function of a thread group whose work_ctx is
//   the context: it allocates its scratch once, computes its slice of every
//   block, adds its singular count to singular_ct atomically, and frees the
//   scratch when the group stops it. A worker that cannot allocate its
//   scratch sets scratch_fail (atomically) and computes nothing; the driver
//   must check the flag after the phase and fail the run.
#ifndef VARNEL_VELMAR_ESTIMATES_H_
#define VARNEL_VELMAR_ESTIMATES_H_

#include <cstdint>

namespace varnel2 {

struct VelmarCtxStruct {
  const double* z;        // variant_ct x trait_ct
  const double* n;        // variant_ct x trait_ct
  const double* sigma;    // trait_ct x trait_ct
  double* omega_cond;     // C for cur_trait, trait_ct x trait_ct
  double* omega_ratio;    // ω for cur_trait, trait_ct
  uint64_t variant_ct;
  uint32_t trait_ct;
  double* beta;           // out, variant_ct x trait_ct
  double* se;             // out, variant_ct x trait_ct
  uint32_t cur_trait;     // 0-based
  uint32_t singular_ct;   // atomic adds only while workers run
  uint32_t scratch_fail;  // atomic; a worker had no scratch
};

// Doubles of scratch one estimating thread needs: W, the augmented matrix
// of the inversion and the vector u.
inline uint64_t VelmarEstimateScratchCt(uint32_t trait_ct) {
  return trait_ct + 3 * static_cast<uint64_t>(trait_ct) * trait_ct;
}

// ω and C for trait t from Omega (Omega[t][t] must be nonzero); sets
// cur_trait.
void VelmarPrepareTrait(const double* omega, uint32_t t, VelmarCtxStruct* ctx);

// Estimates of cur_trait for variants [first, end); *singular_ct receives
// the number of singular weight matrices among them.
void VelmarComputeRange(const VelmarCtxStruct* ctx, uint64_t first,
                        uint64_t end, double* scratch, uint32_t* singular_ct);

void* VelmarThread(void* arg);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_ESTIMATES_H_

// Per-variant multi-trait estimates. For a target trait t, every variant's
// standardised effects on all traits (Z / sqrt(N)) are combined with weights
// from the inverse of W = C + Sigma / sqrt(N_i N_j), where C is Omega
// conditioned on trait t and omega_ratio = Omega[., t] / Omega[t][t]:
// BETA = (z' W^-1 w) / (w' W^-1 w), SE = sqrt(1 / (w' W^-1 w)).
//
// Contract:
// - The driver fills a VelmarCtxStruct and calls VelmarPrepareTrait (ω and
//   C of a trait) for the traits of a block while no worker runs; a block
//   computes the traits [first_trait, end_trait) for its variants. The
//   context's arrays are the driver's; workers only read them, except the
//   beta and se entries of their own variants for the block's traits.
// - Why it is fast: a block takes every trait of a variant in turn, so the
//   terms that do not depend on the target trait (Sigma / sqrt(N_i N_j)
//   and Z / sqrt(N)) are computed once per variant, not once per trait, and
//   the variant's rows are read once. Each trait's W, inversion and
//   estimate are the same operations in the same order as for that trait
//   alone, so the results do not depend on how traits are grouped.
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
  double* omega_cond;     // C of trait t at t * trait_ct^2, trait_ct^3
  double* omega_ratio;    // ω of trait t at t * trait_ct, trait_ct^2
  uint64_t variant_ct;
  uint32_t trait_ct;
  double* beta;           // out, variant_ct x trait_ct
  double* se;             // out, variant_ct x trait_ct
  uint32_t first_trait;   // the block's traits, 0-based: [first, end)
  uint32_t end_trait;
  uint32_t singular_ct;   // atomic adds only while workers run
  uint32_t scratch_fail;  // atomic; a worker had no scratch
};

// Doubles of scratch one estimating thread needs: the variant's Sigma /
// sqrt(N_i N_j), the augmented matrix of the inversion, the vector u and
// the variant's Z / sqrt(N).
inline uint64_t VelmarEstimateScratchCt(uint32_t trait_ct) {
  return 2 * static_cast<uint64_t>(trait_ct) + 3 * static_cast<uint64_t>(trait_ct) * trait_ct;
}

// ω and C of trait t from Omega (Omega[t][t] must be nonzero), into trait
// t's place in omega_ratio and omega_cond. The block's traits are the
// caller's to set.
void VelmarPrepareTrait(const double* omega, uint32_t t, VelmarCtxStruct* ctx);

// Estimates of the block's traits for variants [first, end); *singular_ct
// receives the number of singular weight matrices among them.
void VelmarComputeRange(const VelmarCtxStruct* ctx, uint64_t first,
                        uint64_t end, double* scratch, uint32_t* singular_ct);

void* VelmarThread(void* arg);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_ESTIMATES_H_

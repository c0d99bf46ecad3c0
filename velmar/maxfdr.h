// maxFDR diagnostic: the largest false discovery rate, per trait, that the
// multi-trait estimator can reach when the single effect covariance Omega
// is really a mixture of 2^T effect patterns (each trait's effect present or
// absent). Mixture weights pi run over a stars-and-bars grid of multiples of
// 1 / K; a grid point counts when Omega rescaled to the pattern overlaps
// (Omega*) stays positive semidefinite.
//
// Contract:
// - Matrices are T x T row-major doubles; patterns are P x T bytes (0 or 1),
//   pattern s marking trait k when bit (T - 1 - k) of s is set, so pattern 0
//   has no effect and pattern P - 1 has effects on every trait.
// - The caller owns every array passed in. VelmarMaxFdrRange allocates its
//   own work arrays once per call and frees them before it returns.
// - Every function here is pure computation: no printing, no global state,
//   safe to call from several threads on disjoint outputs.
//   During the grid search the context is read-only except result slot k
//   and slot_failed[k], which only thread k writes.
// - "Not defined" is reported as -1 (a variance, an FDR, a slot maximum);
//   VelmarScaleOmega returns 1 when a pattern overlap is exactly 0.
// - The driver step, VelmarMaxFdr (phases.h), is defined with this unit: it
//   skips with a warning above kMaxFdrMaxTraits traits or kMaxFdrMaxGridCt
//   grid points, runs the grid search as a parallel phase and prints the
//   announcement and one line per trait.
// - The grid search computes what depends only on the target trait (the
//   weight matrix and u = W^-1 omega) once per call, and what depends only
//   on the grid point (Omega* and its smallest eigenvalue) once per point;
//   every value is produced by the same operations in the same order as the
//   per-trait, per-point VelmarComputeFdr, so the maxima are bit-identical.
#ifndef VARNEL_VELMAR_MAXFDR_H_
#define VARNEL_VELMAR_MAXFDR_H_

#include <cstdint>

namespace varnel2 {

// Above this many traits the diagnostic is skipped (2^14 patterns).
constexpr uint32_t kMaxFdrMaxTraits = 14;
// Grids larger than this are skipped.
constexpr uint64_t kMaxFdrMaxGridCt = 200000000;

struct MaxFdrCtxStruct {
  const double* omega;          // T x T, the estimated Omega
  const double* sigma_scaled;   // T x T, Sigma[i][j] / sqrt(Nbar_i Nbar_j)
  const unsigned char* patterns;  // P x T
  uint32_t pattern_ct;          // P = 2^T
  uint32_t trait_ct;            // T
  uint32_t intervals;           // K
  double z_threshold;           // two-sided significance threshold on Z
  uint64_t grid_ct;             // C(P - 1 + K, P - 1)
  double* results;              // slot_ct x T running maxima, -1 at the start
  uint32_t slot_ct;             // one slot per thread
  // One flag per slot, set by the slot's thread when it could not allocate
  // its work arrays (its maxima are then missing, not merely undefined).
  unsigned char* slot_failed;
};

// Fills the P x T pattern bytes for T traits (P = 2^T).
void VelmarBuildPatterns(uint32_t trait_ct, unsigned char* patterns);

// C(P - 1 + K, P - 1), or 0 when a partial product exceeds
// kMaxFdrMaxGridCt (the grid is then too large to search).
uint64_t VelmarGridCt(uint32_t pattern_ct, uint32_t intervals);

// Decodes grid index g (0 <= g < grid size) into pi (P entries): the g-th
// placement of P - 1 bars among P - 1 + K positions in lexicographic order of
// the bar positions. bars is scratch of P - 1 entries. Index 0 puts all mass
// on pattern P - 1, the last index all mass on pattern 0.
void VelmarGridPoint(uint64_t g, uint32_t pattern_ct, uint32_t intervals,
                     uint32_t* bars, double* pi);

// A grid point as its nonzero parts: pattern indices in increasing order
// (idx) and their counts of 1 / K units (cnt). At most min(P, K) parts are
// nonzero; the caller provides min(P, K) + 2 entries in each array.
struct MaxFdrPointStruct {
  uint32_t* idx;
  uint32_t* cnt;
  uint32_t len;
};

// The sparse form of the point whose bar positions VelmarGridPoint left in
// bars.
void VelmarSparseGridPoint(const uint32_t* bars, uint32_t pattern_ct,
                           uint32_t intervals, MaxFdrPointStruct* pt);

// Steps pt to the next grid index in O(1) (the grid search walks its range
// this way instead of decoding every index). Lexicographic order of the bar
// positions is lexicographic order of the counts (c_0, c_1, ...), so with h
// the last nonzero part: if h is the last pattern, one unit moves to pattern
// h - 1; otherwise one unit moves to h - 1 and the rest of part h to the last
// pattern. Must not be called on the last grid index.
void VelmarNextGridPoint(uint32_t pattern_ct, MaxFdrPointStruct* pt);

// 1 when every pair of traits (i, k), i = k included, shares some pattern
// with positive mass; 0 otherwise.
uint32_t VelmarGridPointUsable(const double* pi, const unsigned char* patterns,
                               uint32_t pattern_ct, uint32_t trait_ct);

// omega_star[i][k] = omega[i][k] / q_ik, q_ik the mass of the patterns with
// effects on both i and k. 0, or 1 when some q_ik is exactly 0.
uint32_t VelmarScaleOmega(const double* omega, const double* pi,
                          const unsigned char* patterns, uint32_t pattern_ct,
                          uint32_t trait_ct, double* omega_star);

// Variance of the estimator's Z statistic for target trait t when the true
// effects have covariance omega_s, at the mean sample sizes (sigma_scaled).
// -1 when the weight matrix is singular or the denominator is exactly 0.
// scratch: 3 T^2 + 3 T doubles.
double VelmarVarZ(uint32_t t, const double* omega, const double* omega_s,
                  const double* sigma_scaled, uint32_t trait_ct,
                  double* scratch);

// False discovery rate of target trait t at grid point pi for the two-sided
// threshold z_threshold, or -1 when it is not defined. omega_star and
// omega_s: T^2 doubles of scratch each; scratch: 3 T^2 + 3 T doubles.
double VelmarComputeFdr(const double* pi, uint32_t t, const double* omega,
                        const double* sigma_scaled,
                        const unsigned char* patterns, uint32_t pattern_ct,
                        double z_threshold, uint32_t trait_ct,
                        double* omega_star, double* omega_s, double* scratch);

// Sets the T entries of slot to -1 and folds the grid points [first, end)
// into them (running maxima of VelmarComputeFdr). 0, or 1 when the work
// arrays cannot be allocated (the slot then stays at -1).
uint32_t VelmarMaxFdrRange(const MaxFdrCtxStruct* ctx, uint64_t first,
                           uint64_t end, double* slot);

// Worker k of a thread group whose work_ctx is a MaxFdrCtxStruct: folds
// slice k of [0, grid_ct) into result slot k.
void* VelmarMaxFdrThread(void* arg);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_MAXFDR_H_

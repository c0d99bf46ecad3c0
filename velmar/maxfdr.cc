// maxFDR diagnostic (see maxfdr.h for the contract).
#include "velmar/maxfdr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/distributions.h"
#include "foundation/thread_group.h"
#include "velmar/matrix.h"
#include "velmar/parallel.h"
#include "velmar/phases.h"
#include "velmar/run_log.h"

namespace varnel2 {
namespace {

// C(a, m) by the increasing product C(a, r + 1) = C(a, r) (a - r) / (r + 1)
// over the smaller of m and a - m; 0 when m > a. Callers only ask for values
// bounded by the grid size, so the products stay far below 2^64.
uint64_t Binomial(uint64_t a, uint64_t m) {
  if (m > a) return 0;
  if (a - m < m) m = a - m;
  uint64_t c = 1;
  for (uint64_t r = 0; r < m; ++r) c = c * (a - r) / (r + 1);
  return c;
}

// Adds mass to q[i][k] for every pair of traits the pattern row marks.
void AddPatternMass(const unsigned char* row, double mass, uint32_t trait_ct,
                    double* q) {
  for (uint32_t i = 0; i < trait_ct; ++i) {
    if (!row[i]) continue;
    double* qi = q + static_cast<size_t>(i) * trait_ct;
    for (uint32_t k = 0; k < trait_ct; ++k) {
      if (row[k]) qi[k] += mass;
    }
  }
}

// q[i][k] = sum of pi[s] over the patterns with effects on both i and k, in
// pattern order. Patterns of mass 0 are skipped: adding +0.0 to a sum that
// started at +0.0 changes no bit, so sparse callers get the same sums.
void PatternOverlap(const double* pi, const unsigned char* patterns,
                    uint32_t pattern_ct, uint32_t trait_ct, double* q) {
  const size_t tt = static_cast<size_t>(trait_ct) * trait_ct;
  for (size_t x = 0; x < tt; ++x) q[x] = 0.0;
  for (uint32_t s = 0; s < pattern_ct; ++s) {
    if (pi[s] == 0.0) continue;
    AddPatternMass(patterns + static_cast<size_t>(s) * trait_ct, pi[s],
                   trait_ct, q);
  }
}

// Turns the overlaps in q into omega_star = omega / q in place; 1 when some
// overlap is exactly 0 (the point is not usable).
uint32_t DivideByOverlap(const double* omega, uint32_t trait_ct, double* q) {
  const size_t tt = static_cast<size_t>(trait_ct) * trait_ct;
  for (size_t x = 0; x < tt; ++x) {
    if (q[x] == 0.0) return 1;
  }
  for (size_t x = 0; x < tt; ++x) q[x] = omega[x] / q[x];
  return 0;
}

// Omega_s: omega_star on the pairs of traits that pattern row marks, 0
// elsewhere.
void PatternOmega(const double* omega_star, const unsigned char* row,
                  uint32_t trait_ct, double* omega_s) {
  for (uint32_t j = 0; j < trait_ct; ++j) {
    const size_t off = static_cast<size_t>(j) * trait_ct;
    for (uint32_t k = 0; k < trait_ct; ++k) {
      omega_s[off + k] = (row[j] && row[k]) ? omega_star[off + k] : 0.0;
    }
  }
}

// The target trait's part of the Z variance, which does not depend on the
// grid point: W = Omega - Omega[., t] Omega[t, .] / Omega[t][t] + S,
// u = W^-1 omega_ratio and den = u' omega_ratio. 1 when W is singular.
// scratch: W (T^2), the inversion's augmented matrix (2 T^2), the ratios (T).
uint32_t TraitWeights(uint32_t t, const double* omega,
                      const double* sigma_scaled, uint32_t trait_ct,
                      double* scratch, double* u, double* den) {
  const size_t tt = static_cast<size_t>(trait_ct) * trait_ct;
  double* w = scratch;
  double* aug = scratch + tt;
  double* ratio = scratch + 3 * tt;
  const double ott = omega[static_cast<size_t>(t) * trait_ct + t];
  for (uint32_t j = 0; j < trait_ct; ++j) {
    ratio[j] = omega[static_cast<size_t>(j) * trait_ct + t] / ott;
  }
  for (uint32_t j = 0; j < trait_ct; ++j) {
    const size_t off = static_cast<size_t>(j) * trait_ct;
    for (uint32_t k = 0; k < trait_ct; ++k) {
      const double ojt = omega[off + t];
      const double okt = omega[static_cast<size_t>(k) * trait_ct + t];
      w[off + k] = omega[off + k] - okt * ojt / ott + sigma_scaled[off + k];
    }
  }
  if (VelmarInvertMatrix(trait_ct, w, aug)) return 1;
  for (uint32_t i = 0; i < trait_ct; ++i) {
    double sum = 0.0;
    for (uint32_t k = 0; k < trait_ct; ++k) {
      sum += w[static_cast<size_t>(k) * trait_ct + i] * ratio[k];
    }
    u[i] = sum;
  }
  double d = 0.0;
  for (uint32_t i = 0; i < trait_ct; ++i) d += u[i] * ratio[i];
  *den = d;
  return 0;
}

// u' (Omega_s + S) u, summed row by row. Hot leaf of the grid search: T^2
// multiply-adds on arrays that stay in L1.
double QuadForm(const double* omega_s, const double* sigma_scaled,
                const double* u, uint32_t trait_ct) {
  double num = 0.0;
  for (uint32_t j = 0; j < trait_ct; ++j) {
    const size_t off = static_cast<size_t>(j) * trait_ct;
    double inner = 0.0;
    for (uint32_t i = 0; i < trait_ct; ++i) {
      inner += (omega_s[off + i] + sigma_scaled[off + i]) * u[i];
    }
    num += u[j] * inner;
  }
  return num;
}

// Probability that a variant with Z variance v passes the two-sided
// threshold.
double SignificanceProb(double z_threshold, double v) {
  return 2.0 * VelmarNormalSf(z_threshold / sqrt(v));
}

// Frees the malloc'd buffers it holds when the scope ends.
struct FreeGuard {
  void* bufs[4] = {nullptr, nullptr, nullptr, nullptr};
  FreeGuard() = default;
  FreeGuard(const FreeGuard&) = delete;
  FreeGuard& operator=(const FreeGuard&) = delete;
  ~FreeGuard() {
    for (void* b : bufs) free(b);
  }
};

// Work arrays of one VelmarMaxFdrRange call, all carved from two blocks.
struct RangeWork {
  double* pi;          // P, the first point
  double* omega_star;  // T^2: overlaps, then Omega*
  double* omega_s;     // T^2 per nonzero part of the point
  double* part_pi;     // mass of each nonzero part
  double* eig;         // T^2, eigenvalue scratch
  double* scratch;     // 3 T^2 + 3 T, trait weights
  double* u;           // T x T, u of each target trait
  double* den;         // T
  uint32_t* bars;      // P - 1
  unsigned char* trait_ok;  // T: weights exist and den != 0
  MaxFdrPointStruct pt;
};

uint32_t AllocRangeWork(uint32_t pattern_ct, uint32_t trait_ct,
                        uint32_t intervals, FreeGuard* guard, RangeWork* w) {
  const size_t tt = static_cast<size_t>(trait_ct) * trait_ct;
  const size_t part_ct = (intervals < pattern_ct ? intervals : pattern_ct) + 2;
  const size_t dbl_ct =
      pattern_ct + (6 + part_ct) * tt + 4 * trait_ct + part_ct;
  const size_t u32_ct = pattern_ct + 2 * part_ct;
  guard->bufs[0] = malloc(sizeof(double) * dbl_ct);
  guard->bufs[1] = malloc(sizeof(uint32_t) * u32_ct + trait_ct);
  if (!guard->bufs[0] || !guard->bufs[1]) return 1;
  double* d = static_cast<double*>(guard->bufs[0]);
  w->pi = d;
  w->omega_star = d + pattern_ct;
  w->omega_s = w->omega_star + tt;
  w->eig = w->omega_s + part_ct * tt;
  w->scratch = w->eig + tt;
  w->u = w->scratch + 3 * tt + 3 * trait_ct;
  w->den = w->u + tt;
  w->part_pi = w->den + trait_ct;
  uint32_t* b = static_cast<uint32_t*>(guard->bufs[1]);
  w->bars = b;
  w->pt.idx = b + pattern_ct;
  w->pt.cnt = w->pt.idx + part_ct;
  w->trait_ok = reinterpret_cast<unsigned char*>(w->pt.cnt + part_ct);
  return 0;
}

// FDR of target t at the current point, whose pattern covariances are in
// w->omega_s: the loop of VelmarComputeFdr over the nonzero patterns, with
// the trait's weights taken from w. -1 when not defined.
double PointFdr(const MaxFdrCtxStruct* ctx, uint32_t t, const RangeWork* w) {
  const uint32_t trait_ct = ctx->trait_ct;
  const size_t tt = static_cast<size_t>(trait_ct) * trait_ct;
  const double* u = w->u + static_cast<size_t>(t) * trait_ct;
  double total = 0.0;
  double false_part = 0.0;
  for (uint32_t e = 0; e < w->pt.len; ++e) {
    const unsigned char* row =
        ctx->patterns + static_cast<size_t>(w->pt.idx[e]) * trait_ct;
    const double num =
        QuadForm(w->omega_s + e * tt, ctx->sigma_scaled, u, trait_ct);
    const double v = num / w->den[t];
    if (v <= 0) return -1;
    const double mass = w->part_pi[e] * SignificanceProb(ctx->z_threshold, v);
    total += mass;
    if (!row[t]) false_part += mass;
  }
  if (total == 0.0) return -1;
  return false_part / total;
}

// Folds the current point into slot: Omega*, its smallest eigenvalue and the
// covariance of each nonzero pattern once, then each target trait whose
// weights exist.
void FoldPoint(const MaxFdrCtxStruct* ctx, RangeWork* w, double* slot) {
  const uint32_t trait_ct = ctx->trait_ct;
  const size_t tt = static_cast<size_t>(trait_ct) * trait_ct;
  const double k = static_cast<double>(ctx->intervals);
  for (size_t x = 0; x < tt; ++x) w->omega_star[x] = 0.0;
  for (uint32_t e = 0; e < w->pt.len; ++e) {
    const uint32_t s = w->pt.idx[e];
    AddPatternMass(ctx->patterns + static_cast<size_t>(s) * trait_ct,
                   static_cast<double>(w->pt.cnt[e]) / k, trait_ct,
                   w->omega_star);
  }
  if (DivideByOverlap(ctx->omega, trait_ct, w->omega_star)) return;
  if (VelmarMinEigenvalue(trait_ct, w->omega_star, w->eig) < 0) return;
  for (uint32_t e = 0; e < w->pt.len; ++e) {
    const unsigned char* row =
        ctx->patterns + static_cast<size_t>(w->pt.idx[e]) * trait_ct;
    PatternOmega(w->omega_star, row, trait_ct, w->omega_s + e * tt);
    w->part_pi[e] = static_cast<double>(w->pt.cnt[e]) / k;
  }
  for (uint32_t t = 0; t < trait_ct; ++t) {
    if (!w->trait_ok[t]) continue;
    const double f = PointFdr(ctx, t, w);
    if (f > slot[t]) slot[t] = f;
  }
}

}  // namespace

void VelmarBuildPatterns(uint32_t trait_ct, unsigned char* patterns) {
  const uint32_t pattern_ct = 1u << trait_ct;
  for (uint32_t s = 0; s < pattern_ct; ++s) {
    for (uint32_t k = 0; k < trait_ct; ++k) {
      patterns[static_cast<size_t>(s) * trait_ct + k] =
          static_cast<unsigned char>((s >> (trait_ct - 1 - k)) & 1);
    }
  }
}

uint64_t VelmarGridCt(uint32_t pattern_ct, uint32_t intervals) {
  const uint64_t n = static_cast<uint64_t>(pattern_ct) - 1 + intervals;
  uint64_t steps = pattern_ct - 1;
  if (intervals < steps) steps = intervals;
  uint64_t c = 1;
  for (uint64_t m = 0; m < steps; ++m) {
    c = c * (n - m) / (m + 1);
    if (c > kMaxFdrMaxGridCt) return 0;
  }
  return c;
}

void VelmarGridPoint(uint64_t g, uint32_t pattern_ct, uint32_t intervals,
                     uint32_t* bars, double* pi) {
  const uint64_t n = static_cast<uint64_t>(pattern_ct) - 1 + intervals;
  const uint32_t bar_ct = pattern_ct - 1;
  uint64_t pos = 0;
  for (uint32_t b = 0; b < bar_ct; ++b) {
    const uint64_t m = bar_ct - 1 - b;  // bars still to place after this one
    uint64_t j = pos;
    if (m == 0) {
      j += g;  // one placement per position: the index is the offset
    } else {
      for (;; ++j) {
        const uint64_t d = Binomial(n - 1 - j, m);
        if (g < d) break;
        g -= d;
      }
    }
    bars[b] = static_cast<uint32_t>(j);
    pos = j + 1;
  }
  const double k = static_cast<double>(intervals);
  int64_t prev = -1;
  for (uint32_t b = 0; b < bar_ct; ++b) {
    pi[b] = static_cast<double>(bars[b] - prev - 1) / k;
    prev = bars[b];
  }
  pi[bar_ct] = static_cast<double>(static_cast<int64_t>(n) - 1 - prev) / k;
}

void VelmarSparseGridPoint(const uint32_t* bars, uint32_t pattern_ct,
                           uint32_t intervals, MaxFdrPointStruct* pt) {
  const int64_t n = static_cast<int64_t>(pattern_ct) - 1 + intervals;
  int64_t prev = -1;
  pt->len = 0;
  for (uint32_t b = 0; b + 1 < pattern_ct; ++b) {
    const uint32_t c = static_cast<uint32_t>(bars[b] - prev - 1);
    if (c) {
      pt->idx[pt->len] = b;
      pt->cnt[pt->len++] = c;
    }
    prev = bars[b];
  }
  const uint32_t c = static_cast<uint32_t>(n - 1 - prev);
  if (c) {
    pt->idx[pt->len] = pattern_ct - 1;
    pt->cnt[pt->len++] = c;
  }
}

void VelmarNextGridPoint(uint32_t pattern_ct, MaxFdrPointStruct* pt) {
  uint32_t len = pt->len;
  uint32_t* idx = pt->idx;
  uint32_t* cnt = pt->cnt;
  const uint32_t h = idx[len - 1];
  const uint32_t c = cnt[len - 1];
  if (h == pattern_ct - 1) {
    if (len >= 2 && idx[len - 2] == h - 1) {
      ++cnt[len - 2];
    } else {
      idx[len] = h;
      cnt[len] = c;
      idx[len - 1] = h - 1;
      cnt[len - 1] = 1;
      ++len;
    }
    if (--cnt[len - 1] == 0) --len;
  } else {
    --len;
    if (len >= 1 && idx[len - 1] == h - 1) {
      ++cnt[len - 1];
    } else {
      idx[len] = h - 1;
      cnt[len++] = 1;
    }
    if (c > 1) {
      idx[len] = pattern_ct - 1;
      cnt[len++] = c - 1;
    }
  }
  pt->len = len;
}

uint32_t VelmarGridPointUsable(const double* pi, const unsigned char* patterns,
                               uint32_t pattern_ct, uint32_t trait_ct) {
  // A sum of masses, each at least 1 / K, is 0 only when no pattern with
  // mass marks both traits.
  for (uint32_t i = 0; i < trait_ct; ++i) {
    for (uint32_t k = i; k < trait_ct; ++k) {
      uint32_t shared = 0;
      for (uint32_t s = 0; s < pattern_ct && !shared; ++s) {
        const unsigned char* row = patterns + static_cast<size_t>(s) * trait_ct;
        shared = pi[s] != 0.0 && row[i] && row[k];
      }
      if (!shared) return 0;
    }
  }
  return 1;
}

uint32_t VelmarScaleOmega(const double* omega, const double* pi,
                          const unsigned char* patterns, uint32_t pattern_ct,
                          uint32_t trait_ct, double* omega_star) {
  PatternOverlap(pi, patterns, pattern_ct, trait_ct, omega_star);
  return DivideByOverlap(omega, trait_ct, omega_star);
}

double VelmarVarZ(uint32_t t, const double* omega, const double* omega_s,
                  const double* sigma_scaled, uint32_t trait_ct,
                  double* scratch) {
  double* u = scratch + 3 * static_cast<size_t>(trait_ct) * trait_ct + trait_ct;
  double den;
  if (TraitWeights(t, omega, sigma_scaled, trait_ct, scratch, u, &den)) {
    return -1;
  }
  const double num = QuadForm(omega_s, sigma_scaled, u, trait_ct);
  if (den == 0.0) return -1;
  return num / den;
}

double VelmarComputeFdr(const double* pi, uint32_t t, const double* omega,
                        const double* sigma_scaled,
                        const unsigned char* patterns, uint32_t pattern_ct,
                        double z_threshold, uint32_t trait_ct,
                        double* omega_star, double* omega_s, double* scratch) {
  if (VelmarScaleOmega(omega, pi, patterns, pattern_ct, trait_ct,
                       omega_star)) {
    return -1;
  }
  // A negative eigenvalue: no positive semidefinite effect covariance
  // reproduces Omega with these pattern weights.
  if (VelmarMinEigenvalue(trait_ct, omega_star, omega_s) < 0) return -1;
  double total = 0.0;
  double false_part = 0.0;
  for (uint32_t s = 0; s < pattern_ct; ++s) {
    if (pi[s] == 0.0) continue;
    const unsigned char* row = patterns + static_cast<size_t>(s) * trait_ct;
    PatternOmega(omega_star, row, trait_ct, omega_s);
    const double v =
        VelmarVarZ(t, omega, omega_s, sigma_scaled, trait_ct, scratch);
    if (v <= 0) return -1;
    const double mass = pi[s] * SignificanceProb(z_threshold, v);
    total += mass;
    if (!row[t]) false_part += mass;
  }
  if (total == 0.0) return -1;
  return false_part / total;
}

uint32_t VelmarMaxFdrRange(const MaxFdrCtxStruct* ctx, uint64_t first,
                           uint64_t end, double* slot) {
  const uint32_t trait_ct = ctx->trait_ct;
  const uint32_t pattern_ct = ctx->pattern_ct;
  for (uint32_t t = 0; t < trait_ct; ++t) slot[t] = -1;
  if (first >= end) return 0;
  FreeGuard guard;
  RangeWork w;
  if (AllocRangeWork(pattern_ct, trait_ct, ctx->intervals, &guard, &w)) {
    return 1;
  }
  for (uint32_t t = 0; t < trait_ct; ++t) {
    double* u = w.u + static_cast<size_t>(t) * trait_ct;
    w.trait_ok[t] = !TraitWeights(t, ctx->omega, ctx->sigma_scaled, trait_ct,
                                  w.scratch, u, &w.den[t]) &&
                    w.den[t] != 0.0;
  }
  VelmarGridPoint(first, pattern_ct, ctx->intervals, w.bars, w.pi);
  VelmarSparseGridPoint(w.bars, pattern_ct, ctx->intervals, &w.pt);
  for (uint64_t g = first;;) {
    FoldPoint(ctx, &w, slot);
    if (++g == end) break;
    VelmarNextGridPoint(pattern_ct, &w.pt);
  }
  return 0;
}

void* VelmarMaxFdrThread(void* arg) {
  ThreadGroupFuncArgStruct* a = static_cast<ThreadGroupFuncArgStruct*>(arg);
  ThreadGroupMainStruct* tgm = &a->sharedp->m;
  const uint32_t k = a->tidx;
  do {
    const MaxFdrCtxStruct* ctx = static_cast<MaxFdrCtxStruct*>(tgm->work_ctx);
    const uint32_t slice_ct = tgm->worker_ct + 1;
    const uint64_t first = VelmarSliceStart(ctx->grid_ct, k, slice_ct);
    const uint64_t end = VelmarSliceStart(ctx->grid_ct, k + 1, slice_ct);
    double* slot = ctx->results + static_cast<size_t>(k) * ctx->trait_ct;
    if (VelmarMaxFdrRange(ctx, first, end, slot)) ctx->slot_failed[k] = 1;
  } while (!THREAD_BLOCK_FINISH(a));
  return nullptr;
}

namespace {

// The scaled residual covariance S[i][j] = Sigma[i][j] / sqrt(Nbar_i Nbar_j)
// with Nbar the mean sample size of each trait over the merged variants.
// nbar: T doubles of scratch.
void ScaledSigma(const double* sigma, const double* n, uint64_t variant_ct,
                 uint32_t trait_ct, double* nbar, double* sigma_scaled) {
  for (uint32_t i = 0; i < trait_ct; ++i) nbar[i] = 0.0;
  for (uint64_t v = 0; v < variant_ct; ++v) {
    const double* row = n + v * trait_ct;
    for (uint32_t i = 0; i < trait_ct; ++i) nbar[i] += row[i];
  }
  for (uint32_t i = 0; i < trait_ct; ++i) {
    nbar[i] /= static_cast<double>(variant_ct);
  }
  for (uint32_t i = 0; i < trait_ct; ++i) {
    for (uint32_t j = 0; j < trait_ct; ++j) {
      const size_t x = static_cast<size_t>(i) * trait_ct + j;
      sigma_scaled[x] = sigma[x] / sqrt(nbar[i] * nbar[j]);
    }
  }
}

void PrintSkipWarning(uint32_t trait_ct, uint32_t intervals) {
  VelmarLogWarning(
          "Warning: the maxFDR grid would have more than 2e8 points for %u "
          "traits at\n--intervals %u; skipping.  Lower --intervals, or pass "
          "--no-maxfdr knowing\nthe estimator is then unbounded.\n",
          trait_ct, intervals);
}

// Allocates the result slots (one per slice, all -1) once the phase knows
// how many threads it has, announces the search, and runs it as one final
// block: worker k folds slice k into slot k, the calling thread the last
// slice into the last slot; without workers the whole grid goes into slot 0.
// 0, or 1 after its "Error: ..." message.
int SearchGrid(MaxFdrCtxStruct* ctx, uint32_t thread_ct, double p_sig,
               FreeGuard* guard) {
  VelmarPhaseStruct phase;
  VelmarPhaseBegin(thread_ct, true, ctx, VelmarMaxFdrThread, &phase);
  const uint32_t slot_ct = phase.slice_ct;
  const size_t entry_ct = static_cast<size_t>(slot_ct) * ctx->trait_ct;
  guard->bufs[2] = malloc(sizeof(double) * entry_ct);
  guard->bufs[3] = calloc(slot_ct, 1);
  if (!guard->bufs[2] || !guard->bufs[3]) {
    VelmarPhaseEnd(&phase);
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  ctx->results = static_cast<double*>(guard->bufs[2]);
  ctx->slot_failed = static_cast<unsigned char*>(guard->bufs[3]);
  ctx->slot_ct = slot_ct;
  for (size_t x = 0; x < entry_ct; ++x) ctx->results[x] = -1;
  printf("maxFDR over %lu grid points (p = %g)...\n",
         static_cast<unsigned long>(ctx->grid_ct), p_sig);
  fflush(stdout);  // the search can take a while: show what is running
  const uint32_t last = slot_ct - 1;
  const int rc = VelmarPhaseBlock(&phase, ctx->grid_ct, true,
                                  [&](uint64_t first, uint64_t end) {
    double* slot = ctx->results + static_cast<size_t>(last) * ctx->trait_ct;
    if (VelmarMaxFdrRange(ctx, first, end, slot)) ctx->slot_failed[last] = 1;
  });
  VelmarPhaseEnd(&phase);
  if (rc) return 1;
  for (uint32_t k = 0; k < slot_ct; ++k) {
    if (ctx->slot_failed[k]) {
      fputs("Error: out of memory.\n", stderr);
      return 1;
    }
  }
  return 0;
}

// One line per trait: the largest slot value, or "undefined" when no slot
// found a defined FDR.
void PrintMaxFdr(const MaxFdrCtxStruct* ctx) {
  for (uint32_t t = 0; t < ctx->trait_ct; ++t) {
    double best = -1;
    for (uint32_t k = 0; k < ctx->slot_ct; ++k) {
      const double v = ctx->results[static_cast<size_t>(k) * ctx->trait_ct + t];
      if (v > best) best = v;
    }
    if (best < 0) {
      printf("  trait %u: maxFDR undefined (no feasible grid point).\n", t + 1);
    } else {
      printf("  trait %u: maxFDR = %.10g\n", t + 1, best);
    }
  }
}

}  // namespace

int VelmarMaxFdr(const VelmarDataStruct* data, const double* sigma,
                 const double* omega, uint32_t intervals, double p_sig,
                 uint32_t thread_ct) {
  const uint32_t trait_ct = data->trait_ct;
  if (trait_ct > kMaxFdrMaxTraits) {
    PrintSkipWarning(trait_ct, intervals);
    return 0;
  }
  const uint32_t pattern_ct = 1u << trait_ct;
  const size_t tt = static_cast<size_t>(trait_ct) * trait_ct;
  FreeGuard guard;
  guard.bufs[0] = malloc(static_cast<size_t>(pattern_ct) * trait_ct);
  guard.bufs[1] = malloc(sizeof(double) * (tt + trait_ct));
  if (!guard.bufs[0] || !guard.bufs[1]) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  MaxFdrCtxStruct ctx;
  unsigned char* patterns = static_cast<unsigned char*>(guard.bufs[0]);
  double* sigma_scaled = static_cast<double*>(guard.bufs[1]);
  VelmarBuildPatterns(trait_ct, patterns);
  ScaledSigma(sigma, data->n, data->variant_ct, trait_ct, sigma_scaled + tt,
              sigma_scaled);
  ctx.omega = omega;
  ctx.sigma_scaled = sigma_scaled;
  ctx.patterns = patterns;
  ctx.pattern_ct = pattern_ct;
  ctx.trait_ct = trait_ct;
  ctx.intervals = intervals;
  ctx.grid_ct = VelmarGridCt(pattern_ct, intervals);
  if (!ctx.grid_ct) {
    PrintSkipWarning(trait_ct, intervals);
    return 0;
  }
  ctx.z_threshold = VelmarNormalIsf(0.5 * p_sig);
  if (SearchGrid(&ctx, thread_ct, p_sig, &guard)) return 1;
  PrintMaxFdr(&ctx);
  return 0;
}

}  // namespace varnel2

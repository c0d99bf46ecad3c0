// LD Score regression of one annotation (see regress_small.h).
//
// The general engine, for one annotation, makes some twenty passes over the
// rows per fit: sums, starting weights, the design, the two-step selection
// and its gathered copies, and per re-weighting a weighted fit, a weight
// update and a square-root pass, each into freshly allocated arrays. Here a
// fit is seven passes: (A) the starting sums; (B) the starting weights, the
// design, the two-step selection and the first weighted fit; then per
// re-weighting one pass that computes the new weights and feeds them
// straight into the next weighted fit or the jackknife's block sums (two for
// step 1, three for step 2 of the two-step estimator, whose first fit needs
// step 1's intercept). The weights' divisions and square roots are done two
// rows at a time in SSE2 registers; every sum still receives its terms one
// row at a time in row order, exactly as in the general engine.
#include "tessar/regress/regress_small.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace varnel2 {
namespace {

typedef double V2 __attribute__((vector_size(16)));
typedef decltype(V2{} > V2{}) M2;

inline V2 Splat(double v) { return V2{v, v}; }

// Rows i and i + 1 of a when kLanes is 2; row i in both lanes when it is 1
// (the second lane is then computed alike but never summed or stored).
template <uint32_t kLanes>
inline V2 Rows(const double* a, uint32_t i) {
  if (kLanes == 1) return Splat(a[i]);
  V2 v;
  memcpy(&v, a + i, sizeof(v));
  return v;
}

// std::max(1.0, v) per lane: v when v > 1, else 1 (also for a NaN v).
inline V2 FloorOne(V2 v) { return _mm_max_pd(v, Splat(1.0)); }

inline bool AllSet(M2 m) { return m[0] != 0 && m[1] != 0; }

// All bits set in the lanes of rows i (and i + 1) that sel leaves out.
template <uint32_t kLanes>
inline M2 LeftOut(const uint8_t* sel, uint32_t i) {
  const uint8_t s1 = kLanes == 1 ? sel[i] : sel[i + 1];
  return M2{sel[i] ? 0 : -1, s1 ? 0 : -1};
}

// Whether row v takes part in the fit.
inline bool Selected(const uint8_t* sel, uint32_t v) { return !sel || sel[v] != 0; }

// Calls body(lanes, i) on rows [lo, hi): two rows at a time, then the odd
// last row alone (lanes is std::integral_constant<uint32_t, 2 or 1>).
template <class Body>
inline void ForRowPairs(uint32_t lo, uint32_t hi, Body&& body) {
  uint32_t i = lo;
  for (; i + 1 < hi; i += 2) body(std::integral_constant<uint32_t, 2>(), i);
  if (i < hi) body(std::integral_constant<uint32_t, 1>(), i);
}

// The rows of one fit, a column per array: scaled design, response, and the
// weights' inputs (sample size, LD Score, weight LD Score and, for the
// covariance, the product of the two heritability terms).
struct RowsStruct {
  const double* x = nullptr;
  const double* y = nullptr;
  const double* n = nullptr;
  const double* ld = nullptr;
  const double* wld = nullptr;
  const double* prod = nullptr;
  // When not null, only the rows r with sel[r] != 0 are fitted (the others
  // are skipped as if absent).
  const uint8_t* sel = nullptr;
  uint32_t count = 0;
};

// What a re-weighting needs besides the rows: the clamped estimate
// (heritability in [0, 1], or correlation-like in [-1, 1]) and the
// intercept.
struct WeightParamsStruct {
  double m_tot = 0;
  double est = 0;
  double a = 0;
};

// TessarUpdateWeights's estimate and intercept from a coefficient vector of
// length p, the intercept fixed when fixed is not null.
WeightParamsStruct Params(const TessarRegCtxStruct& ctx, double nbar,
                          const double* coef, uint32_t p,
                          const double* fixed) {
  double s = 0.0;
  s += coef[0];
  const double est = s * ctx.m_tot / nbar;
  WeightParamsStruct wp;
  wp.m_tot = ctx.m_tot;
  wp.a = fixed ? *fixed : coef[p - 1];
  if (ctx.kind == 0) {
    wp.est = est < 0 ? 0.0 : std::min(est, 1.0);
  } else {
    wp.est = est < -1 ? -1.0 : std::min(est, 1.0);
  }
  return wp;
}

// Regression weights of rows i (and i + 1), the same expressions as
// TessarUpdateWeights; a lane of *ok is cleared when its weight is not
// positive (or NaN).
template <uint32_t kKind, uint32_t kLanes>
inline V2 Weights(const RowsStruct& r, uint32_t i, const WeightParamsStruct& wp,
                  M2* ok) {
  const V2 l = FloorOne(Rows<kLanes>(r.ld, i));
  const V2 wl = FloorOne(Rows<kLanes>(r.wld, i));
  const V2 n = Rows<kLanes>(r.n, i);
  V2 w;
  if (kKind == 0) {
    const V2 c = ((n * wp.est) / wp.m_tot) * l + wp.a;
    w = 1.0 / ((c * (2.0 * c)) * wl);
  } else {
    const V2 tc = ((n * wp.est) * l) / wp.m_tot + wp.a;
    w = 1.0 / (wl * (tc * tc + Rows<kLanes>(r.prod, i)));
  }
  *ok &= w > Splat(0.0);
  return w;
}

// The normal-equation sums of one weighted fit: p = 2 uses all six (design
// column 1 is the intercept's 1.0), p = 1 only a00 and b0.
struct WlsSumsStruct {
  double a00 = 0.0;
  double a01 = 0.0;
  double a10 = 0.0;
  double a11 = 0.0;
  double b0 = 0.0;
  double b1 = 0.0;
};

// One row's terms, as TessarWls forms them from the root weight sw.
inline void AddWls2(double x, double y, double sw, WlsSumsStruct* s) {
  const double w = sw * sw;
  const double t0 = x * w;
  const double t1 = 1.0 * w;
  s->b0 += y * t0;
  s->a00 += t0 * x;
  s->a01 += t0 * 1.0;
  s->b1 += y * t1;
  s->a10 += t1 * x;
  s->a11 += t1 * 1.0;
}

inline void AddWls1(double x, double y, double sw, WlsSumsStruct* s) {
  const double t0 = x * (sw * sw);
  s->b0 += y * t0;
  s->a00 += t0 * x;
}

int SolveWls(const WlsSumsStruct& s, uint32_t p, double* coef) {
  const double a[4] = {s.a00, s.a01, s.a10, s.a11};
  const double b[2] = {s.b0, s.b1};
  if (p == 1) return TessarSolve(1, a, b, coef);
  return TessarSolve(2, a, b, coef);
}

// The jackknife's per-block sums of the weighted rows (x sw, [1.0 sw],
// y sw): for p = 2 the entries (0,0) (0,1) (0,2) (1,1) (1,2) of the
// augmented triangle, for p = 1 (0,0) (0,1). The entry (p,p) is never used.
constexpr uint32_t BlockEntries(uint32_t p) { return p == 2 ? 5 : 2; }

// est and delete values from the block sums: totals summed in block order,
// each delete-one-block system (total - block), as the general engine.
int SolveBlocks(const double* blocks, uint32_t p, uint32_t n_blocks,
                TessarJknifeStruct* jknife) {
  const uint32_t e = BlockEntries(p);
  double total[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  for (uint32_t b = 0; b < n_blocks; ++b) {
    for (uint32_t t = 0; t < e; ++t) total[t] += blocks[static_cast<size_t>(b) * e + t];
  }
  // The augmented triangle unpacked into the system a x = rhs.
  auto solve = [p](const double* t, double* x) {
    if (p == 1) return TessarSolve(1, &t[0], &t[1], x);
    const double a[4] = {t[0], t[1], t[1], t[3]};
    const double rhs[2] = {t[2], t[4]};
    return TessarSolve(2, a, rhs, x);
  };
  jknife->n_blocks = n_blocks;
  jknife->n_params = p;
  jknife->est.assign(p, 0.0);
  jknife->delete_values.assign(static_cast<size_t>(n_blocks) * p, 0.0);
  if (solve(total, jknife->est.data())) return 1;
  for (uint32_t b = 0; b < n_blocks; ++b) {
    const double* blk = blocks + static_cast<size_t>(b) * e;
    double diff[5];
    for (uint32_t t = 0; t < e; ++t) diff[t] = total[t] - blk[t];
    if (solve(diff, jknife->delete_values.data() + static_cast<size_t>(b) * p)) return 1;
  }
  TessarFinishJknife(jknife);
  return 0;
}

// Scratch kept per thread from fit to fit (see the header).
struct ScratchStruct {
  std::vector<double> x;     // scaled design of every row
  std::vector<double> sw0;   // roots of the starting weights (two-step)
  std::vector<double> prod;  // covariance: product of the heritability terms
  std::vector<uint8_t> sel;  // two-step: the rows below the cutoff
  std::vector<double> blocks;
};

ScratchStruct& Scratch() {
  static thread_local ScratchStruct scratch;
  return scratch;
}

template <class T>
T* Grow(std::vector<T>* v, size_t n) {
  if (v->size() < n) v->resize(n);
  return v->data();
}

// Pass A: the sums of y, N and N l (l the total LD Score) in row order; for
// the covariance also the product of the two heritability terms
// ((h N l) / M + intercept) of every row, which stays fixed for the fit.
template <uint32_t kKind>
void StartSums(const TessarRegCtxStruct& ctx, const double* y, uint32_t n_snp,
               double* sums, double* prod) {
  double s_y = 0.0;
  double s_n = 0.0;
  double s_nl = 0.0;
  const double h1 = ctx.hsq1 < 0 ? 0.0 : std::min(ctx.hsq1, 1.0);
  const double h2 = ctx.hsq2 < 0 ? 0.0 : std::min(ctx.hsq2, 1.0);
  ForRowPairs(0, n_snp, [&](auto lanes, uint32_t i) {
    constexpr uint32_t kL = decltype(lanes)::value;
    const V2 yv = Rows<kL>(y, i);
    const V2 n = Rows<kL>(ctx.n, i);
    const V2 lt = Rows<kL>(ctx.ld_tot, i);
    const V2 nl = n * lt;
    for (uint32_t k = 0; k < kL; ++k) {
      s_y += yv[k];
      s_n += n[k];
      s_nl += nl[k];
    }
    if (kKind == 1) {
      const V2 n1 = Rows<kL>(ctx.n_trait1, i);
      const V2 n2 = Rows<kL>(ctx.n_trait2, i);
      const V2 l = FloorOne(lt);
      const V2 ta = ((h1 * n1) * l) / ctx.m_tot + ctx.intercept_hsq1;
      const V2 tb = ((h2 * n2) * l) / ctx.m_tot + ctx.intercept_hsq2;
      const V2 pr = tb * ta;
      for (uint32_t k = 0; k < kL; ++k) prod[i + k] = pr[k];
    }
  });
  sums[0] = s_y;
  sums[1] = s_n;
  sums[2] = s_nl;
}

enum Mode : uint32_t { kFixed, kFree, kTwoStep };

// What pass B hands on.
struct StartStruct {
  WlsSumsStruct wls;  // first weighted fit (step 1's rows for the two-step)
  double num = 0.0;   // two-step: sum w0 x and sum x (w0 x)
  double den = 0.0;
  uint32_t n1 = 0;    // two-step: rows below the cutoff
  bool ok = false;    // every starting weight positive
};

// Pass B: starting weights w0 of every row, the scaled design x (stored),
// and the first weighted fit: all rows for kFixed (response y - offset,
// slope only) and kFree; for kTwoStep the rows whose statistic is below the
// cutoff, which are marked in the scratch, while sqrt(w0) is stored for
// step 2 and the sums behind the intercept's correction are taken.
template <uint32_t kKind, uint32_t kMode>
StartStruct StartPass(const TessarRegCtxStruct& ctx, const RowsStruct& all,
                      double nbar, const WeightParamsStruct& wp0, double offset,
                      const double* stat, double cutoff, ScratchStruct* sc) {
  StartStruct st;
  M2 ok = Splat(1.0) > Splat(0.0);
  double* x = const_cast<double*>(all.x);
  double* sw0 = kMode == kTwoStep ? sc->sw0.data() : nullptr;
  uint8_t* sel = kMode == kTwoStep ? sc->sel.data() : nullptr;
  uint32_t m = 0;
  ForRowPairs(0, all.count, [&](auto lanes, uint32_t i) {
    constexpr uint32_t kL = decltype(lanes)::value;
    const V2 w0 = Weights<kKind, kL>(all, i, wp0, &ok);
    const V2 sw = _mm_sqrt_pd(w0);
    const V2 xv = (Rows<kL>(ctx.n, i) * Rows<kL>(ctx.ld, i)) / nbar;
    const V2 yv = Rows<kL>(all.y, i);
    for (uint32_t k = 0; k < kL; ++k) {
      const uint32_t v = i + k;
      x[v] = xv[k];
      if (kMode == kFixed) AddWls1(xv[k], yv[k] - offset, sw[k], &st.wls);
      if (kMode == kFree) AddWls2(xv[k], yv[k], sw[k], &st.wls);
      if (kMode != kTwoStep) continue;
      sw0[v] = sw[k];
      st.num += w0[k] * xv[k];
      st.den += xv[k] * (w0[k] * xv[k]);
      sel[v] = stat[v] < cutoff;
      if (!sel[v]) continue;
      ++m;
      AddWls2(xv[k], yv[k], sw[k], &st.wls);
    }
  });
  st.n1 = m;
  st.ok = AllSet(ok);
  return st;
}

// Square roots of the weights of rows i (and i + 1); *ok is cleared in a
// lane whose weight is not positive, unless r.sel leaves that row out.
template <uint32_t kKind, uint32_t kLanes>
inline V2 RootWeights(const RowsStruct& r, uint32_t i, const WeightParamsStruct& wp,
                      M2* ok) {
  if (!r.sel) return _mm_sqrt_pd(Weights<kKind, kLanes>(r, i, wp, ok));
  M2 lane_ok = Splat(1.0) > Splat(0.0);
  const V2 w = Weights<kKind, kLanes>(r, i, wp, &lane_ok);
  *ok &= lane_ok | LeftOut<kLanes>(r.sel, i);
  return _mm_sqrt_pd(w);
}

// A re-weighting followed by the next weighted fit, in one pass: weights
// from wp, then the fit's sums (p = 2, or p = 1 on y - offset). False when a
// weight is not positive.
template <uint32_t kKind, uint32_t kP>
bool ReweightFit(const RowsStruct& r, const WeightParamsStruct& wp,
                 double offset, WlsSumsStruct* out) {
  M2 ok = Splat(1.0) > Splat(0.0);
  WlsSumsStruct s;
  ForRowPairs(0, r.count, [&](auto lanes, uint32_t i) {
    constexpr uint32_t kL = decltype(lanes)::value;
    const V2 sw = RootWeights<kKind, kL>(r, i, wp, &ok);
    const V2 xv = Rows<kL>(r.x, i);
    const V2 yv = Rows<kL>(r.y, i);
    for (uint32_t k = 0; k < kL; ++k) {
      if (!Selected(r.sel, i + k)) continue;
      if (kP == 2) {
        AddWls2(xv[k], yv[k], sw[k], &s);
      } else {
        AddWls1(xv[k], yv[k] - offset, sw[k], &s);
      }
    }
  });
  *out = s;
  return AllSet(ok);
}

// The last re-weighting followed by the jackknife's block sums, in one pass
// (blocks: BlockEntries(p) values per block, each summed from 0.0 in row
// order, as the general engine's cross-product kernel). False when a weight
// is not positive.
template <uint32_t kKind, uint32_t kP>
bool ReweightBlocks(const RowsStruct& r, const WeightParamsStruct& wp,
                    double offset, const std::vector<uint32_t>& sep,
                    double* blocks) {
  M2 ok = Splat(1.0) > Splat(0.0);
  const uint32_t n_blocks = static_cast<uint32_t>(sep.size()) - 1;
  for (uint32_t b = 0; b < n_blocks; ++b) {
    double e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0, e4 = 0.0;
    ForRowPairs(sep[b], sep[b + 1], [&](auto lanes, uint32_t i) {
      constexpr uint32_t kL = decltype(lanes)::value;
      const V2 sw = RootWeights<kKind, kL>(r, i, wp, &ok);
      const V2 xs = Rows<kL>(r.x, i) * sw;
      for (uint32_t k = 0; k < kL; ++k) {
        if (!Selected(r.sel, i + k)) continue;
        if (kP == 2) {
          const double is = 1.0 * sw[k];
          const double ys = r.y[i + k] * sw[k];
          e0 += xs[k] * xs[k];
          e1 += xs[k] * is;
          e2 += xs[k] * ys;
          e3 += is * is;
          e4 += is * ys;
        } else {
          const double ys = (r.y[i + k] - offset) * sw[k];
          e0 += xs[k] * xs[k];
          e1 += xs[k] * ys;
        }
      }
    });
    double* out = blocks + static_cast<size_t>(b) * BlockEntries(kP);
    out[0] = e0;
    out[1] = e1;
    if (kP == 2) {
      out[2] = e2;
      out[3] = e3;
      out[4] = e4;
    }
  }
  return AllSet(ok);
}

// The rest of an IRWLS fit after its first weighted fit's sums: solve,
// re-weight and fit, solve, re-weight into the jackknife. p = 1 holds the
// intercept at offset (subtracted from y).
template <uint32_t kKind, uint32_t kP>
int FinishIrwls(const TessarRegCtxStruct& ctx, double nbar, const RowsStruct& r,
                const WlsSumsStruct& first, double offset,
                const std::vector<uint32_t>& sep, ScratchStruct* sc,
                TessarJknifeStruct* jknife) {
  const double* fixed = kP == 1 ? &offset : nullptr;
  double coef[2];
  if (SolveWls(first, kP, coef)) return 1;
  WlsSumsStruct second;
  if (!ReweightFit<kKind, kP>(r, Params(ctx, nbar, coef, kP, fixed), offset, &second)) {
    return 1;
  }
  if (SolveWls(second, kP, coef)) return 1;
  const uint32_t n_blocks = static_cast<uint32_t>(sep.size()) - 1;
  double* blocks = Grow(&sc->blocks, static_cast<size_t>(n_blocks) * BlockEntries(kP));
  if (!ReweightBlocks<kKind, kP>(r, Params(ctx, nbar, coef, kP, fixed), offset, sep,
                                 blocks)) {
    return 1;
  }
  return SolveBlocks(blocks, kP, n_blocks, jknife);
}

// The two-step estimator after pass B: step 1 (free intercept) on the
// rows below the cutoff, step 2 (slope, intercept held at step 1's) on
// every row, then the slope's delete values corrected for the intercept's
// variation. Step 1's blocks split its own rows evenly; step 2's end where
// step 1's ended, so in row numbers both use the same boundaries (step 1
// skipping the rows above the cutoff).
template <uint32_t kKind>
int TwoStepTail(const TessarRegCtxStruct& ctx, double nbar, const RowsStruct& all,
                const StartStruct& st, uint32_t n_blocks, ScratchStruct* sc,
                TessarJknifeStruct* jknife) {
  std::vector<uint32_t> sep1;
  TessarGetSeparators(st.n1, n_blocks, &sep1);
  const uint8_t* sel = sc->sel.data();
  std::vector<uint32_t> sep(static_cast<size_t>(n_blocks) + 1);
  sep[0] = 0;
  sep[n_blocks] = all.count;
  uint32_t j = 1;
  for (uint32_t i = 0, m = 0; i < all.count && j < n_blocks; ++i) {
    if (!sel[i]) continue;
    if (m == sep1[j]) sep[j++] = i;
    ++m;
  }
  RowsStruct r1 = all;
  r1.sel = sel;
  TessarJknifeStruct j1;
  if (FinishIrwls<kKind, 2>(ctx, nbar, r1, st.wls, 0.0, sep, sc, &j1)) return 1;
  const double a1 = j1.est[1];
  // Step 2's first fit uses the starting weights, known before step 1.
  WlsSumsStruct first;
  const double* sw0 = sc->sw0.data();
  for (uint32_t i = 0; i < all.count; ++i) AddWls1(all.x[i], all.y[i] - a1, sw0[i], &first);
  TessarJknifeStruct j2;
  if (FinishIrwls<kKind, 1>(ctx, nbar, all, first, a1, sep, sc, &j2)) return 1;
  TessarCombineTwostep(j1, j2, a1, st.num / st.den, jknife);
  return 0;
}

template <uint32_t kKind>
int Fit(const TessarRegCtxStruct& ctx, const double* y, uint32_t n_snp,
        uint32_t n_blocks, const double* fixed_intercept,
        const double* two_step_cutoff, const double* two_step_stat,
        double default_intercept, TessarJknifeStruct* jknife, double* nbar_out) {
  ScratchStruct& sc = Scratch();
  double* prod = kKind == 1 ? Grow(&sc.prod, n_snp) : nullptr;
  double sums[3];
  StartSums<kKind>(ctx, y, n_snp, sums, prod);
  const double nd = static_cast<double>(n_snp);
  const double nbar = sums[1] / nd;
  *nbar_out = nbar;
  if (n_snp == 0 || n_blocks == 0) return 1;

  const double a0 = fixed_intercept ? *fixed_intercept : default_intercept;
  const double agg = ((sums[0] / nd) - a0) * ctx.m_tot / (sums[2] / nd);
  const double coef0 = agg * nbar / ctx.m_tot;
  const WeightParamsStruct wp0 = Params(ctx, nbar, &coef0, 1, &a0);
  RowsStruct all;
  all.x = Grow(&sc.x, n_snp);
  all.y = y;
  all.n = ctx.n;
  all.ld = ctx.ld_tot;
  all.wld = ctx.w_ld;
  all.prod = prod;
  all.count = n_snp;

  if (fixed_intercept) {
    const StartStruct st = StartPass<kKind, kFixed>(ctx, all, nbar, wp0, *fixed_intercept,
                                                    nullptr, 0.0, &sc);
    if (!st.ok) return 1;
    std::vector<uint32_t> sep;
    TessarGetSeparators(n_snp, n_blocks, &sep);
    return FinishIrwls<kKind, 1>(ctx, nbar, all, st.wls, *fixed_intercept, sep, &sc,
                                 jknife);
  }
  if (!two_step_cutoff) {
    const StartStruct st =
        StartPass<kKind, kFree>(ctx, all, nbar, wp0, 0.0, nullptr, 0.0, &sc);
    if (!st.ok) return 1;
    std::vector<uint32_t> sep;
    TessarGetSeparators(n_snp, n_blocks, &sep);
    return FinishIrwls<kKind, 2>(ctx, nbar, all, st.wls, 0.0, sep, &sc, jknife);
  }
  Grow(&sc.sw0, n_snp);
  Grow(&sc.sel, n_snp);
  const StartStruct st = StartPass<kKind, kTwoStep>(ctx, all, nbar, wp0, 0.0, two_step_stat,
                                                    *two_step_cutoff, &sc);
  if (st.n1 < n_blocks) {
    fprintf(stderr,
            "Error: only %u variants pass the two-step cutoff, fewer than the "
            "%u\njackknife blocks.  Raise --two-step, or lower --n-blocks.\n",
            st.n1, n_blocks);
    return 1;
  }
  if (!st.ok) return 1;
  return TwoStepTail<kKind>(ctx, nbar, all, st, n_blocks, &sc, jknife);
}

}  // namespace

int TessarRegressSmall(const TessarRegCtxStruct& ctx, const double* y,
                       uint32_t n_snp, uint32_t n_blocks,
                       const double* fixed_intercept,
                       const double* two_step_cutoff,
                       const double* two_step_stat, double default_intercept,
                       TessarJknifeStruct* jknife, double* nbar_out) {
  if (ctx.kind == 0) {
    return Fit<0>(ctx, y, n_snp, n_blocks, fixed_intercept, two_step_cutoff,
                  two_step_stat, default_intercept, jknife, nbar_out);
  }
  return Fit<1>(ctx, y, n_snp, n_blocks, fixed_intercept, two_step_cutoff,
                two_step_stat, default_intercept, jknife, nbar_out);
}

}  // namespace varnel2

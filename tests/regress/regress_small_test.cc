// The fused one-annotation kernel against the general engine's own pieces:
// the one-annotation path assembled from TessarUpdateWeights, TessarIrwls,
// TessarGetSeparators and TessarCombineTwostep, step by step as the general
// engine ran it, must give the same bits in every field of the jackknife,
// for heritability and covariance weights, a fixed, a free and a two-step
// intercept, odd and even row and block counts, and fits of different sizes
// one after another on the same thread (the kernel reuses its scratch).
#include "tessar/regress/regress_small.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tessar/regress/regress.h"

namespace varnel2 {
namespace {

using Vec = std::vector<double>;

// Two traits with overlapping samples on n variants: LD Scores partly below
// 1, weight LD Scores, per-variant sample sizes (mostly one value, as in
// real files), z-scores whose variance grows with the LD Score.
struct Data {
  uint32_t n = 0;
  Vec ld, w_ld, n1, n2, nn, chisq1, z1z2, stat;
};

Data MakeData(uint32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> ld(-0.5, 40.0), wl(0.2, 45.0), u(0, 1);
  std::normal_distribution<double> g;
  Data d;
  d.n = n;
  for (uint32_t i = 0; i < n; ++i) {
    d.ld.push_back(ld(rng));
    d.w_ld.push_back(wl(rng));
    d.n1.push_back(u(rng) < 0.8 ? 50000 : 30000 + 20000 * u(rng));
    d.n2.push_back(u(rng) < 0.8 ? 40000 : 20000 + 20000 * u(rng));
    d.nn.push_back(std::sqrt(d.n1.back() * d.n2.back()));
    const double l = std::max(d.ld.back(), 0.0);
    const double v1 = 1.02 + d.n1.back() * 0.4 * l / 1e6;
    const double v2 = 0.98 + d.n2.back() * 0.3 * l / 1e6;
    const double c = 0.1 + d.nn.back() * 0.15 * l / 1e6;
    const double r = c / std::sqrt(v1 * v2);
    const double a = g(rng), b = g(rng);
    const double z1 = std::sqrt(v1) * a;
    const double z2 = std::sqrt(v2) * (r * a + std::sqrt(1 - r * r) * b);
    d.chisq1.push_back(z1 * z1);
    d.z1z2.push_back(z1 * z2);
    d.stat.push_back(std::max(z1 * z1, z2 * z2));
  }
  return d;
}

// The general engine's one-annotation path (the reference).
int Reference(const TessarRegCtxStruct& ctx, const double* y, uint32_t n,
              uint32_t nb, const double* fixed, const double* cutoff,
              const double* stat, double def, TessarJknifeStruct* j, double* nbar_out) {
  double s_y = 0.0, s_n = 0.0, s_nl = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    s_y += y[i];
    s_n += ctx.n[i];
    s_nl += ctx.n[i] * ctx.ld_tot[i];
  }
  const double nd = static_cast<double>(n);
  const double nbar = s_n / nd;
  *nbar_out = nbar;
  if (n == 0 || nb == 0) return 1;
  const double a0 = fixed ? *fixed : def;
  const double agg = ((s_y / nd) - a0) * ctx.m_tot / (s_nl / nd);
  Vec w0(n);
  TessarRegCtxStruct c = ctx;
  c.nbar = nbar;
  c.constrain_intercept = 1;
  c.fixed_intercept = a0;
  const double coef0 = agg * nbar / ctx.m_tot;
  TessarUpdateWeights(c, &coef0, 1, n, w0.data());
  Vec x(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = (ctx.n[i] * ctx.ld[i]) / nbar;
  std::vector<uint32_t> sep;
  TessarGetSeparators(n, nb, &sep);
  if (fixed) {
    c.fixed_intercept = *fixed;
    Vec y1(n);
    for (uint32_t i = 0; i < n; ++i) y1[i] = y[i] - *fixed;
    return TessarIrwls(c, x.data(), y1.data(), w0.data(), n, 1, sep, j);
  }
  c.constrain_intercept = 0;
  if (!cutoff) {
    Vec x2;
    for (uint32_t i = 0; i < n; ++i) x2.insert(x2.end(), {x[i], 1.0});
    return TessarIrwls(c, x2.data(), y, w0.data(), n, 2, sep, j);
  }
  std::vector<uint32_t> s1;
  for (uint32_t i = 0; i < n; ++i) {
    if (stat[i] < *cutoff) s1.push_back(i);
  }
  const uint32_t n1 = static_cast<uint32_t>(s1.size());
  if (n1 < nb) return 1;
  Vec x1, y1, w1;
  for (uint32_t i : s1) {
    x1.insert(x1.end(), {x[i], 1.0});
    y1.push_back(y[i]);
    w1.push_back(w0[i]);
  }
  TessarRegCtxStruct c1 = c;
  c1.row_map = s1.data();
  std::vector<uint32_t> sep1;
  TessarGetSeparators(n1, nb, &sep1);
  TessarJknifeStruct j1;
  if (TessarIrwls(c1, x1.data(), y1.data(), w1.data(), n1, 2, sep1, &j1)) return 1;
  const double a1 = j1.est[1];
  Vec y2(n);
  for (uint32_t i = 0; i < n; ++i) y2[i] = y[i] - a1;
  std::vector<uint32_t> sep2(nb + 1);
  sep2[0] = 0;
  sep2[nb] = n;
  for (uint32_t b = 1; b < nb; ++b) sep2[b] = s1[sep1[b]];
  TessarRegCtxStruct c2 = c;
  c2.constrain_intercept = 1;
  c2.fixed_intercept = a1;
  TessarJknifeStruct j2;
  if (TessarIrwls(c2, x.data(), y2.data(), w0.data(), n, 1, sep2, &j2)) return 1;
  double num = 0.0, den = 0.0;
  for (uint32_t i = 0; i < n; ++i) num += w0[i] * x[i];
  for (uint32_t i = 0; i < n; ++i) den += x[i] * (w0[i] * x[i]);
  TessarCombineTwostep(j1, j2, a1, num / den, j);
  return 0;
}

void ExpectSameBits(const Vec& got, const Vec& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(memcmp(&got[i], &want[i], sizeof(double)), 0)
        << what << "[" << i << "]: " << got[i] << " vs " << want[i];
  }
}

TEST(RegressSmall, EqualsTheGeneralEngineBitForBit) {
  struct Case {
    uint32_t n, blocks, kind;
    int mode;  // 0 fixed intercept, 1 free, 2 two-step
    double hsq1, hsq2;  // covariance weights' heritabilities (clamped)
  };
  const Case cases[] = {
      {20001, 200, 0, 2, 0, 0},  {20001, 200, 1, 2, 0.4, 0.3}, {777, 13, 0, 0, 0, 0},
      {777, 13, 1, 0, -0.2, 1.7}, {20000, 37, 0, 1, 0, 0},     {20000, 37, 1, 1, 0.4, 0.3},
      {3, 2, 0, 2, 0, 0},         {3, 3, 1, 1, 0.1, 0.1},      {5000, 50, 1, 2, 0.9, 0.05},
      {4999, 49, 0, 2, 0, 0},
  };
  uint64_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " rows, " << c.blocks << " blocks, kind "
                                    << c.kind << ", mode " << c.mode);
    const Data d = MakeData(c.n, ++seed);
    TessarRegCtxStruct ctx;
    ctx.kind = c.kind;
    ctx.ld = d.ld.data();
    ctx.ld_tot = d.ld.data();
    ctx.w_ld = d.w_ld.data();
    ctx.n = c.kind ? d.nn.data() : d.n1.data();
    ctx.n_trait1 = d.n1.data();
    ctx.n_trait2 = d.n2.data();
    ctx.n_annot = 1;
    ctx.m_tot = 1e6;
    ctx.hsq1 = c.hsq1;
    ctx.hsq2 = c.hsq2;
    ctx.intercept_hsq1 = 1.02;
    ctx.intercept_hsq2 = 0.97;
    const double* y = c.kind ? d.z1z2.data() : d.chisq1.data();
    const double* stat = c.kind ? d.stat.data() : d.chisq1.data();
    const double def = c.kind ? 0.0 : 1.0;
    const double fixed = c.kind ? 0.05 : 1.01;
    // Even row counts take a low cutoff: a third of the rows above it.
    const double cutoff = c.n % 2 ? 9.0 : 1.0;
    const double* fx = c.mode == 0 ? &fixed : nullptr;
    const double* cut = c.mode == 2 ? &cutoff : nullptr;
    TessarJknifeStruct got, want;
    double nbar_got = 0, nbar_want = 0;
    ASSERT_EQ(TessarRegressSmall(ctx, y, c.n, c.blocks, fx, cut, stat, def, &got, &nbar_got),
              0);
    ASSERT_EQ(Reference(ctx, y, c.n, c.blocks, fx, cut, stat, def, &want, &nbar_want), 0);
    EXPECT_EQ(nbar_got, nbar_want);
    EXPECT_EQ(got.n_blocks, want.n_blocks);
    EXPECT_EQ(got.n_params, want.n_params);
    ExpectSameBits(got.est, want.est, "est");
    ExpectSameBits(got.delete_values, want.delete_values, "delete_values");
    ExpectSameBits(got.jknife_est, want.jknife_est, "jknife_est");
    ExpectSameBits(got.jknife_se, want.jknife_se, "jknife_se");
    ExpectSameBits(got.jknife_cov, want.jknife_cov, "jknife_cov");
    // TessarRegress hands one annotation to the kernel.
    TessarJknifeStruct via;
    double nbar_via = 0;
    ASSERT_EQ(TessarRegress(ctx, y, c.n, c.blocks, fx, cut, stat, def, &via, &nbar_via), 0);
    ExpectSameBits(via.delete_values, want.delete_values, "TessarRegress delete_values");
  }
}

// Fits the general engine rejects are rejected too: a nonpositive weight
// (covariance weights with a negative heritability intercept) whatever the
// intercept, zero rows or blocks, a singular design. (The two-step shortage
// and its message are checked through TessarRegress in regress_test.)
TEST(RegressSmall, FailsWhereTheGeneralEngineFails) {
  const Data d = MakeData(400, 5);
  TessarRegCtxStruct ctx;
  ctx.kind = 1;
  ctx.ld = d.ld.data();
  ctx.ld_tot = d.ld.data();
  ctx.w_ld = d.w_ld.data();
  ctx.n = d.nn.data();
  ctx.n_trait1 = d.n1.data();
  ctx.n_trait2 = d.n2.data();
  ctx.n_annot = 1;
  ctx.m_tot = 1e6;
  ctx.hsq1 = 0.5;
  ctx.hsq2 = 0.5;
  ctx.intercept_hsq1 = -30.0;
  ctx.intercept_hsq2 = 1.0;
  TessarJknifeStruct j;
  double nbar = 0;
  const double cutoff = 9.0, fixed = 0.0;
  for (const double* fx : {&fixed, static_cast<const double*>(nullptr)}) {
    for (const double* cut : {&cutoff, static_cast<const double*>(nullptr)}) {
      EXPECT_EQ(TessarRegressSmall(ctx, d.z1z2.data(), d.n, 10, fx, cut, d.stat.data(), 0.0,
                                   &j, &nbar),
                1);
      EXPECT_EQ(Reference(ctx, d.z1z2.data(), d.n, 10, fx, cut, d.stat.data(), 0.0, &j,
                          &nbar),
                1);
    }
  }
  ctx.intercept_hsq1 = 1.0;
  EXPECT_EQ(TessarRegressSmall(ctx, d.z1z2.data(), 0, 10, nullptr, nullptr, nullptr, 0.0,
                               &j, &nbar),
            1);
  EXPECT_TRUE(std::isnan(nbar));
  EXPECT_EQ(TessarRegressSmall(ctx, d.z1z2.data(), d.n, 0, nullptr, nullptr, nullptr, 0.0,
                               &j, &nbar),
            1);
  const Vec zero(d.n, 0.0);
  TessarRegCtxStruct flat = ctx;
  flat.ld = zero.data();
  flat.ld_tot = zero.data();
  EXPECT_EQ(TessarRegressSmall(flat, d.z1z2.data(), d.n, 10, &fixed, nullptr, nullptr, 0.0,
                               &j, &nbar),
            1);
}

}  // namespace
}  // namespace varnel2

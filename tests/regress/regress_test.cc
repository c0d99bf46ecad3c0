// Regression engine: checked against exact linear models, against a slow
// jackknife that refits without each block, and against a direct textbook
// computation of IRWLS and of the two-step estimator.
#include "tessar/regress/regress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

using Vec = std::vector<double>;

// Gaussian elimination with partial pivoting and back-substitution.
Vec NaiveSolve(Vec a, Vec b) {
  const size_t p = b.size();
  for (size_t c = 0; c < p; ++c) {
    size_t piv = c;
    for (size_t r = c + 1; r < p; ++r) {
      if (fabs(a[r * p + c]) > fabs(a[piv * p + c])) piv = r;
    }
    for (size_t k = 0; k < p; ++k) std::swap(a[c * p + k], a[piv * p + k]);
    std::swap(b[c], b[piv]);
    for (size_t r = c + 1; r < p; ++r) {
      const double f = a[r * p + c] / a[c * p + c];
      for (size_t k = c; k < p; ++k) a[r * p + k] -= f * a[c * p + k];
      b[r] -= f * b[c];
    }
  }
  Vec x(p);
  for (size_t r = p; r-- > 0;) {
    double s = b[r];
    for (size_t k = r + 1; k < p; ++k) s -= a[r * p + k] * x[k];
    x[r] = s / a[r * p + r];
  }
  return x;
}

// Weighted least squares over rows [0, n) except [skip_lo, skip_hi).
Vec SlowWls(const Vec& x, const Vec& y, const Vec& w, size_t p, size_t skip_lo,
            size_t skip_hi) {
  Vec xtx(p * p, 0.0), xty(p, 0.0);
  for (size_t i = 0; i < y.size(); ++i) {
    if (i >= skip_lo && i < skip_hi) continue;
    for (size_t j = 0; j < p; ++j) {
      xty[j] += w[i] * x[i * p + j] * y[i];
      for (size_t k = 0; k < p; ++k) {
        xtx[j * p + k] += w[i] * x[i * p + j] * x[i * p + k];
      }
    }
  }
  return NaiveSolve(xtx, xty);
}

// Textbook jackknife: estimate on all rows, delete-one-block refits, and
// the pseudo-value mean and covariance.
struct SlowJknife {
  Vec est, del, mean, cov;
};

SlowJknife SlowFinish(Vec est, Vec del, size_t nb) {
  const size_t p = est.size();
  SlowJknife s{est, del, Vec(p, 0.0), Vec(p * p, 0.0)};
  Vec pv(nb * p);
  for (size_t b = 0; b < nb; ++b) {
    for (size_t j = 0; j < p; ++j) {
      pv[b * p + j] = nb * est[j] - (nb - 1.0) * del[b * p + j];
      s.mean[j] += pv[b * p + j] / nb;
    }
  }
  for (size_t j = 0; j < p; ++j) {
    for (size_t k = 0; k < p; ++k) {
      for (size_t b = 0; b < nb; ++b) {
        s.cov[j * p + k] += (pv[b * p + j] - s.mean[j]) *
                            (pv[b * p + k] - s.mean[k]) / (nb * (nb - 1.0));
      }
    }
  }
  return s;
}

SlowJknife SlowWeightedJknife(const Vec& x, const Vec& y, const Vec& w,
                              size_t p, const std::vector<uint32_t>& sep) {
  const size_t nb = sep.size() - 1;
  Vec est = SlowWls(x, y, w, p, 0, 0);
  Vec del;
  for (size_t b = 0; b < nb; ++b) {
    Vec d = SlowWls(x, y, w, p, sep[b], sep[b + 1]);
    del.insert(del.end(), d.begin(), d.end());
  }
  return SlowFinish(est, del, nb);
}

void ExpectNear(const Vec& got, const Vec& want, double rel, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], rel * (fabs(want[i]) + 1e-300))
        << what << "[" << i << "]";
  }
}

void ExpectMatches(const TessarJknifeStruct& j, const SlowJknife& s,
                   double rel) {
  ExpectNear(j.est, s.est, rel, "est");
  ExpectNear(j.delete_values, s.del, rel, "delete_values");
  ExpectNear(j.jknife_est, s.mean, rel, "jknife_est");
  ExpectNear(j.jknife_cov, s.cov, 1e3 * rel, "jknife_cov");
}

// A synthetic data set: LD Scores, weight LD Scores and sample sizes, some
// LD Scores below 1 so that the weights' floor is exercised.
struct Sim {
  uint32_t n = 0, a = 0;
  Vec ld, ld_tot, w_ld, nn, n1, n2;
  double nbar = 0;
};

Sim MakeSim(uint32_t n, uint32_t a, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> ld(-0.5, 25.0), wl(0.2, 30.0),
      ns(4e4, 1.2e5);
  Sim s;
  s.n = n;
  s.a = a;
  for (uint32_t i = 0; i < n; ++i) {
    double tot = 0;
    for (uint32_t k = 0; k < a; ++k) {
      s.ld.push_back(ld(rng) / a);
      tot += s.ld.back();
    }
    s.ld_tot.push_back(tot);
    s.w_ld.push_back(wl(rng));
    s.n1.push_back(ns(rng));
    s.n2.push_back(ns(rng));
    s.nn.push_back(s.n1.back());
    s.nbar += s.nn.back() / n;
  }
  return s;
}

TessarRegCtxStruct HsqCtx(const Sim& s, double m_tot) {
  TessarRegCtxStruct c;
  c.kind = 0;
  c.ld = s.ld.data();
  c.ld_tot = s.ld_tot.data();
  c.w_ld = s.w_ld.data();
  c.n = s.nn.data();
  c.n_annot = s.a;
  c.m_tot = m_tot;
  return c;
}

// Scaled design (n ld / nbar), with an intercept column when asked.
Vec Design(const Sim& s, bool icpt) {
  const size_t p = s.a + (icpt ? 1 : 0);
  Vec x(s.n * p);
  for (uint32_t i = 0; i < s.n; ++i) {
    for (uint32_t k = 0; k < s.a; ++k) {
      x[i * p + k] = s.nn[i] * s.ld[i * s.a + k] / s.nbar;
    }
    if (icpt) x[i * p + s.a] = 1.0;
  }
  return x;
}

// Heritability regression weight of variant i for heritability estimate h
// and intercept a: 1 / (2 (N h L / M + a)^2 W), with h clamped to [0, 1]
// and L, W floored at 1.
double HsqWeight(const Sim& s, uint32_t i, double h, double a, double m_tot) {
  h = std::min(std::max(h, 0.0), 1.0);
  const double l = std::max(1.0, s.ld_tot[i]);
  const double c = s.nn[i] * h * l / m_tot + a;
  return 1.0 / (2 * c * c * std::max(1.0, s.w_ld[i]));
}

Vec StartWeights(const Sim& s, const Vec& y, double a0, double m_tot) {
  double my = 0, mnl = 0;
  for (uint32_t i = 0; i < s.n; ++i) {
    my += y[i] / s.n;
    mnl += s.nn[i] * s.ld_tot[i] / s.n;
  }
  const double agg = (my - a0) * m_tot / mnl;
  Vec w(s.n);
  for (uint32_t i = 0; i < s.n; ++i) w[i] = HsqWeight(s, i, agg, a0, m_tot);
  return w;
}

// Noisy heritability-like responses: intercept + N tau ld + chi^2 noise.
Vec NoisyChisq(const Sim& s, const Vec& tau, uint64_t seed,
               double intercept = 1.05) {
  std::mt19937_64 rng(seed);
  std::chi_squared_distribution<double> noise(1.0);
  Vec y(s.n);
  for (uint32_t i = 0; i < s.n; ++i) {
    double m = intercept - 1.0;
    for (uint32_t k = 0; k < s.a; ++k) m += s.nn[i] * tau[k] * s.ld[i * s.a + k];
    y[i] = m + noise(rng);
  }
  return y;
}

TEST(Separators, SplitRowsIntoNearEqualConsecutiveBlocks) {
  struct Case {
    uint32_t n, b;
    std::vector<uint32_t> want;
  } cases[] = {
      {10, 3, {0, 3, 6, 10}},
      {7, 7, {0, 1, 2, 3, 4, 5, 6, 7}},
      {5, 1, {0, 5}},
      {4000000000u, 3, {0, 1333333333, 2666666666, 4000000000u}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> sep{99};
    TessarGetSeparators(c.n, c.b, &sep);
    EXPECT_EQ(sep, c.want) << c.n << "/" << c.b;
  }
}

TEST(Solve, PivotsSolvesAndReportsSingular) {
  double x[3];
  // A zero on the diagonal needs a row swap.
  const double a1[] = {0, 2, 1, 1, 1, 1, 2, 0, 3};
  const double b1[] = {5, 6, 13};
  ASSERT_EQ(TessarSolve(3, a1, b1, x), 0);
  const Vec want = NaiveSolve(Vec(a1, a1 + 9), Vec(b1, b1 + 3));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], want[i], 1e-14);
  const double sing[] = {1, 2, 2, 4};
  const double b2[] = {1, 2};
  EXPECT_EQ(TessarSolve(2, sing, b2, x), 1);
  const double zero[] = {0, 0, 0, 0};
  EXPECT_EQ(TessarSolve(2, zero, b2, x), 1);
}

// Gauss-Jordan exactly as the engine's elimination is defined, every row
// operation over the whole augmented row: the engine skips the columns it
// no longer reads, which must not change a bit of the solution.
int FullGaussJordan(uint32_t p, const Vec& a, const Vec& b, Vec* x) {
  const size_t w = p + 1;
  Vec m(w * p);
  for (uint32_t r = 0; r < p; ++r) {
    for (uint32_t c = 0; c < p; ++c) m[r * w + c] = a[r * p + c];
    m[r * w + p] = b[r];
  }
  for (uint32_t j = 0; j < p; ++j) {
    uint32_t piv = j;
    for (uint32_t r = j + 1; r < p; ++r) {
      if (fabs(m[r * w + j]) > fabs(m[piv * w + j])) piv = r;
    }
    if (m[piv * w + j] == 0.0) return 1;
    for (size_t c = 0; c < w; ++c) std::swap(m[j * w + c], m[piv * w + c]);
    const double inv = 1.0 / m[j * w + j];
    for (size_t c = 0; c < w; ++c) m[j * w + c] *= inv;
    for (uint32_t r = 0; r < p; ++r) {
      const double f = m[r * w + j];
      if (r == j || f == 0.0) continue;
      for (size_t c = 0; c < w; ++c) m[r * w + c] -= f * m[j * w + c];
    }
  }
  x->resize(p);
  for (uint32_t r = 0; r < p; ++r) (*x)[r] = m[r * w + p];
  return 0;
}

TEST(Solve, EqualsFullGaussJordanBitForBit) {
  for (uint32_t p : {1u, 2u, 5u, 17u, 100u}) {
    std::mt19937_64 rng(p);
    std::normal_distribution<double> g;
    Vec a(p * p), b(p), got(p), want;
    for (double& v : a) v = g(rng);
    for (double& v : b) v = g(rng);
    // Some exact zeros, so that rows are skipped and pivots move.
    for (uint32_t r = 0; p > 2 && r < p; r += 3) a[r * p + (r * 7) % p] = 0.0;
    ASSERT_EQ(FullGaussJordan(p, a, b, &want), 0);
    ASSERT_EQ(TessarSolve(p, a.data(), b.data(), got.data()), 0);
    EXPECT_EQ(got, want) << "p=" << p;
  }
}

// The jackknife covariance is the plain double sum over blocks of the
// products of deviations, entry by entry, bit for bit.
TEST(FinishJknife, CovarianceIsThePlainSumOverBlocks) {
  const uint32_t p = 9, nb = 31;
  std::mt19937_64 rng(5);
  std::normal_distribution<double> g;
  TessarJknifeStruct j;
  j.n_blocks = nb;
  j.n_params = p;
  for (uint32_t k = 0; k < p; ++k) j.est.push_back(g(rng));
  for (uint32_t u = 0; u < nb * p; ++u) j.delete_values.push_back(g(rng));
  TessarFinishJknife(&j);
  Vec pv(nb * p);
  for (uint32_t b = 0; b < nb; ++b) {
    for (uint32_t k = 0; k < p; ++k) {
      pv[b * p + k] = nb * j.est[k] - (nb - 1.0) * j.delete_values[b * p + k];
    }
  }
  for (uint32_t u = 0; u < p; ++u) {
    double mu = 0.0;
    for (uint32_t b = 0; b < nb; ++b) mu += pv[b * p + u];
    ASSERT_EQ(j.jknife_est[u], mu / nb);
  }
  for (uint32_t u = 0; u < p; ++u) {
    for (uint32_t v = 0; v < p; ++v) {
      double s = 0.0;
      for (uint32_t b = 0; b < nb; ++b) {
        s += (pv[b * p + u] - j.jknife_est[u]) * (pv[b * p + v] - j.jknife_est[v]) /
             ((nb - 1.0) * nb);
      }
      EXPECT_EQ(j.jknife_cov[u * p + v], s) << u << "," << v;
    }
    EXPECT_EQ(j.jknife_se[u], sqrt(j.jknife_cov[u * p + u]));
  }
}

// A wide fit shares its blocks and solves between two threads; the result
// must be the same bits as on one thread.
TEST(WeightedJknife, TwoThreadsGiveTheSameBitsAsOne) {
  const uint32_t p = 24, n = 16000, nb = 300;
  std::mt19937_64 rng(11);
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> u(0.5, 2.0);
  Vec x(n * p), y(n), sw(n);
  for (double& v : x) v = g(rng);
  for (double& v : y) v = g(rng);
  for (double& v : sw) v = u(rng);
  std::vector<uint32_t> sep;
  TessarGetSeparators(n, nb, &sep);
  TessarJknifeStruct one, two;
  g_tessar_jknife_threads = 1;
  ASSERT_EQ(TessarWeightedJknife(x.data(), y.data(), sw.data(), n, p, sep, &one), 0);
  g_tessar_jknife_threads = 2;
  ASSERT_EQ(TessarWeightedJknife(x.data(), y.data(), sw.data(), n, p, sep, &two), 0);
  EXPECT_EQ(one.est, two.est);
  EXPECT_EQ(one.delete_values, two.delete_values);
  EXPECT_EQ(one.jknife_cov, two.jknife_cov);
}

// The kernel's tiling must not change any sum: each cross-product is the
// plain sequential sum of its row products, block by block, totals in block
// order. Widths around the padding boundaries and blocks longer than one
// gather buffer.
TEST(LstsqJknifeFast, CrossProductsAreTheSequentialSums) {
  for (uint32_t p : {1u, 3u, 4u, 6u, 13u}) {
    const uint32_t n = 5000, nb = 3;
    std::mt19937_64 rng(p);
    std::normal_distribution<double> g;
    Vec x(n * p), y(n);
    for (double& v : x) v = g(rng);
    for (double& v : y) v = g(rng);
    std::vector<uint32_t> sep;
    TessarGetSeparators(n, nb, &sep);
    TessarJknifeStruct j;
    ASSERT_EQ(TessarLstsqJknifeFast(x.data(), y.data(), p, sep, &j), 0);
    Vec blk_xtx(nb * p * p, 0.0), blk_xty(nb * p, 0.0);
    for (uint32_t b = 0; b < nb; ++b) {
      for (uint32_t r = sep[b]; r < sep[b + 1]; ++r) {
        for (uint32_t u = 0; u < p; ++u) {
          blk_xty[b * p + u] += y[r] * x[r * p + u];
          for (uint32_t v = 0; v < p; ++v) {
            blk_xtx[(b * p + u) * p + v] += x[r * p + u] * x[r * p + v];
          }
        }
      }
    }
    Vec xtx(p * p, 0.0), xty(p, 0.0);
    for (uint32_t b = 0; b < nb; ++b) {
      for (uint32_t u = 0; u < p * p; ++u) xtx[u] += blk_xtx[b * p * p + u];
      for (uint32_t u = 0; u < p; ++u) xty[u] += blk_xty[b * p + u];
    }
    Vec est(p);
    ASSERT_EQ(TessarSolve(p, xtx.data(), xty.data(), est.data()), 0);
    EXPECT_EQ(j.est, est) << "p=" << p;
    for (uint32_t b = 0; b < nb; ++b) {
      Vec a(p * p), rhs(p), d(p);
      for (uint32_t u = 0; u < p * p; ++u) a[u] = xtx[u] - blk_xtx[b * p * p + u];
      for (uint32_t u = 0; u < p; ++u) rhs[u] = xty[u] - blk_xty[b * p + u];
      ASSERT_EQ(TessarSolve(p, a.data(), rhs.data(), d.data()), 0);
      EXPECT_EQ(Vec(j.delete_values.begin() + b * p,
                    j.delete_values.begin() + (b + 1) * p),
                d)
          << "p=" << p << " block " << b;
    }
  }
}

// Every kernel, onto nonzero starting sums, equals the plain row-by-row
// loop bit for bit on and above the diagonal.
TEST(AccumulateCrossprod, EveryKernelGivesThePlainSequentialSums) {
  for (uint32_t stride : {8u, 24u, 40u}) {
    const uint32_t rows = 37;
    std::mt19937_64 rng(stride);
    std::normal_distribution<double> g;
    Vec buf(rows * stride), start(stride * stride);
    for (double& v : buf) v = g(rng);
    for (double& v : start) v = g(rng);
    Vec want = start;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t j = 0; j < stride; ++j) {
        for (uint32_t k = j; k < stride; ++k) {
          want[j * stride + k] += buf[r * stride + j] * buf[r * stride + k];
        }
      }
    }
    for (uint32_t kernel : {1u, 2u, 3u}) {
      Vec acc = start;
      const uint32_t used = TessarAccumulateCrossprod(buf.data(), rows, stride,
                                                      acc.data(), kernel);
      if (used != kernel) continue;  // the processor lacks the extension
      for (uint32_t j = 0; j < stride; ++j) {
        for (uint32_t k = j; k < stride; ++k) {
          ASSERT_EQ(acc[j * stride + k], want[j * stride + k])
              << "kernel " << kernel << " stride " << stride << " " << j
              << "," << k;
        }
      }
    }
  }
}

TEST(WeightedJknife, EqualsRefitWithoutEachBlock) {
  struct Case {
    uint32_t p, n, nb;
  } cases[] = {{1, 300, 7}, {3, 2600, 2}, {4, 2600, 13}, {13, 1200, 40}};
  for (const Case& c : cases) {
    std::mt19937_64 rng(c.p * 7 + c.nb);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> u(0.5, 2.0);
    Vec x(c.n * c.p), y(c.n), sw(c.n), w(c.n);
    for (double& v : x) v = g(rng);
    for (uint32_t i = 0; i < c.n; ++i) {
      y[i] = 0.3 + g(rng);
      for (uint32_t k = 0; k < c.p; ++k) y[i] += (k + 1) * x[i * c.p + k];
      sw[i] = u(rng);
      w[i] = sw[i] * sw[i];
    }
    std::vector<uint32_t> sep;
    TessarGetSeparators(c.n, c.nb, &sep);
    TessarJknifeStruct j;
    ASSERT_EQ(TessarWeightedJknife(x.data(), y.data(), sw.data(), c.n, c.p,
                                   sep, &j),
              0);
    EXPECT_EQ(j.n_blocks, c.nb);
    EXPECT_EQ(j.n_params, c.p);
    SCOPED_TRACE(c.p);
    ExpectMatches(j, SlowWeightedJknife(x, y, w, c.p, sep), 1e-9);
    for (uint32_t k = 0; k < c.p; ++k) {
      EXPECT_DOUBLE_EQ(j.jknife_se[k], sqrt(j.jknife_cov[k * c.p + k]));
    }
  }
}

// Data lying exactly on the model: y = a + sum_k tau_k N ld_k. Every fit,
// whatever its weights, recovers tau_k * nbar on the scaled design and the
// intercept, and every delete-one-block fit agrees, so the SEs vanish.
TEST(Regress, RecoversCoefficientsOfAnExactLinearModel) {
  struct Case {
    uint32_t a;
    bool fixed;
    uint32_t kind;
  } cases[] = {{1, false, 0}, {1, true, 0}, {3, false, 0},
               {3, true, 0},  {1, false, 1}, {4, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "A=" << c.a << " fixed=" << c.fixed
                                    << " kind=" << c.kind);
    Sim s = MakeSim(3000, c.a, 11 + c.a);
    const double a_true = c.kind ? 0.04 : 1.02;
    Vec tau;
    for (uint32_t k = 0; k < c.a; ++k) tau.push_back((k % 2 ? -1 : 1) * 2e-7 * (k + 1));
    Vec y(s.n, a_true);
    for (uint32_t i = 0; i < s.n; ++i) {
      for (uint32_t k = 0; k < c.a; ++k) y[i] += s.nn[i] * tau[k] * s.ld[i * c.a + k];
    }
    TessarRegCtxStruct ctx = HsqCtx(s, 1e6);
    ctx.kind = c.kind;
    if (c.kind) {
      ctx.n_trait1 = s.n1.data();
      ctx.n_trait2 = s.n2.data();
      ctx.hsq1 = 0.3;
      ctx.hsq2 = 1.7;  // clamped to 1 in the weights
      ctx.intercept_hsq1 = 1.0;
      ctx.intercept_hsq2 = 1.1;
    }
    TessarJknifeStruct j;
    double nbar = -1;
    const double cutoff = 1e9;  // ignored unless A = 1 with a free intercept
    ASSERT_EQ(TessarRegress(ctx, y.data(), s.n, 20, c.fixed ? &a_true : nullptr,
                            c.a > 1 ? &cutoff : nullptr, y.data(),
                            c.kind ? 0.0 : 1.0, &j, &nbar),
              0);
    EXPECT_NEAR(nbar, s.nbar, 1e-9 * s.nbar);
    const uint32_t p = c.a + (c.fixed ? 0 : 1);
    ASSERT_EQ(j.n_params, p);
    ASSERT_EQ(j.n_blocks, 20u);
    for (uint32_t k = 0; k < c.a; ++k) {
      EXPECT_NEAR(j.est[k], tau[k] * s.nbar, 1e-9 * fabs(tau[k] * s.nbar));
      EXPECT_LT(j.jknife_se[k], 1e-9 * fabs(tau[k] * s.nbar));
    }
    if (!c.fixed) {
      EXPECT_NEAR(j.est[c.a], a_true, 1e-10);
      EXPECT_LT(j.jknife_se[c.a], 1e-9);
    }
  }
}

// Textbook IRWLS for one annotation and a free intercept: fit, re-estimate
// the heritability weights from the fit, `iters` times; then the weighted
// jackknife with the last weights.
SlowJknife SlowIrwls(const Sim& s, const Vec& y, double m_tot, int iters,
                     const std::vector<uint32_t>& sep) {
  const Vec x = Design(s, true);
  Vec w = StartWeights(s, y, 1.0, m_tot);
  for (int it = 0; it < iters; ++it) {
    const Vec b = SlowWls(x, y, w, 2, 0, 0);
    for (uint32_t i = 0; i < s.n; ++i) {
      w[i] = HsqWeight(s, i, b[0] * m_tot / s.nbar, b[1], m_tot);
    }
  }
  return SlowWeightedJknife(x, y, w, 2, sep);
}

TEST(Regress, SingleAnnotationIsReweightedExactlyTwice) {
  Sim s = MakeSim(4000, 1, 5);
  const double m_tot = 1e6;
  // Responses curved in the LD Score, so that the fit depends on the weights
  // and the weights keep moving from one pass to the next.
  Vec y = NoisyChisq(s, {3e-6}, 6, 2.5);
  for (uint32_t i = 0; i < s.n; ++i) y[i] += 0.2 * s.ld[i] * s.ld[i];
  TessarRegCtxStruct ctx = HsqCtx(s, m_tot);
  TessarJknifeStruct j;
  double nbar;
  ASSERT_EQ(TessarRegress(ctx, y.data(), s.n, 25, nullptr, nullptr, nullptr,
                          1.0, &j, &nbar),
            0);
  std::vector<uint32_t> sep;
  TessarGetSeparators(s.n, 25, &sep);
  const SlowJknife two = SlowIrwls(s, y, m_tot, 2, sep);
  ExpectMatches(j, two, 1e-9);
  // The data are noisy enough that one more or one fewer pass shows.
  for (int iters : {1, 3}) {
    const SlowJknife other = SlowIrwls(s, y, m_tot, iters, sep);
    EXPECT_GT(fabs(other.est[0] - two.est[0]), 1e-3 * fabs(two.est[0]));
  }
}

// A partitioned regression is fitted once, with the starting weights from
// the aggregate estimate; a fixed intercept is subtracted from the response.
TEST(Regress, PartitionedFitUsesTheStartingWeightsOnly) {
  Sim s = MakeSim(3000, 3, 8);
  const double m_tot = 5e5;
  const Vec y = NoisyChisq(s, {3e-7, 1e-7, -5e-8}, 9);
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed);
    const double f = 1.01;
    TessarRegCtxStruct ctx = HsqCtx(s, m_tot);
    TessarJknifeStruct j;
    double nbar;
    ASSERT_EQ(TessarRegress(ctx, y.data(), s.n, 30, fixed ? &f : nullptr,
                            nullptr, nullptr, 1.0, &j, &nbar),
              0);
    const Vec w = StartWeights(s, y, fixed ? f : 1.0, m_tot);
    Vec yy = y;
    if (fixed) {
      for (double& v : yy) v -= f;
    }
    std::vector<uint32_t> sep;
    TessarGetSeparators(s.n, 30, &sep);
    ExpectMatches(j, SlowWeightedJknife(Design(s, !fixed), yy, w, fixed ? 3 : 4, sep),
                  1e-9);
  }
}

// Leading columns given apart (ld_lead) give the same fit, bit for bit, as
// the same columns written in front of the matrix; an impossible split fails.
TEST(Regress, LeadingColumnsEqualTheConcatenatedDesign) {
  Sim s = MakeSim(3000, 5, 17);
  const Vec y = NoisyChisq(s, {3e-7, 1e-7, -5e-8, 0, 2e-7}, 18);
  const uint32_t lead = 2;
  Vec front, back;
  for (uint32_t i = 0; i < s.n; ++i) {
    front.insert(front.end(), s.ld.begin() + i * s.a, s.ld.begin() + i * s.a + lead);
    back.insert(back.end(), s.ld.begin() + i * s.a + lead, s.ld.begin() + (i + 1) * s.a);
  }
  const double f = 1.02;
  for (const double* fixed : {static_cast<const double*>(nullptr), &f}) {
    TessarRegCtxStruct whole = HsqCtx(s, 6e5);
    TessarRegCtxStruct split = whole;
    split.ld = back.data();
    split.ld_lead = front.data();
    split.lead_ct = lead;
    TessarJknifeStruct jw, js;
    double nw, ns;
    ASSERT_EQ(TessarRegress(whole, y.data(), s.n, 20, fixed, nullptr, nullptr, 1.0,
                            &jw, &nw), 0);
    ASSERT_EQ(TessarRegress(split, y.data(), s.n, 20, fixed, nullptr, nullptr, 1.0,
                            &js, &ns), 0);
    EXPECT_EQ(jw.est, js.est);
    EXPECT_EQ(jw.delete_values, js.delete_values);
    EXPECT_EQ(jw.jknife_cov, js.jknife_cov);
  }
  TessarRegCtxStruct bad = HsqCtx(s, 6e5);
  bad.ld_lead = front.data();
  bad.lead_ct = s.a + 1;
  TessarJknifeStruct j;
  double nbar;
  EXPECT_EQ(TessarRegress(bad, y.data(), s.n, 20, nullptr, nullptr, nullptr, 1.0, &j,
                          &nbar), 1);
}

// A batch of regressions sharing the trailing matrix gives each one's
// TessarRegress result bit for bit; one whose weights are not all positive
// fails alone.
TEST(Regress, BatchEqualsEachFitAlone) {
  Sim s = MakeSim(3000, 4, 23);
  const Vec y = NoisyChisq(s, {2e-7, 1e-7, 0, 3e-7}, 24);
  const uint32_t lead = 1, count = 4;
  std::mt19937_64 rng(25);
  std::uniform_real_distribution<double> u(0.0, 8.0);
  std::vector<Vec> leads(count), tots(count);
  std::vector<TessarRegCtxStruct> ctxs(count);
  for (uint32_t g = 0; g < count; ++g) {
    for (uint32_t i = 0; i < s.n; ++i) {
      leads[g].push_back(u(rng));
      tots[g].push_back(leads[g].back() + s.ld_tot[i]);
    }
    ctxs[g] = HsqCtx(s, 5e5 + 1e4 * g);
    ctxs[g].ld_lead = leads[g].data();
    ctxs[g].lead_ct = lead;
    ctxs[g].n_annot = s.a + lead;
    ctxs[g].ld_tot = tots[g].data();
  }
  Vec bad_w(s.n, 1.0);
  bad_w[7] = HUGE_VAL;  // an infinite weight LD Score: weight 0
  ctxs[2].w_ld = bad_w.data();
  const double f = 1.03;
  for (const double* fixed : {static_cast<const double*>(nullptr), &f}) {
    std::vector<TessarJknifeStruct> batch(count);
    std::vector<int> results(count, 7);
    double nbar = 0;
    TessarRegressBatch(ctxs.data(), count, y.data(), s.n, 25, fixed, 1.0, batch.data(),
                       &nbar, results.data());
    for (uint32_t g = 0; g < count; ++g) {
      TessarJknifeStruct alone;
      double nb = 0;
      const int want = TessarRegress(ctxs[g], y.data(), s.n, 25, fixed, nullptr, nullptr,
                                     1.0, &alone, &nb);
      EXPECT_EQ(want, g == 2 ? 1 : 0);
      ASSERT_EQ(results[g], want) << g;
      EXPECT_EQ(nbar, nb);
      if (want) continue;
      EXPECT_EQ(batch[g].est, alone.est) << g;
      EXPECT_EQ(batch[g].delete_values, alone.delete_values) << g;
      EXPECT_EQ(batch[g].jknife_cov, alone.jknife_cov) << g;
    }
  }
}

// The two-step estimator computed from its definition: step 1 is IRWLS with
// a free intercept on the variants below the cutoff (jackknife blocks over
// those variants); step 2 is IRWLS of the slope on all variants with the
// intercept held at step 1's, blocks ending where step 1's ended; each
// block's slope is corrected by c times its intercept's deviation.
TEST(Regress, TwoStepEqualsItsDefinition) {
  Sim s = MakeSim(3000, 1, 21);
  const double m_tot = 1e6, cutoff = 3.0;
  const uint32_t nb = 17;
  const Vec y = NoisyChisq(s, {3e-7}, 22);
  TessarRegCtxStruct ctx = HsqCtx(s, m_tot);
  TessarJknifeStruct j;
  double nbar;
  ASSERT_EQ(TessarRegress(ctx, y.data(), s.n, nb, nullptr, &cutoff, y.data(),
                          1.0, &j, &nbar),
            0);

  const Vec x = Design(s, false);
  const Vec w0 = StartWeights(s, y, 1.0, m_tot);
  std::vector<uint32_t> s1;
  for (uint32_t i = 0; i < s.n; ++i) {
    if (y[i] < cutoff) s1.push_back(i);
  }
  ASSERT_LT(s1.size(), s.n);
  // Step 1.
  const size_t n1 = s1.size();
  Vec x1, y1, w1;
  for (uint32_t i : s1) {
    x1.insert(x1.end(), {x[i], 1.0});
    y1.push_back(y[i]);
    w1.push_back(w0[i]);
  }
  for (int it = 0; it < 2; ++it) {
    const Vec b = SlowWls(x1, y1, w1, 2, 0, 0);
    for (size_t r = 0; r < n1; ++r) {
      w1[r] = HsqWeight(s, s1[r], b[0] * m_tot / s.nbar, b[1], m_tot);
    }
  }
  std::vector<uint32_t> sep1;
  TessarGetSeparators(n1, nb, &sep1);
  const SlowJknife j1 = SlowWeightedJknife(x1, y1, w1, 2, sep1);
  const double a1 = j1.est[1];
  // Step 2.
  Vec y2(s.n), w2 = w0;
  for (uint32_t i = 0; i < s.n; ++i) y2[i] = y[i] - a1;
  for (int it = 0; it < 2; ++it) {
    const Vec b = SlowWls(x, y2, w2, 1, 0, 0);
    for (uint32_t i = 0; i < s.n; ++i) {
      w2[i] = HsqWeight(s, i, b[0] * m_tot / s.nbar, a1, m_tot);
    }
  }
  std::vector<uint32_t> sep2{0};
  for (uint32_t b = 1; b < nb; ++b) sep2.push_back(s1[sep1[b]]);
  sep2.push_back(s.n);
  const SlowJknife j2 = SlowWeightedJknife(x, y2, w2, 1, sep2);
  double num = 0, den = 0;
  for (uint32_t i = 0; i < s.n; ++i) {
    num += w0[i] * x[i];
    den += w0[i] * x[i] * x[i];
  }
  const double c = num / den;
  Vec del;
  for (uint32_t b = 0; b < nb; ++b) {
    const double d = j1.del[2 * b + 1];
    del.push_back(j2.del[b] - (d - a1) * c);
    del.push_back(d);
  }
  const SlowJknife want = SlowFinish({j2.est[0], a1}, del, nb);
  ASSERT_EQ(j.n_params, 2u);
  ASSERT_EQ(j.n_blocks, nb);
  ExpectMatches(j, want, 1e-9);
}

TEST(Regress, TwoStepNeedsAtLeastOneVariantPerBlockBelowTheCutoff) {
  Sim s = MakeSim(40, 1, 3);
  const double m_tot = 1e5, cutoff = 5.0;
  const uint32_t nb = 6;
  TessarRegCtxStruct ctx = HsqCtx(s, m_tot);
  // Statistics above the cutoff except for `below` variants; one variant
  // sits exactly at the cutoff and does not count.
  auto run = [&](uint32_t below) {
    Vec y = NoisyChisq(s, {1e-7}, 4);
    Vec stat(s.n, 9.0);
    for (uint32_t i = 0; i < below; ++i) stat[3 * i + 1] = 1.0;
    stat[0] = cutoff;
    return CaptureOutput([&] {
      TessarJknifeStruct j;
      double nbar = 0;
      return TessarRegress(ctx, y.data(), s.n, nb, nullptr, &cutoff,
                           stat.data(), 1.0, &j, &nbar);
    });
  };
  const Captured short_run = run(nb - 1);
  EXPECT_EQ(short_run.status, 1);
  EXPECT_EQ(short_run.err,
            "Error: only 5 variants pass the two-step cutoff, fewer than the "
            "6\njackknife blocks.  Raise --two-step, or lower --n-blocks.\n");
  EXPECT_EQ(short_run.out, "");
  const Captured exact = run(nb);
  EXPECT_EQ(exact.status, 0);
  EXPECT_EQ(exact.err, "");
}

TEST(Regress, FailsOnSingularDesignOrNonpositiveWeights) {
  Sim s = MakeSim(50, 1, 1);
  TessarRegCtxStruct ctx = HsqCtx(s, 1e5);
  Vec y(s.n, 1.3);
  TessarJknifeStruct j;
  double nbar = 0;
  // Fixed intercept and every LD Score 0: the normal equations are zero.
  Vec zero(s.n, 0.0);
  TessarRegCtxStruct flat = ctx;
  flat.ld = zero.data();
  flat.ld_tot = zero.data();
  const double one = 1.0;
  EXPECT_EQ(TessarRegress(flat, y.data(), s.n, 5, &one, nullptr, nullptr, 1.0,
                          &j, &nbar),
            1);
  EXPECT_NEAR(nbar, s.nbar, 1e-9 * s.nbar);  // written also on failure
  // A starting weight of 0 or NaN.
  const Vec x = Design(s, true);
  std::vector<uint32_t> sep;
  TessarGetSeparators(s.n, 5, &sep);
  TessarRegCtxStruct c = ctx;
  c.nbar = s.nbar;
  for (double bad : {0.0, -1.0, std::nan("")}) {
    Vec w(s.n, 0.1);
    w[17] = bad;
    EXPECT_EQ(TessarIrwls(c, x.data(), y.data(), w.data(), s.n, 2, sep, &j), 1)
        << bad;
  }
  // Re-estimated weights turn NaN when the heritability estimate is NaN
  // (zero variants behind the LD Scores).
  Vec w(s.n, 0.1);
  c.m_tot = 0;
  EXPECT_EQ(TessarIrwls(c, x.data(), y.data(), w.data(), s.n, 2, sep, &j), 1);
}

TEST(UpdateWeights, ClampsEstimatesAndFloorsLdScores) {
  const double ld_tot[] = {0.3, -2.0, 10.0};
  const double w_ld[] = {0.5, 4.0, 2.0};
  const double n[] = {1000, 2000, 3000};
  const double n1[] = {1000, 4000, 9000};
  const double n2[] = {1000, 1000, 1000};
  TessarRegCtxStruct c;
  c.ld_tot = ld_tot;
  c.w_ld = w_ld;
  c.n = n;
  c.n_trait1 = n1;
  c.n_trait2 = n2;
  c.n_annot = 1;
  c.m_tot = 100;
  c.nbar = 2000;
  c.hsq1 = -0.5;  // counts as 0
  c.hsq2 = 3.0;   // counts as 1
  c.intercept_hsq1 = 1.0;
  c.intercept_hsq2 = 1.2;
  struct Case {
    uint32_t kind;
    double slope;   // est = slope * m_tot / nbar
    double h_used;  // the clamped estimate the weights must use
  } cases[] = {{0, 0.2 * 20, 0.2}, {0, 5.0 * 20, 1.0}, {0, -0.3 * 20, 0.0},
               {1, 0.5 * 20, 0.5}, {1, -4.0 * 20, -1.0}, {1, 2.0 * 20, 1.0}};
  for (const Case& k : cases) {
    c.kind = k.kind;
    const double coef[] = {k.slope, 0.9};
    double w[3];
    TessarUpdateWeights(c, coef, 2, 3, w);
    for (int i = 0; i < 3; ++i) {
      const double l = std::max(1.0, ld_tot[i]), wl = std::max(1.0, w_ld[i]);
      double want;
      if (k.kind == 0) {
        const double cc = n[i] * k.h_used * l / 100 + 0.9;
        want = 1 / (2 * cc * cc * wl);
      } else {
        const double ta = 0 * n1[i] * l / 100 + 1.0;
        const double tb = 1 * n2[i] * l / 100 + 1.2;
        const double tc = sqrt(n1[i] * n2[i]) * k.h_used * l / 100 + 0.9;
        want = 1 / (wl * (tc * tc + ta * tb));
      }
      EXPECT_NEAR(w[i], want, 1e-12 * want) << k.kind << " " << k.slope << " " << i;
    }
  }
  // A constrained intercept replaces the last coefficient; rows go through
  // row_map.
  c.kind = 0;
  c.constrain_intercept = 1;
  c.fixed_intercept = 1.5;
  const uint32_t map[] = {2};
  c.row_map = map;
  const double coef[] = {0.2 * 20};
  double w;
  TessarUpdateWeights(c, coef, 1, 1, &w);
  const double cc = 3000 * 0.2 * 10 / 100 + 1.5;
  EXPECT_NEAR(w, 1 / (2 * cc * cc * 2), 1e-15);
}

TEST(RatioJknife, MatchesClosedForm) {
  // Delete values 1, 2, 3 around an estimate of 2: pseudo-values 4, 2, 0.
  const double numer[] = {2, 4, 6}, denom[] = {2, 2, 2};
  double mean, se;
  TessarRatioJknife(2.0, numer, denom, 3, &mean, &se);
  EXPECT_DOUBLE_EQ(mean, 2.0);
  EXPECT_DOUBLE_EQ(se, sqrt(8.0 / 6.0));
  // Two ratios sharing a denominator; the second is the first times -1.
  const double est[] = {2.0, -2.0};
  const double numer2[] = {2, -2, 4, -4, 6, -6};
  Vec cov{7}, ses;
  TessarRatioJknifeMulti(est, numer2, denom, 3, 2, &cov, &ses);
  ASSERT_EQ(cov.size(), 4u);
  EXPECT_DOUBLE_EQ(cov[0], 8.0 / 6.0);
  EXPECT_DOUBLE_EQ(cov[1], -8.0 / 6.0);
  EXPECT_DOUBLE_EQ(cov[3], 8.0 / 6.0);
  EXPECT_EQ(ses, Vec({sqrt(8.0 / 6.0), sqrt(8.0 / 6.0)}));
}

}  // namespace
}  // namespace varnel2

// velmar's compact LD Score regression and Sigma: exact recovery from
// noise-free models, the weight formulas with their clamps, every failure,
// and the printed lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/tessar_cli/capture.h"
#include "velmar/ld_regress.h"
#include "velmar/sigma.h"

namespace varnel2 {
namespace {

using Vec = std::vector<double>;

TEST(LdRegWls2, ExactLineAndSingularCases) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> ud(0.1, 10.0);
  Vec x(50), y(50), w(50);
  for (int i = 0; i < 50; ++i) {
    x[i] = ud(rng);
    w[i] = ud(rng);
    y[i] = 2.0 + 3.0 * x[i];
  }
  double slope = 0, icpt = 0;
  ASSERT_EQ(VelmarLdRegWls2(x.data(), y.data(), w.data(), 50, &slope, &icpt), 0u);
  EXPECT_NEAR(slope, 3.0, 1e-12);
  EXPECT_NEAR(icpt, 2.0, 1e-11);
  EXPECT_EQ(VelmarLdRegWls2(x.data(), y.data(), w.data(), 0, &slope, &icpt), 1u);
  const Vec ones(50, 1.0);  // constant regressor: Sw Swxx - Swx^2 is exactly 0
  EXPECT_EQ(VelmarLdRegWls2(ones.data(), y.data(), w.data(), 50, &slope, &icpt), 1u);
}

TEST(LdRegWeights, FormulasAndClamps) {
  const Vec ld = {0.5, 3.0, 40.0}, w_ld = {2.0, 0.2, 10.0}, n = {1e4, 2e4, 5e4};
  const double m = 1000;
  Vec w(3);
  // h2 is clamped to [0, 1]; LD Scores below 1 count as 1.
  for (double h2 : {-0.4, 0.3, 2.5}) {
    VelmarLdRegHsqWeights(ld.data(), w_ld.data(), n.data(), 3, m, h2, 1.1, w.data());
    const double h = VelmarLdRegClamp(h2, 0, 1);
    for (int v = 0; v < 3; ++v) {
      const double var = n[v] * h / m * std::max(1.0, ld[v]) + 1.1;
      EXPECT_DOUBLE_EQ(w[v], 1.0 / (2 * var * var * std::max(1.0, w_ld[v])));
    }
  }
  const Vec n1 = {1e4, 3e4, 2e4}, n2 = {4e4, 1e4, 2e4};
  for (double rho : {-3.0, 0.2, 1.5}) {
    VelmarLdRegGencovWeights(ld.data(), w_ld.data(), n1.data(), n2.data(), 3, m,
                            0.4, 1.7, rho, 0.1, 1.02, 0.97, w.data());
    const double r = VelmarLdRegClamp(rho, -1, 1);
    for (int v = 0; v < 3; ++v) {
      const double l = std::max(1.0, ld[v]);
      const double a = n1[v] * 0.4 * l / m + 1.02, b = n2[v] * 1.0 * l / m + 0.97;
      const double c = std::sqrt(n1[v] * n2[v]) * r * l / m + 0.1;
      EXPECT_DOUBLE_EQ(w[v], 1.0 / (std::max(1.0, w_ld[v]) * (c * c + a * b)));
    }
  }
  EXPECT_EQ(VelmarLdRegClamp(-2, -1, 1), -1);
  EXPECT_EQ(VelmarLdRegClamp(0.25, -1, 1), 0.25);
  EXPECT_EQ(VelmarLdRegClamp(7, -1, 1), 1);
}

struct NoiseFree {
  Vec ld, n1, n2, nn, y1, y2, y12;
};

// Responses exactly on their expectation: y = a + N h l / M, so every
// weighting recovers h and a.
NoiseFree MakeNoiseFree(uint32_t ct, double m) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> lds(0.5, 60.0), ns(2e4, 9e4);
  NoiseFree d;
  for (uint32_t v = 0; v < ct; ++v) {
    d.ld.push_back(lds(rng));
    d.n1.push_back(ns(rng));
    d.n2.push_back(ns(rng));
    d.nn.push_back(std::sqrt(d.n1[v] * d.n2[v]));
    d.y1.push_back(1.08 + d.n1[v] * 0.35 * d.ld[v] / m);
    d.y2.push_back(0.95 - d.n2[v] * 0.05 * d.ld[v] / m);
    d.y12.push_back(0.21 + d.nn[v] * -0.12 * d.ld[v] / m);
  }
  return d;
}

TEST(LdRegress, RecoversNoiseFreeModels) {
  const double m = 50000;
  NoiseFree d = MakeNoiseFree(500, m);
  Vec w(500), x(500);
  double est = 0, icpt = 0;
  VelmarLdRegArgsStruct a = {d.ld.data(), d.ld.data(), d.y1.data(), d.n1.data(),
                            nullptr, nullptr, 500, m, 0, 0, 0, 0};
  ASSERT_EQ(VelmarLdRegress(&a, kVelmarLdRegHsq, w.data(), x.data(), &est, &icpt), 0u);
  EXPECT_NEAR(est, 0.35, 1e-10);
  EXPECT_NEAR(icpt, 1.08, 1e-10);
  // A negative h2 is estimated (and returned) as it is.
  a.y = d.y2.data();
  a.n = d.n2.data();
  ASSERT_EQ(VelmarLdRegress(&a, kVelmarLdRegHsq, w.data(), x.data(), &est, &icpt), 0u);
  EXPECT_NEAR(est, -0.05, 1e-10);
  EXPECT_NEAR(icpt, 0.95, 1e-10);
  VelmarLdRegArgsStruct b = {d.ld.data(), d.ld.data(), d.y12.data(), d.nn.data(),
                            d.n1.data(), d.n2.data(), 500, m, 0.35, -0.05,
                            1.08, 0.95};
  ASSERT_EQ(VelmarLdRegress(&b, kVelmarLdRegGencov, w.data(), x.data(), &est, &icpt), 0u);
  EXPECT_NEAR(est, -0.12, 1e-10);
  EXPECT_NEAR(icpt, 0.21, 1e-10);
  // Failures: no variants; a zero mean of ld * n.
  b.variant_ct = 0;
  EXPECT_EQ(VelmarLdRegress(&b, kVelmarLdRegGencov, w.data(), x.data(), &est, &icpt), 1u);
  const Vec zero(500, 0.0);
  a.ld = a.w_ld = zero.data();
  EXPECT_EQ(VelmarLdRegress(&a, kVelmarLdRegHsq, w.data(), x.data(), &est, &icpt), 1u);
}

TEST(EstimateSigma, LinesAndMatrix) {
  // Four traits with their own sample sizes: the lines and the matrix must
  // be the single regressions' own, bit for bit, recomputed here from their
  // inputs: the diagonal from Z_i^2 and N_i, then the pairs 1,2; 1,3; ...
  // from Z_i Z_j and sqrt(N_i N_j) with the traits' h2 and intercepts.
  const uint32_t vct = 3000, tct = 4;
  std::mt19937_64 rng(9);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> lds(0.5, 30.0), ns(2e3, 9e4);
  Vec z(vct * tct), n(vct * tct), ld(vct);
  for (uint32_t v = 0; v < vct; ++v) {
    ld[v] = lds(rng);
    for (uint32_t t = 0; t < tct; ++t) {
      n[v * tct + t] = std::floor(ns(rng));
      z[v * tct + t] = nd(rng) * std::sqrt(1 + n[v * tct + t] * ld[v] * (t + 1) / 4e6);
    }
  }
  Vec sigma(tct * tct, -7.0);
  Captured c = CaptureOutput([&] {
    return static_cast<int>(VelmarEstimateSigma(z.data(), n.data(), ld.data(),
                                                vct, tct, 1e6, sigma.data()));
  });
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "");
  Vec w(vct), x(vct), y(vct), nn(vct), n1(vct), n2(vct);
  std::string want = "LD Score regression on 3000 variants (M = 1e+06):\n";
  Vec h2(tct), icpt(tct);
  char line[200];
  for (uint32_t i = 0; i < tct; ++i) {
    for (uint32_t v = 0; v < vct; ++v) {
      y[v] = z[v * tct + i] * z[v * tct + i];
      nn[v] = n[v * tct + i];
    }
    VelmarLdRegArgsStruct a = {ld.data(), ld.data(), y.data(), nn.data(), nullptr,
                              nullptr, vct, 1e6, 0, 0, 0, 0};
    ASSERT_EQ(VelmarLdRegress(&a, kVelmarLdRegHsq, w.data(), x.data(), &h2[i], &icpt[i]), 0u);
    snprintf(line, sizeof(line), "  trait %u: h2 = %.10g, intercept = %.10g\n", i + 1, h2[i], icpt[i]);
    want += line;
    EXPECT_EQ(sigma[i * tct + i], icpt[i]);
  }
  for (uint32_t i = 0; i < tct; ++i) {
    for (uint32_t j = i + 1; j < tct; ++j) {
      for (uint32_t v = 0; v < vct; ++v) {
        y[v] = z[v * tct + i] * z[v * tct + j];
        n1[v] = n[v * tct + i];
        n2[v] = n[v * tct + j];
        nn[v] = std::sqrt(n1[v] * n2[v]);
      }
      VelmarLdRegArgsStruct b = {ld.data(), ld.data(), y.data(), nn.data(),
                                n1.data(), n2.data(), vct, 1e6, h2[i], h2[j],
                                icpt[i], icpt[j]};
      double g, a0;
      ASSERT_EQ(VelmarLdRegress(&b, kVelmarLdRegGencov, w.data(), x.data(), &g, &a0), 0u);
      snprintf(line, sizeof(line), "  traits %u,%u: gencov = %.10g, intercept = %.10g\n", i + 1, j + 1, g, a0);
      want += line;
      EXPECT_EQ(sigma[i * tct + j], a0);
      EXPECT_EQ(sigma[j * tct + i], a0);
    }
  }
  EXPECT_EQ(c.out, want);
}

TEST(EstimateSigma, Failures) {
  // All LD Scores 0: the first univariate regression fails.
  const uint32_t vct = 120;
  Vec z(vct * 2, 1.0), n(vct * 2, 1e4), ld(vct, 0.0), sigma(4);
  Captured c = CaptureOutput([&] {
    return static_cast<int>(VelmarEstimateSigma(z.data(), n.data(), ld.data(),
                                                vct, 2, 1000, sigma.data()));
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "LD Score regression on 120 variants (M = 1000):\n");
  EXPECT_EQ(c.err, "Error: univariate LD Score regression failed for trait 1.\n");
  // LD Scores 1 and sample sizes whose geometric mean is constant: each
  // trait's regressor varies, the pair's is exactly 1 (a singular system).
  for (uint32_t v = 0; v < vct; ++v) {
    ld[v] = 1.0;
    n[v * 2] = (v % 2) ? 5e3 : 2e4;
    n[v * 2 + 1] = (v % 2) ? 2e4 : 5e3;
    z[v * 2] = (v % 3) ? 1.5 : -0.5;
  }
  c = CaptureOutput([&] {
    return static_cast<int>(VelmarEstimateSigma(z.data(), n.data(), ld.data(),
                                                vct, 2, 1000, sigma.data()));
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err,
            "Error: bivariate LD Score regression failed for traits 1 and 2.\n");
  // Trait 1's regressor varies, trait 2's is exactly 1: trait 1's line is
  // printed, then trait 2 fails.
  for (uint32_t v = 0; v < vct; ++v) n[v * 2 + 1] = 1e4;
  c = CaptureOutput([&] {
    return static_cast<int>(VelmarEstimateSigma(z.data(), n.data(), ld.data(),
                                                vct, 2, 1000, sigma.data()));
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out.rfind("LD Score regression on 120 variants (M = 1000):\n  trait 1: h2 = ", 0),
            0u) << c.out;
  EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 2);
  EXPECT_EQ(c.err, "Error: univariate LD Score regression failed for trait 2.\n");
}

TEST(PrintMatrix, Layout) {
  const Vec m = {1, 0.5, 0.5, 1e-7};
  Captured c = CaptureOutput([&] {
    VelmarPrintMatrix("Sigma", 2, m.data());
    return 0;
  });
  EXPECT_EQ(c.out, "Sigma:\n  1 0.5\n  0.5 1e-07\n");
}

}  // namespace
}  // namespace varnel2

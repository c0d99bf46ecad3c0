// maxFDR diagnostic: the grid (sizes, order, first and last points, the
// sparse walk), the pieces of the FDR against closed forms, the grid search
// against a slow direct formula and, digit for digit, against the per-point
// VelmarComputeFdr, and the driver step's lines with 1, 2 and 4 threads.
#include "velmar/maxfdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/distributions.h"
#include "tests/tessar_cli/capture.h"
#include "velmar/phases.h"

namespace varnel2 {
namespace {

TEST(MaxFdrGrid, SizesAndSkips) {
  struct Case {
    uint32_t traits, intervals;
    uint64_t grid_ct;  // 0: over the 2e8 cap
  } cases[] = {
      {2, 10, 286},       {5, 2, 528},         {5, 10, 0},  // C(41, 31)
      {1, 2, 3},          {1, 10, 11},         {1, 199999999, 200000000},
      {1, 200000000, 0},  {3, 10, 19448},      {4, 10, 3268760},
      {14, 2, 134225920}, {14, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VelmarGridCt(1u << c.traits, c.intervals), c.grid_ct)
        << c.traits << " traits, " << c.intervals << " intervals";
  }
}

// Every grid point in order, built independently: the (P - 1)-subsets of
// the n = P - 1 + K positions in lexicographic order (textbook successor),
// turned into pattern masses.
std::vector<std::vector<double>> LexGrid(uint32_t p, uint32_t k) {
  const uint32_t n = p - 1 + k;
  std::vector<uint32_t> bars(p - 1);
  for (uint32_t i = 0; i + 1 < p; ++i) bars[i] = i;
  std::vector<std::vector<double>> grid;
  for (;;) {
    std::vector<double> pi(p);
    int prev = -1;
    for (uint32_t i = 0; i + 1 < p; ++i) {
      pi[i] = (bars[i] - prev - 1) / static_cast<double>(k);
      prev = static_cast<int>(bars[i]);
    }
    pi[p - 1] = (static_cast<int>(n) - 1 - prev) / static_cast<double>(k);
    grid.push_back(pi);
    int i = static_cast<int>(p) - 2;
    while (i >= 0 && bars[i] == n - (p - 1) + i) --i;
    if (i < 0) return grid;
    ++bars[i];
    for (uint32_t j = i + 1; j + 1 < p; ++j) bars[j] = bars[j - 1] + 1;
  }
}

std::vector<double> Dense(const MaxFdrPointStruct& pt, uint32_t p, uint32_t k) {
  std::vector<double> pi(p, 0.0);
  for (uint32_t e = 0; e < pt.len; ++e) pi[pt.idx[e]] = pt.cnt[e] / static_cast<double>(k);
  return pi;
}

TEST(MaxFdrGrid, PointsInLexicographicOrder) {
  const uint32_t shapes[][2] = {{2, 5}, {4, 10}, {8, 3}, {16, 2}, {32, 1 + 1}};
  for (const auto& sh : shapes) {
    const uint32_t p = sh[0], k = sh[1];
    const auto grid = LexGrid(p, k);
    ASSERT_EQ(grid.size(), VelmarGridCt(p, k));
    std::vector<uint32_t> bars(p), idx(p + 2), cnt(p + 2);
    std::vector<double> pi(p);
    MaxFdrPointStruct walk{idx.data(), cnt.data(), 0};
    for (uint64_t g = 0; g < grid.size(); ++g) {
      VelmarGridPoint(g, p, k, bars.data(), pi.data());
      ASSERT_EQ(pi, grid[g]) << "P " << p << " K " << k << " index " << g;
      if (g == 0) {
        VelmarSparseGridPoint(bars.data(), p, k, &walk);
      } else {
        VelmarNextGridPoint(p, &walk);
      }
      ASSERT_EQ(Dense(walk, p, k), grid[g]) << "walk, P " << p << " index " << g;
    }
    // A walk may also start in the middle of the grid.
    const uint64_t mid = grid.size() / 3;
    VelmarGridPoint(mid, p, k, bars.data(), pi.data());
    VelmarSparseGridPoint(bars.data(), p, k, &walk);
    for (uint64_t g = mid + 1; g < grid.size(); ++g) {
      VelmarNextGridPoint(p, &walk);
      ASSERT_EQ(Dense(walk, p, k), grid[g]);
    }
  }
}

TEST(MaxFdrGrid, FirstAndLastPoints) {
  uint32_t bars[3];
  double pi[4];
  VelmarGridPoint(0, 4, 10, bars, pi);
  EXPECT_EQ(std::vector<double>(pi, pi + 4), (std::vector<double>{0, 0, 0, 1}));
  VelmarGridPoint(285, 4, 10, bars, pi);
  EXPECT_EQ(std::vector<double>(pi, pi + 4), (std::vector<double>{1, 0, 0, 0}));
  // One trait: K + 1 points from all mass on the effect pattern to none.
  uint32_t bar;
  double pi1[2];
  VelmarGridPoint(0, 2, 7, &bar, pi1);
  EXPECT_EQ(pi1[1], 1.0);
  VelmarGridPoint(7, 2, 7, &bar, pi1);
  EXPECT_EQ(pi1[0], 1.0);
}

TEST(MaxFdrPieces, PatternsUsabilityAndScaling) {
  unsigned char pat[4 * 2];
  VelmarBuildPatterns(2, pat);
  // Trait 1 is the most significant bit: pattern 2 = trait 1 only.
  EXPECT_EQ(std::vector<unsigned char>(pat, pat + 8),
            (std::vector<unsigned char>{0, 0, 0, 1, 1, 0, 1, 1}));
  struct Case {
    double pi[4];
    uint32_t usable;
  } cases[] = {
      {{0, 0.5, 0.5, 0}, 0},  // no pattern carries both traits
      {{0.9, 0, 0, 0.1}, 1},
      {{0, 0, 0.5, 0.5}, 1},
      {{0.5, 0, 0.5, 0}, 0},  // trait 2 never has an effect
  };
  const double omega[4] = {2, 0.5, 0.5, 3};
  double star[4];
  for (const Case& c : cases) {
    EXPECT_EQ(VelmarGridPointUsable(c.pi, pat, 4, 2), c.usable);
    EXPECT_EQ(VelmarScaleOmega(omega, c.pi, pat, 4, 2, star), 1 - c.usable);
  }
  const double pi[4] = {0.1, 0.2, 0.3, 0.4};
  ASSERT_EQ(VelmarScaleOmega(omega, pi, pat, 4, 2, star), 0u);
  EXPECT_DOUBLE_EQ(star[0], 2 / 0.7);
  EXPECT_DOUBLE_EQ(star[1], 0.5 / 0.4);
  EXPECT_DOUBLE_EQ(star[2], 0.5 / 0.4);
  EXPECT_DOUBLE_EQ(star[3], 3 / 0.6);
}

TEST(MaxFdrPieces, VarZClosedForms) {
  // Omega = [[1, 0.5], [0.5, 1]] 1e-4, Sigma = I, N = 10000 on both traits.
  // Under the single-Omega model the estimate given the true effect is
  // unbiased with variance 1 / den, so var Z = 1 + Omega_tt den = 15 / 7
  // (den = 1e4 * 8 / 7). With no effects, var Z = u'Su / den = 53 / 56
  // (u = (1e4, 2e4 / 7)).
  const double omega[4] = {1e-4, 0.5e-4, 0.5e-4, 1e-4};
  const double s[4] = {1e-4, 0, 0, 1e-4};
  const double zero[4] = {0, 0, 0, 0};
  std::vector<double> scratch(3 * 4 + 3 * 2);
  EXPECT_NEAR(VelmarVarZ(0, omega, omega, s, 2, scratch.data()), 15.0 / 7, 1e-12);
  EXPECT_NEAR(VelmarVarZ(0, omega, zero, s, 2, scratch.data()), 53.0 / 56, 1e-12);
  // A singular weight matrix: Omega perfectly correlated, no noise.
  const double ones[4] = {1, 1, 1, 1};
  EXPECT_EQ(VelmarVarZ(0, ones, ones, zero, 2, scratch.data()), -1);
}

// Slow direct maxFDR for two traits: every composition by nested loops,
// 2 x 2 closed forms for the eigenvalue, the inverse and the quadratic forms.
std::vector<double> DirectMaxFdr2(const double* o, const double* s, uint32_t k,
                                  double z) {
  std::vector<double> best(2, -1);
  for (uint32_t c0 = 0; c0 <= k; ++c0) {
    for (uint32_t c1 = 0; c0 + c1 <= k; ++c1) {
      for (uint32_t c2 = 0; c0 + c1 + c2 <= k; ++c2) {
        const double pi[4] = {c0 / double(k), c1 / double(k), c2 / double(k),
                              (k - c0 - c1 - c2) / double(k)};
        const double q1 = pi[2] + pi[3], q2 = pi[1] + pi[3], q12 = pi[3];
        if (q1 == 0 || q2 == 0 || q12 == 0) continue;
        const double a = o[0] / q1, b = o[1] / q12, d = o[3] / q2;
        if ((a + d) / 2 - std::sqrt((a - d) * (a - d) / 4 + b * b) < 0) continue;
        for (int t = 0; t < 2; ++t) {
          const int r = 1 - t;
          const double w[2] = {1, o[r * 2 + t] / o[t * 3]};  // ratios, target first
          // W restricted to (target, other): C + S with C zero on the target row.
          const double wtt = s[t * 3], wtr = s[1], wrr = o[r * 3] - o[1] * o[1] / o[t * 3] + s[r * 3];
          const double det = wtt * wrr - wtr * wtr;
          const double u[2] = {(wrr * w[0] - wtr * w[1]) / det, (wtt * w[1] - wtr * w[0]) / det};
          const double den = u[0] * w[0] + u[1] * w[1];
          double total = 0, fals = 0;
          for (int p = 0; p < 4; ++p) {
            if (pi[p] == 0) continue;
            const bool on_t = p & (t == 0 ? 2 : 1), on_r = p & (t == 0 ? 1 : 2);
            const double mt = on_t ? (t == 0 ? a : d) : 0, mr = on_r ? (t == 0 ? d : a) : 0;
            const double mtr = on_t && on_r ? b : 0;
            const double num = u[0] * u[0] * (mt + s[t * 3]) + u[1] * u[1] * (mr + s[r * 3]) +
                               2 * u[0] * u[1] * (mtr + s[1]);
            const double ps = std::erfc(z / std::sqrt(2 * num / den));
            total += pi[p] * ps;
            if (!on_t) fals += pi[p] * ps;
          }
          best[t] = std::max(best[t], fals / total);
        }
      }
    }
  }
  return best;
}

// Runs the search on one range and returns the slot.
std::vector<double> SearchRange(const double* o, const double* s, uint32_t traits,
                                uint32_t k, double z, uint64_t first, uint64_t end) {
  const uint32_t p = 1u << traits;
  std::vector<unsigned char> pat(static_cast<size_t>(p) * traits);
  VelmarBuildPatterns(traits, pat.data());
  std::vector<double> slot(traits, 7.0);
  unsigned char failed = 0;
  MaxFdrCtxStruct ctx{o, s, pat.data(), p, traits, k, z, VelmarGridCt(p, k), slot.data(), 1, &failed};
  EXPECT_EQ(VelmarMaxFdrRange(&ctx, first, end, slot.data()), 0u);
  return slot;
}

TEST(MaxFdrSearch, TwoTraitsAgainstDirectFormula) {
  const double z = VelmarNormalIsf(2.5e-8);
  // Correlation 0.37 keeps Omega* away from exact singularity on the grid.
  const double o[4] = {1e-4, 0.37e-4 * std::sqrt(2.0), 0.37e-4 * std::sqrt(2.0), 2e-4};
  const double s[4] = {1e-4, 0.2 / std::sqrt(1e4 * 2e4), 0.2 / std::sqrt(1e4 * 2e4), 1.1 / 2e4};
  for (uint32_t k : {4u, 10u}) {
    const auto direct = DirectMaxFdr2(o, s, k, z);
    const auto got = SearchRange(o, s, 2, k, z, 0, VelmarGridCt(4, k));
    for (int t = 0; t < 2; ++t) {
      ASSERT_GT(direct[t], 0);
      EXPECT_NEAR(got[t], direct[t], 1e-9 * direct[t]) << "K " << k << " trait " << t;
    }
  }
}

// Per-point reference: decode every index, check it, and call
// VelmarComputeFdr for every trait.
std::vector<double> PerPointMax(const double* o, const double* s, uint32_t traits,
                                uint32_t k, double z, uint64_t first, uint64_t end) {
  const uint32_t p = 1u << traits;
  const size_t tt = static_cast<size_t>(traits) * traits;
  std::vector<unsigned char> pat(static_cast<size_t>(p) * traits);
  VelmarBuildPatterns(traits, pat.data());
  std::vector<uint32_t> bars(p);
  std::vector<double> pi(p), star(tt), os(tt), scratch(3 * tt + 3 * traits);
  std::vector<double> best(traits, -1);
  for (uint64_t g = first; g < end; ++g) {
    VelmarGridPoint(g, p, k, bars.data(), pi.data());
    if (!VelmarGridPointUsable(pi.data(), pat.data(), p, traits)) continue;
    for (uint32_t t = 0; t < traits; ++t) {
      const double f = VelmarComputeFdr(pi.data(), t, o, s, pat.data(), p, z, traits,
                                        star.data(), os.data(), scratch.data());
      if (f > best[t]) best[t] = f;
    }
  }
  return best;
}

TEST(MaxFdrSearch, SameDigitsAsPerPointComputation) {
  const double z = VelmarNormalIsf(2.5e-8);
  const double o3[9] = {1.2e-4, 0.5e-4, -0.2e-4, 0.5e-4, 0.8e-4, 0.1e-4, -0.2e-4, 0.1e-4, 2e-4};
  const double s3[9] = {1.1e-4, 0.2e-4, 0, 0.2e-4, 0.9e-4, 0.05e-4, 0, 0.05e-4, 1.3e-4};
  const double o4[16] = {1e-4,    0.6e-4, 0.3e-4, -0.1e-4, 0.6e-4, 1.5e-4, 0.2e-4, 0.4e-4,
                         0.3e-4,  0.2e-4, 0.7e-4, 0.1e-4,  -0.1e-4, 0.4e-4, 0.1e-4, 2e-4};
  const double s4[16] = {1e-4, 0.1e-4, 0, 0,      0.1e-4, 2e-4, 0.3e-4, 0,
                         0,    0.3e-4, 1e-4, 0.2e-4, 0,    0,    0.2e-4, 0.5e-4};
  struct Case {
    const double *o, *s;
    uint32_t traits, k;
  } cases[] = {{o3, s3, 3, 6}, {o4, s4, 4, 3}};
  for (const Case& c : cases) {
    const uint64_t n = VelmarGridCt(1u << c.traits, c.k);
    const uint64_t cuts[][2] = {{0, n}, {0, 1}, {n / 3, n / 2}, {n - 5, n}, {n / 2, n / 2 + 1}};
    for (const auto& r : cuts) {
      const auto want = PerPointMax(c.o, c.s, c.traits, c.k, z, r[0], r[1]);
      const auto got = SearchRange(c.o, c.s, c.traits, c.k, z, r[0], r[1]);
      for (uint32_t t = 0; t < c.traits; ++t) {
        EXPECT_EQ(got[t], want[t]) << c.traits << " traits [" << r[0] << ", " << r[1]
                                   << ") trait " << t;
      }
      if (r[0] == 0 && r[1] == n) {
        for (uint32_t t = 0; t < c.traits; ++t) EXPECT_GT(want[t], 0);
      }
    }
  }
}

Captured RunStep(const std::vector<double>& omega, const std::vector<double>& sigma,
                 const std::vector<double>& n, uint32_t traits, uint32_t k, double p_sig,
                 uint32_t threads) {
  VelmarDataStruct data{nullptr, nullptr, const_cast<double*>(n.data()), n.size() / traits,
                        traits, nullptr, nullptr, nullptr};
  return CaptureOutput(
      [&] { return VelmarMaxFdr(&data, sigma.data(), omega.data(), k, p_sig, threads); });
}

TEST(MaxFdrStep, OneTraitClosedForm) {
  // One trait: v0 = 1 without an effect, v1 = 1 + omega / (pi1 s) with one,
  // s = Sigma / mean N. The FDR falls as pi1 grows, so the maximum is at
  // pi1 = 1 / K.
  const double omega = 1e-5, sigma = 1.0, nbar = 1e5, p_sig = 5e-8;
  const uint32_t k = 4;
  const double z = VelmarNormalIsf(0.5 * p_sig);
  double best = -1;
  for (uint32_t c = 1; c <= k; ++c) {
    const double pi1 = c / double(k), s = sigma / nbar;
    const double p0 = std::erfc(z / std::sqrt(2.0));
    const double p1 = std::erfc(z / std::sqrt(2 * (1 + omega / (pi1 * s))));
    best = std::max(best, (1 - pi1) * p0 / ((1 - pi1) * p0 + pi1 * p1));
  }
  const Captured c = RunStep({omega}, {sigma}, {0.9e5, 1.1e5, 1e5}, 1, k, p_sig, 1);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "");
  double got = -1;
  ASSERT_EQ(sscanf(c.out.c_str(), "maxFDR over 5 grid points (p = 5e-08)...\n  trait 1: maxFDR = %lf",
                   &got), 1) << c.out;
  EXPECT_NEAR(got, best, 1e-9 * best);
}

TEST(MaxFdrStep, LinesSkipsAndUndefined) {
  const std::vector<double> o2 = {1e-4, 0.37e-4, 0.37e-4, 1e-4}, s2 = {1, 0.1, 0.1, 1};
  const std::vector<double> n2 = {1e4, 1e4, 1e4, 1e4};
  Captured c = RunStep(o2, s2, n2, 2, 10, 5e-8, 1);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out.substr(0, c.out.find('\n') + 1), "maxFDR over 286 grid points (p = 5e-08)...\n");
  EXPECT_NE(c.out.find("\n  trait 2: maxFDR = "), std::string::npos) << c.out;
  // Omega = [[1, 2], [2, 1]] has a negative eigenvalue, and rescaling by
  // the overlaps never removes it: no grid point is feasible.
  c = RunStep({1, 2, 2, 1}, s2, n2, 2, 10, 0.001, 1);
  EXPECT_EQ(c.out,
            "maxFDR over 286 grid points (p = 0.001)...\n"
            "  trait 1: maxFDR undefined (no feasible grid point).\n"
            "  trait 2: maxFDR undefined (no feasible grid point).\n");
  const char* warn5 =
      "Warning: the maxFDR grid would have more than 2e8 points for 5 traits at\n"
      "--intervals 10; skipping.  Lower --intervals, or pass --no-maxfdr knowing\n"
      "the estimator is then unbounded.\n";
  std::vector<double> o5(25, 0.0), s5(25, 0.0), n5(5, 1e4);
  for (int i = 0; i < 5; ++i) o5[i * 6] = 1e-4, s5[i * 6] = 1;
  c = RunStep(o5, s5, n5, 5, 10, 5e-8, 1);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, warn5);
  c = RunStep(o5, s5, n5, 5, 2, 5e-8, 1);
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out.substr(0, c.out.find('\n') + 1), "maxFDR over 528 grid points (p = 5e-08)...\n");
  EXPECT_NE(c.out.find("\n  trait 5: "), std::string::npos);
  std::vector<double> o15(225, 0.0), n15(15, 1e4);
  c = RunStep(o15, o15, n15, 15, 3, 5e-8, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err,
            "Warning: the maxFDR grid would have more than 2e8 points for 15 traits at\n"
            "--intervals 3; skipping.  Lower --intervals, or pass --no-maxfdr knowing\n"
            "the estimator is then unbounded.\n");
}

TEST(MaxFdrStep, SameLinesOnOneTwoAndFourThreads) {
  const std::vector<double> o = {1.2e-4, 0.5e-4, -0.2e-4, 0.5e-4, 0.8e-4,
                                 0.1e-4, -0.2e-4, 0.1e-4, 2e-4};
  const std::vector<double> s = {1, 0.2, 0, 0.2, 1.1, 0.05, 0, 0.05, 0.9};
  const std::vector<double> n = {1e4, 2e4, 3e4, 1.2e4, 1.8e4, 3.3e4};
  const Captured one = RunStep(o, s, n, 3, 10, 5e-8, 1);
  EXPECT_EQ(one.status, 0);
  EXPECT_NE(one.out.find("maxFDR over 19448 grid points"), std::string::npos);
  EXPECT_EQ(one.out.find("undefined"), std::string::npos) << one.out;
  for (uint32_t threads : {2u, 4u}) {
    const Captured c = RunStep(o, s, n, 3, 10, 5e-8, threads);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, one.out) << threads << " threads";
    EXPECT_EQ(c.err, "");
  }
}

}  // namespace
}  // namespace varnel2

// Matrix helpers and Omega: the smallest eigenvalue against matrices built
// from known eigenvalues, inversion against the identity, and the
// positive-semidefinite adjustment against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/tessar_cli/capture.h"
#include "velmar/matrix.h"
#include "velmar/omega.h"

namespace varnel2 {
namespace {

using Vec = std::vector<double>;

// Q diag(lambda) Q' with Q a random orthogonal matrix (Gram-Schmidt).
Vec WithEigenvalues(const Vec& lambda, std::mt19937_64* rng) {
  const uint32_t ct = lambda.size();
  std::normal_distribution<double> nd;
  Vec q(ct * ct);
  for (uint32_t i = 0; i < ct; ++i) {
    for (uint32_t k = 0; k < ct; ++k) q[i * ct + k] = nd(*rng);
    for (uint32_t j = 0; j < i; ++j) {
      double d = 0;
      for (uint32_t k = 0; k < ct; ++k) d += q[i * ct + k] * q[j * ct + k];
      for (uint32_t k = 0; k < ct; ++k) q[i * ct + k] -= d * q[j * ct + k];
    }
    double s = 0;
    for (uint32_t k = 0; k < ct; ++k) s += q[i * ct + k] * q[i * ct + k];
    for (uint32_t k = 0; k < ct; ++k) q[i * ct + k] /= std::sqrt(s);
  }
  Vec a(ct * ct, 0.0);
  for (uint32_t i = 0; i < ct; ++i)
    for (uint32_t j = 0; j < ct; ++j)
      for (uint32_t k = 0; k < ct; ++k)
        a[i * ct + j] += q[k * ct + i] * lambda[k] * q[k * ct + j];
  return a;
}

TEST(MinEigenvalue, MatchesKnownSpectra) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> ud(-3.0, 5.0);
  for (uint32_t ct : {1u, 2u, 3u, 5u, 8u, 20u}) {
    for (int rep = 0; rep < 20; ++rep) {
      Vec lambda(ct);
      double lowest = 1e300;
      for (double& l : lambda) {
        l = ud(rng);
        lowest = std::min(lowest, l);
      }
      const Vec a = WithEigenvalues(lambda, &rng);
      const Vec copy = a;
      Vec scratch(ct * ct);
      EXPECT_NEAR(VelmarMinEigenvalue(ct, a.data(), scratch.data()), lowest,
                  1e-9)
          << ct;
      EXPECT_EQ(a, copy);
    }
  }
}

TEST(MinEigenvalue, DiagonalNeedsNoRotation) {
  const Vec a = {4, 0, 0, 0, -2.5, 0, 0, 0, 7};
  Vec scratch(9);
  EXPECT_EQ(VelmarMinEigenvalue(3, a.data(), scratch.data()), -2.5);
  EXPECT_EQ(scratch, a);
}

TEST(InvertMatrix, ProductIsIdentity) {
  std::mt19937_64 rng(12);
  std::normal_distribution<double> nd;
  for (uint32_t ct : {1u, 2u, 3u, 6u, 16u}) {
    Vec a(ct * ct);
    for (double& x : a) x = nd(rng);
    Vec inv = a, scratch(2 * ct * ct);
    ASSERT_EQ(VelmarInvertMatrix(ct, inv.data(), scratch.data()), 0u);
    for (uint32_t i = 0; i < ct; ++i) {
      for (uint32_t j = 0; j < ct; ++j) {
        double s = 0;
        for (uint32_t k = 0; k < ct; ++k) s += a[i * ct + k] * inv[k * ct + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
      }
    }
  }
}

TEST(InvertMatrix, PivotsAndSingular) {
  Vec swap = {0, 1, 1, 0}, scratch(8);
  ASSERT_EQ(VelmarInvertMatrix(2, swap.data(), scratch.data()), 0u);
  EXPECT_EQ(swap, (Vec{0, 1, 1, 0}));
  Vec singular = {1, 2, 2, 4};
  EXPECT_EQ(VelmarInvertMatrix(2, singular.data(), scratch.data()), 1u);
  EXPECT_EQ(singular, (Vec{1, 2, 2, 4}));
  Vec zero_col = {0, 1, 0, 2};
  EXPECT_EQ(VelmarInvertMatrix(2, zero_col.data(), scratch.data()), 1u);
}

TEST(GmmOmega, IsTheMeanOfTheMoments) {
  // Two variants, two traits; every element worked by hand.
  const Vec z = {2, -1, 3, 0.5}, n = {100, 400, 25, 100};
  const Vec sigma = {1, 0.2, 0.2, 1};
  Vec omega(4);
  VelmarGmmOmega(z.data(), n.data(), sigma.data(), 2, 2, omega.data());
  EXPECT_DOUBLE_EQ(omega[0], ((4 - 1) / 100.0 + (9 - 1) / 25.0) / 2);
  EXPECT_DOUBLE_EQ(omega[1], ((-2 - 0.2) / 200.0 + (1.5 - 0.2) / 50.0) / 2);
  EXPECT_EQ(omega[1], omega[2]);
  EXPECT_DOUBLE_EQ(omega[3], ((1 - 1) / 400.0 + (0.25 - 1) / 100.0) / 2);
}

// Against the plain sum over every ordered pair, bit for bit: with Sigma
// symmetric, with Sigma not symmetric, and with a zero of the other sign
// across the diagonal (equal, but not bit for bit).
TEST(GmmOmega, MatchesThePlainSum) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ns(1e3, 1e5);
  const uint32_t tct = 4, vct = 5000;
  Vec z(vct * tct), n(vct * tct);
  for (uint32_t k = 0; k < vct * tct; ++k) {
    z[k] = nd(rng);
    n[k] = std::floor(ns(rng));
  }
  Vec sym = {1.1, 0.3, -0.2, 0.0, 0.3, 0.9, 0.1, 0.05, -0.2, 0.1, 1.3, 0.2, 0.0, 0.05, 0.2, 1.0};
  Vec asym = sym;
  asym[1] = 0.31;
  Vec signed_zero = sym;
  signed_zero[12] = -0.0;
  for (const Vec& sigma : {sym, asym, signed_zero}) {
    Vec want(tct * tct, 0.0), got(tct * tct);
    for (uint32_t v = 0; v < vct; ++v) {
      for (uint32_t i = 0; i < tct; ++i) {
        for (uint32_t j = 0; j < tct; ++j) {
          want[i * tct + j] += (z[v * tct + i] * z[v * tct + j] - sigma[i * tct + j]) /
                               std::sqrt(n[v * tct + i] * n[v * tct + j]);
        }
      }
    }
    for (double& w : want) w *= 1.0 / vct;
    VelmarGmmOmega(z.data(), n.data(), sigma.data(), vct, tct, got.data());
    for (uint32_t k = 0; k < tct * tct; ++k) {
      EXPECT_EQ(memcmp(&want[k], &got[k], sizeof(double)), 0) << k;
    }
  }
}

TEST(GmmOmega, ProductsEqualToSigmaGiveZero) {
  // Z1 Z2 alternates around the Sigma value; squares average to 1.
  const Vec z = {1, 1, 1, -1, -1, 1, -1, -1}, n(8, 1e4);
  const Vec sigma = {1, 0, 0, 1};
  Vec omega(4);
  VelmarGmmOmega(z.data(), n.data(), sigma.data(), 4, 2, omega.data());
  EXPECT_EQ(omega, Vec(4, 0.0));
  Captured c = CaptureOutput(
      [&] { return static_cast<int>(VelmarCheckOmegaDiagonal(2, omega.data(), 0)); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err,
            "Error: Omega[0,0] is not positive; trait 1 carries no estimable "
            "signal.\n");
  const Vec second = {1, 0, 0, -1e-9};
  c = CaptureOutput(
      [&] { return static_cast<int>(VelmarCheckOmegaDiagonal(2, second.data(), 1)); });
  EXPECT_EQ(c.err,
            "Error: Omega[1,1] is not positive; trait 2 carries no estimable "
            "signal.\n");
  EXPECT_EQ(VelmarCheckOmegaDiagonal(2, second.data(), 0), 0u);
}

TEST(PosDefAdjustment, Cases) {
  Vec scratch(9);
  uint32_t ct = 99;
  // Already positive semidefinite (eigenvalues 0 and 2): untouched.
  Vec psd = {1, 1, 1, 1};
  VelmarPosDefAdjustment(2, psd.data(), scratch.data(), &ct);
  EXPECT_EQ(ct, 0u);
  EXPECT_EQ(psd, (Vec{1, 1, 1, 1}));
  // The correlation cap alone fixes it and is not counted.
  Vec capped = {1, 2, 2, 1};
  VelmarPosDefAdjustment(2, capped.data(), scratch.data(), &ct);
  EXPECT_EQ(ct, 0u);
  EXPECT_EQ(capped, (Vec{1, 0.99, 0.99, 1}));
  Vec neg = {4, -9, -9, 1};
  VelmarPosDefAdjustment(2, neg.data(), scratch.data(), &ct);
  EXPECT_EQ(neg, (Vec{4, -0.99 * 2, -0.99 * 2, 1}));
  // Equicorrelation r: eigenvalues 1 + 2r and 1 - r. With r = -0.6 the cap
  // does nothing and the shrink needs the least k with 0.6 * 0.99^k <= 0.5.
  const double r = -0.6;
  Vec eq = {1, r, r, r, 1, r, r, r, 1};
  VelmarPosDefAdjustment(3, eq.data(), scratch.data(), &ct);
  const uint32_t want =
      static_cast<uint32_t>(std::ceil(std::log(0.5 / 0.6) / std::log(0.99)));
  EXPECT_EQ(ct, want);
  EXPECT_GE(VelmarMinEigenvalue(3, eq.data(), scratch.data()), 0);
  EXPECT_EQ(eq[0], 1);
  EXPECT_DOUBLE_EQ(eq[1], r * std::pow(0.99, want));
  // A negative variance cannot be shrunk away: 1000 steps, then it stays.
  Vec hopeless = {-1, 0.5, 0.5, 1};
  VelmarPosDefAdjustment(2, hopeless.data(), scratch.data(), &ct);
  EXPECT_EQ(ct, 1000u);
  EXPECT_EQ(hopeless[0], -1);
  EXPECT_NEAR(hopeless[1], 0.5 * std::pow(0.99, 1000), 1e-15);
}

}  // namespace
}  // namespace varnel2

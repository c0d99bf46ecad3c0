// Simulated multi-trait data with known Omega and Sigma: true effects
// beta_v ~ N(0, Omega l_v / mean(l)), Z_v = sqrt(N_v) beta_v + e_v with
// e_v ~ N(0, Sigma), so that E[Z_i Z_j] = sqrt(N_i N_j) Omega_ij l_v / mean(l)
// + Sigma_ij is the LD Score model with intercepts Sigma. Over independent
// replicates, the Sigma and Omega estimates must centre on the truth within
// their sampling error, and the multi-trait estimates must beat the
// single-trait Z / sqrt(N) in mean squared error against the true effects
// for every trait in every replicate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/tessar_cli/capture.h"
#include "velmar/estimates.h"
#include "velmar/omega.h"
#include "velmar/sigma.h"

namespace varnel2 {
namespace {

using Vec = std::vector<double>;
constexpr uint32_t kT = 3;
constexpr uint64_t kV = 20000;
constexpr int kReps = 12;

const Vec kOmega = {5e-5, 3.5e-5, 2.2e-5, 3.5e-5, 5e-5, 2.7e-5,
                    2.2e-5, 2.7e-5, 4e-5};
const Vec kSigma = {1.05, 0.3, 0.1, 0.3, 1.0, 0.2, 0.1, 0.2, 0.95};

// Lower Cholesky factor of a positive definite kT x kT matrix.
Vec Cholesky(const Vec& a) {
  Vec l(kT * kT, 0.0);
  for (uint32_t i = 0; i < kT; ++i) {
    for (uint32_t j = 0; j <= i; ++j) {
      double s = a[i * kT + j];
      for (uint32_t k = 0; k < j; ++k) s -= l[i * kT + k] * l[j * kT + k];
      l[i * kT + j] = (i == j) ? std::sqrt(s) : s / l[j * kT + j];
    }
  }
  return l;
}

struct Replicate {
  Vec z, n, ld, beta_true;
};

Replicate Simulate(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> lds(0.0, std::log(40.0)), ns(0.8, 1.2);
  const Vec lo = Cholesky(kOmega), ls = Cholesky(kSigma);
  Replicate r{Vec(kV * kT), Vec(kV * kT), Vec(kV), Vec(kV * kT)};
  double lsum = 0;
  for (uint64_t v = 0; v < kV; ++v) {
    r.ld[v] = std::exp(lds(rng));
    lsum += r.ld[v];
  }
  const double lbar = lsum / kV;
  for (uint64_t v = 0; v < kV; ++v) {
    double g[kT], e[kT];
    for (uint32_t i = 0; i < kT; ++i) {
      g[i] = nd(rng);
      e[i] = nd(rng);
    }
    const double scale = std::sqrt(r.ld[v] / lbar);
    for (uint32_t i = 0; i < kT; ++i) {
      double b = 0, noise = 0;
      for (uint32_t k = 0; k <= i; ++k) {
        b += lo[i * kT + k] * g[k];
        noise += ls[i * kT + k] * e[k];
      }
      const double n = 20000 * ns(rng);
      r.beta_true[v * kT + i] = b * scale;
      r.n[v * kT + i] = n;
      r.z[v * kT + i] = std::sqrt(n) * b * scale + noise;
    }
  }
  return r;
}

TEST(VelmarSimulation, SigmaOmegaAndEstimates) {
  Vec sum_sigma(kT * kT, 0), sq_sigma(kT * kT, 0);
  Vec sum_omega(kT * kT, 0), sq_omega(kT * kT, 0);
  for (int rep = 0; rep < kReps; ++rep) {
    Replicate r = Simulate(1000 + rep);
    Vec sigma(kT * kT), omega(kT * kT), scratch(kT * kT);
    Captured c = CaptureOutput([&] {
      return static_cast<int>(VelmarEstimateSigma(r.z.data(), r.n.data(),
                                                  r.ld.data(), kV, kT, kV,
                                                  sigma.data()));
    });
    ASSERT_EQ(c.status, 0) << c.err;
    VelmarGmmOmega(r.z.data(), r.n.data(), sigma.data(), kV, kT, omega.data());
    uint32_t shrink;
    VelmarPosDefAdjustment(kT, omega.data(), scratch.data(), &shrink);
    EXPECT_EQ(shrink, 0u);
    for (uint32_t k = 0; k < kT * kT; ++k) {
      sum_sigma[k] += sigma[k];
      sq_sigma[k] += sigma[k] * sigma[k];
      sum_omega[k] += omega[k];
      sq_omega[k] += omega[k] * omega[k];
    }
    Vec cond(kT * kT * kT), ratio(kT * kT), beta(kV * kT), se(kV * kT);
    VelmarCtxStruct ctx = {r.z.data(), r.n.data(), sigma.data(), cond.data(),
                           ratio.data(), kV, kT, beta.data(), se.data(), 0, 0, 0, 0};
    Vec work(VelmarEstimateScratchCt(kT));
    for (uint32_t t = 0; t < kT; ++t) {
      VelmarPrepareTrait(omega.data(), t, &ctx);
      ctx.first_trait = t;
      ctx.end_trait = t + 1;
      uint32_t singular;
      VelmarComputeRange(&ctx, 0, kV, work.data(), &singular);
      EXPECT_EQ(singular, 0u);
      double mse_multi = 0, mse_single = 0;
      for (uint64_t v = 0; v < kV; ++v) {
        const double truth = r.beta_true[v * kT + t];
        const double single = r.z[v * kT + t] / std::sqrt(r.n[v * kT + t]);
        mse_multi += (beta[v * kT + t] - truth) * (beta[v * kT + t] - truth);
        mse_single += (single - truth) * (single - truth);
      }
      // Measured: the multi-trait MSE is 0.82 to 0.87 of the single-trait
      // MSE in these replicates (the replicate means of Sigma and Omega lie
      // within 1.6 standard errors of the truth).
      EXPECT_LT(mse_multi, 0.95 * mse_single) << "rep " << rep << " trait " << t;
    }
  }
  // Replicate means within 4 standard errors of the truth, element-wise.
  for (uint32_t k = 0; k < kT * kT; ++k) {
    for (int which = 0; which < 2; ++which) {
      const Vec& sum = which ? sum_omega : sum_sigma;
      const Vec& sq = which ? sq_omega : sq_sigma;
      const double truth = which ? kOmega[k] : kSigma[k];
      const double mean = sum[k] / kReps;
      const double sd = std::sqrt((sq[k] - kReps * mean * mean) / (kReps - 1));
      EXPECT_LT(std::fabs(mean - truth), 4 * sd / std::sqrt(kReps))
          << (which ? "Omega" : "Sigma") << " element " << k << " mean " << mean
          << " truth " << truth << " sd " << sd;
      // And the replicates are tight enough for that to mean something.
      EXPECT_LT(sd, (which ? 0.1 : 0.05) * std::fabs(truth) + (which ? 0 : 0.02));
    }
  }
}

}  // namespace
}  // namespace varnel2

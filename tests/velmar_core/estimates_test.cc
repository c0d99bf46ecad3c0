// Per-variant estimates and the output rows: the worked two-trait example,
// a closed form for two traits, singular weight matrices, the worker over
// successive blocks, and the row format against printf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "foundation/thread_group.h"
#include "velmar/estimates.h"
#include "velmar/output.h"

namespace varnel2 {
namespace {

using Vec = std::vector<double>;

struct Fixture {
  uint32_t tct;
  uint64_t vct;
  Vec z, n, sigma, omega, cond, ratio, beta, se;
  VelmarCtxStruct ctx;
  Fixture(uint32_t t, uint64_t v)
      : tct(t), vct(v), z(v * t), n(v * t), sigma(t * t), omega(t * t),
        cond(t * t * t), ratio(t * t), beta(v * t, -1), se(v * t, -1) {}
  VelmarCtxStruct* Ctx() {
    ctx = {z.data(), n.data(), sigma.data(), cond.data(), ratio.data(), vct,
           tct, beta.data(), se.data(), 0, 0, 0, 0};
    return &ctx;
  }
};

// Trait t prepared, and the block trait t alone.
void PrepareAlone(const double* omega, uint32_t t, VelmarCtxStruct* ctx) {
  VelmarPrepareTrait(omega, t, ctx);
  ctx->first_trait = t;
  ctx->end_trait = t + 1;
}

TEST(Estimates, WorkedTwoTraitExample) {
  Fixture f(2, 3);
  f.omega = {1e-4, 0.5e-4, 0.5e-4, 1e-4};
  f.sigma = {1, 0, 0, 1};
  f.z = {2.0, -1.0, 0.3, 4.0, 0.0, 0.0};
  f.n = Vec(6, 10000);
  VelmarCtxStruct* ctx = f.Ctx();
  PrepareAlone(f.omega.data(), 0, ctx);
  EXPECT_EQ(Vec(f.ratio.begin(), f.ratio.begin() + 2), (Vec{1, 0.5}));
  // C = [[0, 0], [0, 0.75]] 1e-4, up to rounding in 1e-4 units.
  EXPECT_NEAR(f.cond[0], 0, 1e-19);
  EXPECT_NEAR(f.cond[1], 0, 1e-19);
  EXPECT_NEAR(f.cond[2], 0, 1e-19);
  EXPECT_NEAR(f.cond[3], 0.75e-4, 1e-19);
  Vec scratch(VelmarEstimateScratchCt(2));
  uint32_t singular = 9;
  VelmarComputeRange(ctx, 0, 3, scratch.data(), &singular);
  EXPECT_EQ(singular, 0u);
  for (int v = 0; v < 3; ++v) {
    const double b1 = f.z[v * 2] / 100, b2 = f.z[v * 2 + 1] / 100;
    EXPECT_NEAR(f.beta[v * 2], 0.875 * b1 + 0.25 * b2, 1e-15);
    EXPECT_NEAR(f.se[v * 2], std::sqrt(1 / (1e4 + 1e4 / 7)), 1e-15);
    EXPECT_NEAR(f.se[v * 2], 0.0093541, 5e-8);
    EXPECT_EQ(f.beta[v * 2 + 1], -1);  // other trait untouched
  }
}

// Two traits: W^-1 and the estimate written out by hand.
TEST(Estimates, ClosedFormForTwoTraits) {
  std::mt19937_64 rng(21);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ns(5e3, 5e4);
  Fixture f(2, 200);
  f.omega = {3e-5, 1.2e-5, 1.2e-5, 2e-5};
  f.sigma = {1.05, 0.3, 0.3, 0.98};
  for (uint64_t i = 0; i < f.z.size(); ++i) {
    f.z[i] = 2 * nd(rng);
    f.n[i] = ns(rng);
  }
  VelmarCtxStruct* ctx = f.Ctx();
  Vec scratch(VelmarEstimateScratchCt(2));
  for (uint32_t t = 0; t < 2; ++t) {
    PrepareAlone(f.omega.data(), t, ctx);
    uint32_t singular;
    VelmarComputeRange(ctx, 0, f.vct, scratch.data(), &singular);
    const uint32_t o = 1 - t;
    for (uint64_t v = 0; v < f.vct; ++v) {
      const double* zv = &f.z[v * 2];
      const double* nv = &f.n[v * 2];
      // W = C + Sigma / sqrt(N N'); C has only the other trait's
      // conditional variance.
      const double c_oo = f.omega[o * 3] - f.omega[1] * f.omega[1] / f.omega[t * 3];
      double w[2][2];
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) w[i][j] = f.sigma[i * 2 + j] / std::sqrt(nv[i] * nv[j]);
      w[o][o] += c_oo;
      const double det = w[0][0] * w[1][1] - w[0][1] * w[1][0];
      const double inv[2][2] = {{w[1][1] / det, -w[0][1] / det},
                                {-w[1][0] / det, w[0][0] / det}};
      double r[2];
      r[t] = 1;
      r[o] = f.omega[1] / f.omega[t * 3];
      double u[2], num = 0, den = 0;
      for (int i = 0; i < 2; ++i) u[i] = inv[i][0] * r[0] + inv[i][1] * r[1];
      for (int i = 0; i < 2; ++i) {
        num += zv[i] / std::sqrt(nv[i]) * u[i];
        den += r[i] * u[i];
      }
      EXPECT_NEAR(f.beta[v * 2 + t], num / den, 1e-12 * (1 + std::fabs(num / den)));
      EXPECT_NEAR(f.se[v * 2 + t], std::sqrt(1 / den), 1e-12);
    }
  }
}

TEST(Estimates, SingularWeightMatrixIsNan) {
  // With Sigma = 0 and the target trait's conditional variance exactly 0
  // (binary fractions, so no rounding), W is singular for every variant.
  Fixture f(2, 4);
  f.omega = {0.25, 0, 0, 0.5};
  f.z = Vec(8, 1.0);
  f.n = Vec(8, 1e4);
  VelmarCtxStruct* ctx = f.Ctx();
  PrepareAlone(f.omega.data(), 1, ctx);
  Vec scratch(VelmarEstimateScratchCt(2));
  uint32_t singular = 0;
  VelmarComputeRange(ctx, 1, 3, scratch.data(), &singular);
  EXPECT_EQ(singular, 2u);
  EXPECT_TRUE(std::isnan(f.beta[1 * 2 + 1]));
  EXPECT_TRUE(std::isnan(f.se[2 * 2 + 1]));
  EXPECT_EQ(f.beta[0 * 2 + 1], -1);
  EXPECT_EQ(f.beta[3 * 2 + 1], -1);
}

// Every trait in one block, on the calling thread and on workers, gives
// exactly the results of one block per trait (each trait alone), and counts
// singular pairs once each.
TEST(Estimates, WorkersMatchOneThread) {
  std::mt19937_64 rng(8);
  std::normal_distribution<double> nd;
  Fixture one(3, 5001), many(3, 5001);
  // Binary fractions: C's row and column of the target trait are exactly 0.
  const Vec omega = {0.5, 0.25, 0.125, 0.25, 0.5, 0.25, 0.125, 0.25, 0.5};
  const Vec sigma = {1, 0.2, 0.1, 0.2, 1, 0.3, 0.1, 0.3, 1};
  for (Fixture* f : {&one, &many}) {
    f->omega = omega;
    f->sigma = sigma;
  }
  for (uint64_t i = 0; i < one.z.size(); ++i) {
    one.z[i] = many.z[i] = nd(rng);
    one.n[i] = many.n[i] = 1e4 + 10 * (i % 97);
  }
  // Variants whose sample sizes make every W = C singular: N = inf.
  for (uint64_t v : {7u, 2500u, 5000u}) {
    for (uint32_t t = 0; t < 3; ++t) one.n[v * 3 + t] = many.n[v * 3 + t] = 1.0 / 0.0;
  }
  VelmarCtxStruct* c1 = one.Ctx();
  Vec scratch(VelmarEstimateScratchCt(3));
  for (uint32_t t = 0; t < 3; ++t) {
    PrepareAlone(one.omega.data(), t, c1);
    uint32_t s;
    VelmarComputeRange(c1, 0, one.vct, scratch.data(), &s);
    c1->singular_ct += s;
  }
  EXPECT_EQ(c1->singular_ct, 9u);
  for (uint32_t workers : {0u, 1u, 3u}) {
    std::fill(many.beta.begin(), many.beta.end(), -1);
    VelmarCtxStruct* c = many.Ctx();
    for (uint32_t t = 0; t < 3; ++t) VelmarPrepareTrait(many.omega.data(), t, c);
    c->first_trait = 0;
    c->end_trait = 3;
    uint32_t s;
    if (workers == 0) {
      VelmarComputeRange(c, 0, many.vct, scratch.data(), &s);
      c->singular_ct = s;
    } else {
      ThreadGroupStruct tg;
      PreinitThreads(&tg);
      ASSERT_EQ(SetThreadCt(workers, &tg), 0u);
      tg.m.work_ctx = c;
      tg.m.worker_fn = VelmarThread;
      tg.m.final_block = 1;
      ASSERT_EQ(SpawnThreads(&tg), 0u);
      const uint64_t parts = workers + 1;
      VelmarComputeRange(c, workers * many.vct / parts, many.vct, scratch.data(), &s);
      __atomic_fetch_add(&c->singular_ct, s, __ATOMIC_RELAXED);
      JoinThreads(&tg);
      CleanupThreads(&tg);
    }
    EXPECT_EQ(c->scratch_fail, 0u);
    EXPECT_EQ(c->singular_ct, one.ctx.singular_ct);
    for (uint64_t i = 0; i < one.beta.size(); ++i) {
      ASSERT_EQ(memcmp(&one.beta[i], &many.beta[i], 8), 0) << i;
      ASSERT_EQ(memcmp(&one.se[i], &many.se[i], 8), 0) << i;
    }
  }
}

TEST(Output, RowsMatchPrintf) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> ud(-3, 3);
  const uint64_t vct = 300;
  const uint32_t tct = 3;
  std::vector<std::string> id_store;
  std::vector<const char*> ids;
  Vec beta(vct * tct), se(vct * tct);
  for (uint64_t v = 0; v < vct; ++v) id_store.push_back("rs" + std::to_string(v * 7919));
  id_store[5] = "a_rather_long_variant_identifier:12345:A:G";
  for (const std::string& s : id_store) ids.push_back(s.c_str());
  for (uint64_t i = 0; i < vct * tct; ++i) {
    beta[i] = std::pow(10.0, ud(rng)) * (ud(rng) < 0 ? -1 : 1);
    se[i] = std::pow(10.0, ud(rng));
  }
  beta[4] = se[4] = NAN;
  WriteCtxStruct w = {ids.data(), beta.data(), se.data(), vct, tct, nullptr, nullptr};
  const uint64_t bound = VelmarRowBound(&w);
  EXPECT_EQ(bound, id_store[5].size() + 72 * 3 + 2);
  std::string buf(vct * bound + 64, '\0');
  uint64_t len = 0;
  VelmarFormatRange(&w, 0, vct, &buf[0], &len);
  std::string want;
  char num[64];
  for (uint64_t v = 0; v < vct; ++v) {
    want += ids[v];
    for (uint32_t t = 0; t < tct; ++t) {
      const double b = beta[v * tct + t], s = se[v * tct + t];
      for (double x : {b, s, b / s}) {
        // printf's "%.8g", but NaN is "nan" whatever its sign.
        snprintf(num, sizeof(num), "\t%.8g", x);
        want += std::isnan(x) ? "\tnan" : num;
      }
    }
    want += '\n';
  }
  EXPECT_EQ(buf.substr(0, len), want);
}

}  // namespace
}  // namespace varnel2

// Statistical checks of `tessar --rg` against simulated trait pairs with
// known genetic correlation and sample overlap (tools/simgwas --rg,
// --overlap). For a handful of seeds, each with its own correlation and
// overlap, it checks that rg, the genetic covariance and its intercept (the
// overlap, scaled by both traits' confounding), both heritabilities and the
// second trait's intercept lie within three standard errors of the truth;
// that the reported numbers agree with one another (rg is the covariance
// over the geometric mean of the heritabilities, z and p follow from rg and
// its standard error); that fixing the covariance intercept at its true
// value keeps the covariance on target and sharpens it; and that the
// standard errors are neither too small nor too large across seeds.
//
// A factor of 2 in the covariance, a covariance scaled by N1 rather than
// sqrt(N1 N2), or an intercept taken from the wrong trait is many standard
// errors; a standard error off by 2 fails the pooled check.
//
// Each seed takes about two CPU seconds in a Release build, mostly the
// simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "tests/h2_sim/sim_util.h"

namespace varnel2 {
namespace {

struct SeedStruct {
  uint64_t seed;
  double rg;
  double overlap;
};

// Positive, negative, strong, null and weak correlations, with and without
// sample overlap (the noise correlation of the two traits' z-scores).
const SeedStruct kSeeds[] = {
    {1, 0.5, 0.3}, {2, -0.4, 0.0}, {3, 0.8, 0.5}, {4, 0.0, -0.2}, {5, 0.3, 0.15}};

// Common-variant h2 0.3 and 0.4, N 6000 and 5000; the second trait has
// confounding a = 3e-5 (intercept 1.15), so the covariance intercept is the
// overlap times sqrt(1.15). One annotation; LD Scores up to about 150.
std::string SimOptions(const SeedStruct& s) {
  char buf[320];
  snprintf(buf, sizeof(buf),
           "--seed %llu --variants 60000 --chromosomes 4 --baseline-annots 1 "
           "--continuous-annots 0 --cell-types 0 --traits 2 --h2 0.3,0.4 "
           "--N 6000,5000 --confounding 0,3e-5 --ld-max 150 --rg %g --overlap %g",
           static_cast<unsigned long long>(s.seed), s.rg, s.overlap);
  return buf;
}

struct RgRunStruct {
  bool ok = false;
  std::string dir;
  std::string truth;
  TableStruct free;   // every intercept free
  TableStruct fixed;  // covariance intercept fixed at its true value
};

bool RunRg(const RgRunStruct& r, const std::string& out, const std::string& extra,
           TableStruct* table) {
  const std::string prefix = r.dir + "/" + out;
  const std::string ss = r.dir + "/sumstats/trait";
  const std::string cmd = std::string(kTessar) + " --rg " + ss + "1.sumstats.gz," + ss +
                          "2.sumstats.gz --ref-ld-chr " + r.dir + "/ld/ref. --w-ld-chr " +
                          r.dir + "/ld/weights. --out " + prefix + " " + extra;
  if (!RunQuiet(cmd, prefix + ".stdout")) return false;
  *table = ReadTable(prefix + ".rg");
  EXPECT_EQ(table->rows.size(), 1u) << prefix;
  return table->rows.size() == 1;
}

std::string PairJson(const std::string& truth) {
  return JsonObjectWith(truth, "\"traits\": [\"trait1\", \"trait2\"]");
}

RgRunStruct MakeRgRun(const SeedStruct& s) {
  RgRunStruct r;
  r.dir = "rg_sim_seed" + std::to_string(s.seed);
  if (!RunQuiet("rm -rf " + r.dir, "/dev/null")) return r;
  if (!RunQuiet(std::string(kSimgwas) + " --out " + r.dir + " " + SimOptions(s),
                "rg_simgwas_seed" + std::to_string(s.seed) + ".log")) {
    return r;
  }
  r.truth = ReadFile(r.dir + "/truth.json");
  char fixed[64];
  snprintf(fixed, sizeof(fixed), "--intercept-gencov N,%.10g",
           JsonNumber(PairJson(r.truth), "intercept"));
  r.ok = RunRg(r, "free", "", &r.free) && RunRg(r, "fixed", fixed, &r.fixed);
  return r;
}

// Each seed's data set is simulated and analysed once per test program.
const RgRunStruct& Sim(const SeedStruct& s) {
  static std::map<uint64_t, RgRunStruct> cache;
  auto it = cache.find(s.seed);
  if (it == cache.end()) it = cache.emplace(s.seed, MakeRgRun(s)).first;
  return it->second;
}

double Col(const TableStruct& t, const char* col) { return Cell(t, 0, col); }

TEST(RgSim, RecoversCorrelationCovarianceAndOverlap) {
  for (const SeedStruct& s : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(s.seed));
    const RgRunStruct& r = Sim(s);
    ASSERT_TRUE(r.ok);
    const std::string pair = PairJson(r.truth);
    const TableStruct& t = r.free;
    EXPECT_NEAR(JsonNumber(pair, "rg"), s.rg, 1e-9);
    ExpectNear(Col(t, "rg"), Col(t, "se"), JsonNumber(pair, "rg"), "rg");
    ExpectNear(Col(t, "gcov"), Col(t, "gcov_se"), JsonNumber(pair, "gencov"), "gcov");
    ExpectNear(Col(t, "gcov_int"), Col(t, "gcov_int_se"), JsonNumber(pair, "intercept"),
               "gcov_int");
    ExpectNear(Col(t, "h2_p1"), Col(t, "h2_p1_se"), JsonNumber(TraitJson(r.truth, 1), "h2"),
               "h2_p1");
    const std::string trait2 = TraitJson(r.truth, 2);
    ExpectNear(Col(t, "h2_obs"), Col(t, "h2_obs_se"), JsonNumber(trait2, "h2"), "h2_obs");
    ExpectNear(Col(t, "h2_int"), Col(t, "h2_int_se"), JsonNumber(trait2, "intercept"),
               "h2_int");
  }
}

// The columns of one row agree with one another.
TEST(RgSim, ReportedNumbersAreConsistent) {
  for (const SeedStruct& s : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(s.seed));
    const RgRunStruct& r = Sim(s);
    ASSERT_TRUE(r.ok);
    const TableStruct& t = r.free;
    const double rg = Col(t, "rg");
    EXPECT_NEAR(rg * std::sqrt(Col(t, "h2_p1") * Col(t, "h2_obs")), Col(t, "gcov"),
                1e-7 * std::fabs(Col(t, "gcov")) + 1e-12);
    EXPECT_NEAR(Col(t, "z"), rg / Col(t, "se"), 1e-7 * std::fabs(Col(t, "z")));
    // z has nine digits; p's relative error grows like z^2 times z's.
    const double z = Col(t, "z");
    EXPECT_NEAR(Col(t, "p"), std::erfc(std::fabs(z) / std::sqrt(2.0)),
                1e-7 * (1 + z * z) * Col(t, "p"));
    EXPECT_EQ(t.rows[0][0], r.dir + "/sumstats/trait1.sumstats.gz");
    EXPECT_EQ(t.rows[0][1], r.dir + "/sumstats/trait2.sumstats.gz");
  }
}

// The covariance intercept fixed at its true value: it is reported as given
// with no standard error, the heritability fits are untouched, and the
// covariance stays on target with a smaller standard error.
TEST(RgSim, FixedCovarianceIntercept) {
  for (const SeedStruct& s : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(s.seed));
    const RgRunStruct& r = Sim(s);
    ASSERT_TRUE(r.ok);
    const std::string pair = PairJson(r.truth);
    EXPECT_NEAR(Col(r.fixed, "gcov_int"), JsonNumber(pair, "intercept"), 1e-8);
    EXPECT_TRUE(std::isnan(Col(r.fixed, "gcov_int_se")));
    EXPECT_EQ(Col(r.fixed, "h2_obs"), Col(r.free, "h2_obs"));
    EXPECT_EQ(Col(r.fixed, "h2_p1"), Col(r.free, "h2_p1"));
    ExpectNear(Col(r.fixed, "gcov"), Col(r.fixed, "gcov_se"), JsonNumber(pair, "gencov"),
               "fixed-intercept gcov");
    ExpectNear(Col(r.fixed, "rg"), Col(r.fixed, "se"), JsonNumber(pair, "rg"),
               "fixed-intercept rg");
    EXPECT_LT(Col(r.fixed, "gcov_se"), Col(r.free, "gcov_se"));
  }
}

// Over the seeds, calibrated standard errors give squared z-scores that
// average about 1; the bounds allow for the few values and still catch a
// standard error off by a factor of 2 either way.
TEST(RgSim, StandardErrorsAreCalibrated) {
  double sum_sq = 0.0;
  int n = 0;
  for (const SeedStruct& s : kSeeds) {
    const RgRunStruct& r = Sim(s);
    ASSERT_TRUE(r.ok) << "seed " << s.seed;
    const std::string pair = PairJson(r.truth);
    const TableStruct& t = r.free;
    for (const auto& [col, se, truth] :
         {std::make_tuple("rg", "se", JsonNumber(pair, "rg")),
          std::make_tuple("gcov", "gcov_se", JsonNumber(pair, "gencov")),
          std::make_tuple("gcov_int", "gcov_int_se", JsonNumber(pair, "intercept"))}) {
      const double z = Z(Col(t, col), Col(t, se), truth);
      sum_sq += z * z;
      ++n;
    }
  }
  const double mean_sq = sum_sq / n;
  EXPECT_GT(mean_sq, 0.25) << "standard errors too large (" << n << " values)";
  EXPECT_LT(mean_sq, 2.5) << "standard errors too small (" << n << " values)";
}

}  // namespace
}  // namespace varnel2

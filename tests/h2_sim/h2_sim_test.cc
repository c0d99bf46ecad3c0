// Statistical checks of `tessar --h2` against simulated data sets with known
// truth (tools/simgwas). For a handful of seeds it simulates a small genome,
// runs the built program and checks that the heritability, the intercept
// (with and without confounding, free and fixed) and the per-annotation
// proportions, enrichments and coefficients of a partitioned regression with
// the overlap correction lie within three standard errors of the truth, and
// that the standard errors are neither too small nor too large across seeds.
//
// The sizes are chosen so that the checks have power: a factor of 2 in the
// heritability is about 8 standard errors and a missing division by the
// mean sample size thousands; counting all variants instead of the common
// ones moves h2 by about 4 and is caught exactly by the reported M;
// proportions that ignore the overlap of annotations leave the all-variant
// annotation's share of h2 far from 1.
//
// Each seed takes about two CPU seconds in a Release build (mostly the
// simulator) and about three under AddressSanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/h2_sim/sim_util.h"

namespace varnel2 {
namespace {

const uint64_t kSeeds[] = {1, 2, 3, 4, 5};

// Two traits of common-variant h2 0.3 and N 4000; the second has confounding
// a = 2.5e-5, an intercept of 1 + N a = 1.1. No cell types, so the ten
// baseline annotations describe every variant's expected heritability and
// the partitioned model is the true one. 60000 variants (about 37000 common
// ones enter the regression); LD Scores up to about 150 keep chi-square
// values far from the two-step and ceiling cut-offs, which would bias the
// intercept.
const char kSimOptions[] =
    "--variants 60000 --chromosomes 4 --baseline-annots 10 --cell-types 0 "
    "--traits 2 --h2 0.3,0.3 --N 4000,4000 --confounding 0,2.5e-5 --ld-max 150";

// ---- one simulated data set and the runs on it ---------------------------

struct SimRunStruct {
  bool ok = false;
  std::string dir;
  std::string truth;
  TableStruct free1;    // trait 1, one annotation, free intercept
  TableStruct free2;    // trait 2 (confounded), free intercept
  TableStruct fixed2;   // trait 2, intercept fixed at its true value
  TableStruct part;     // trait 1, baseline annotations, overlap corrected
  TableStruct results;  // the per-annotation table of that run
};

// Runs tessar --h2 on one trait of the data set with the given reference
// LD Scores and extra options; returns the .h2 table.
bool RunH2(const SimRunStruct& s, const std::string& out, int trait,
           const std::string& ref, const std::string& extra, TableStruct* h2) {
  const std::string prefix = s.dir + "/" + out;
  const std::string cmd = std::string(kTessar) + " --h2 " + s.dir + "/sumstats/trait" +
                          std::to_string(trait) + ".sumstats.gz --ref-ld-chr " + s.dir +
                          "/" + ref + " --w-ld-chr " + s.dir + "/ld/weights. --out " +
                          prefix + " " + extra;
  if (!RunQuiet(cmd, prefix + ".stdout")) return false;
  *h2 = ReadTable(prefix + ".h2");
  EXPECT_EQ(h2->rows.size(), 1u) << prefix;
  return h2->rows.size() == 1;
}

SimRunStruct MakeSimRun(uint64_t seed) {
  SimRunStruct s;
  s.dir = "h2_sim_seed" + std::to_string(seed);
  if (!RunQuiet("rm -rf " + s.dir, "/dev/null")) return s;
  if (!RunQuiet(std::string(kSimgwas) + " --out " + s.dir + " --seed " +
                    std::to_string(seed) + " " + kSimOptions,
                "simgwas_seed" + std::to_string(seed) + ".log")) {
    return s;
  }
  s.truth = ReadFile(s.dir + "/truth.json");
  char fixed[64];
  snprintf(fixed, sizeof(fixed), "--intercept-h2 %.10g",
           JsonNumber(TraitJson(s.truth, 2), "intercept"));
  const std::string overlap = "--overlap-annot --frqfile-chr " + s.dir + "/frq/ref.";
  s.ok = RunH2(s, "free1", 1, "ld/ref.", "", &s.free1) &&
         RunH2(s, "free2", 2, "ld/ref.", "", &s.free2) &&
         RunH2(s, "fixed2", 2, "ld/ref.", fixed, &s.fixed2) &&
         RunH2(s, "part", 1, "baseline/baseline.", overlap, &s.part);
  if (s.ok) s.results = ReadTable(s.dir + "/part.results");
  return s;
}

// Each seed's data set is simulated and analysed once per test program.
const SimRunStruct& Sim(uint64_t seed) {
  static std::map<uint64_t, SimRunStruct> cache;
  auto it = cache.find(seed);
  if (it == cache.end()) it = cache.emplace(seed, MakeSimRun(seed)).first;
  return it->second;
}

// ---- checks ---------------------------------------------------------------

double H2(const TableStruct& t, const char* col) { return Cell(t, 0, col); }

double TrueIntercept(const std::string& truth, int t) {
  const std::string trait = TraitJson(truth, t);
  return 1.0 + JsonNumber(trait, "N") * JsonNumber(trait, "confounding_a");
}

// The truth.json record of the annotation behind a .results row: LD Score
// columns are named after the annotation with "L2" appended.
std::string AnnotJson(const SimRunStruct& s, size_t row) {
  const std::string& category = s.results.rows[row][0];
  if (category.size() < 3) return "";
  return JsonObjectWith(s.truth,
                        "\"name\": \"" + category.substr(0, category.size() - 2) + "\"");
}

// One annotation, free intercept: h2 on the common-variant scale and the
// intercept, without and with confounding; and the bookkeeping that puts
// the estimate on that scale (variants used, M from .l2.M_5_50).
TEST(H2Sim, OneAnnotationRecoversH2AndIntercept) {
  for (uint64_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SimRunStruct& s = Sim(seed);
    ASSERT_TRUE(s.ok);
    const std::string genome = JsonObjectWith(s.truth, "\"genome\"");
    for (int t = 1; t <= 2; ++t) {
      SCOPED_TRACE("trait " + std::to_string(t));
      const TableStruct& h = t == 1 ? s.free1 : s.free2;
      const std::string trait = TraitJson(s.truth, t);
      EXPECT_EQ(H2(h, "n_snp"), JsonNumber(genome, "regression_variants"));
      EXPECT_EQ(H2(h, "m"), JsonNumber(genome, "variants_5_50"));
      EXPECT_NEAR(H2(h, "mean_chisq"), JsonNumber(trait, "mean_chisq_regression"),
                  1e-4 * H2(h, "mean_chisq"));
      ExpectNear(H2(h, "h2"), H2(h, "h2_se"), JsonNumber(trait, "h2"), "h2");
      ExpectNear(H2(h, "intercept"), H2(h, "intercept_se"), TrueIntercept(s.truth, t),
                 "intercept");
      // ratio = (intercept - 1) / (mean chi^2 - 1), its SE scaled alike.
      const double excess = H2(h, "mean_chisq") - 1.0;
      EXPECT_NEAR(H2(h, "ratio") * excess, H2(h, "intercept") - 1.0, 1e-6);
      EXPECT_NEAR(H2(h, "ratio_se") * excess, H2(h, "intercept_se"), 1e-6);
    }
  }
}

// The intercept fixed at the confounded trait's true value: the value is
// reported as given, h2 stays on target, and knowing the intercept makes
// the estimate more precise than the free fit.
TEST(H2Sim, FixedInterceptRecoversH2) {
  for (uint64_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SimRunStruct& s = Sim(seed);
    ASSERT_TRUE(s.ok);
    EXPECT_NEAR(H2(s.fixed2, "intercept"), TrueIntercept(s.truth, 2), 1e-8);
    EXPECT_TRUE(std::isnan(H2(s.fixed2, "intercept_se")));
    EXPECT_TRUE(std::isnan(H2(s.fixed2, "ratio")));
    ExpectNear(H2(s.fixed2, "h2"), H2(s.fixed2, "h2_se"),
               JsonNumber(TraitJson(s.truth, 2), "h2"), "fixed-intercept h2");
    EXPECT_LT(H2(s.fixed2, "h2_se"), H2(s.free2, "h2_se"));
  }
}

// Partitioned regression over the baseline annotations with the overlap
// correction restricted to common variants (--frqfile-chr): total h2, the
// intercept, and per annotation the share of variants, the share of h2,
// the enrichment and the per-variant coefficient.
TEST(H2Sim, PartitionedRecoversAnnotations) {
  for (uint64_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SimRunStruct& s = Sim(seed);
    ASSERT_TRUE(s.ok);
    ExpectNear(H2(s.part, "h2"), H2(s.part, "h2_se"),
               JsonNumber(TraitJson(s.truth, 1), "h2"), "partitioned h2");
    ExpectNear(H2(s.part, "intercept"), H2(s.part, "intercept_se"), 1.0,
               "partitioned intercept");
    double m_sum = 0.0;
    ASSERT_EQ(s.results.rows.size(), 10u);
    for (size_t r = 0; r < s.results.rows.size(); ++r) {
      SCOPED_TRACE(s.results.rows[r][0]);
      const std::string an = AnnotJson(s, r);
      ASSERT_FALSE(an.empty());
      m_sum += JsonNumber(an, "M_5_50");
      const double share = JsonNumber(an, "prop_variants");
      // Continuous annotations are written with four decimals, hence 1e-3.
      EXPECT_NEAR(Cell(s.results, r, "Prop._SNPs"), share, 1e-3 * share);
      if (share == 1.0) {
        // The all-variant annotation carries all of h2 once overlap is
        // accounted for; its standard error is rounding noise.
        EXPECT_NEAR(Cell(s.results, r, "Prop._h2"), 1.0, 1e-6);
        EXPECT_NEAR(Cell(s.results, r, "Enrichment"), 1.0, 1e-6);
      } else {
        ExpectNear(Cell(s.results, r, "Prop._h2"), Cell(s.results, r, "Prop._h2_std_error"),
                   JsonNumber(an, "prop_h2"), "Prop._h2");
        ExpectNear(Cell(s.results, r, "Enrichment"),
                   Cell(s.results, r, "Enrichment_std_error"), JsonNumber(an, "enrichment"),
                   "Enrichment");
      }
      ExpectNear(Cell(s.results, r, "Coefficient"), Cell(s.results, r, "Coefficient_std_error"),
                 JsonNumber(an, "coefficient", 0), "Coefficient");
    }
    EXPECT_NEAR(H2(s.part, "m"), m_sum, 1e-6 * m_sum);
  }
}

// Within three standard errors says little if the standard errors are too
// wide. Over the seeds a calibrated standard error gives squared z-scores
// averaging 1; the bounds allow for a few dozen correlated values and still
// catch a standard error off by a factor of 2 either way.
TEST(H2Sim, StandardErrorsAreCalibrated) {
  struct PoolStruct {
    const char* what;
    double sum_sq = 0.0;
    int n = 0;
  } h2{"h2"}, intercept{"intercept"}, annot{"per-annotation share and coefficient"};
  auto add = [](PoolStruct* p, double z) {
    p->sum_sq += z * z;
    ++p->n;
  };
  for (uint64_t seed : kSeeds) {
    const SimRunStruct& s = Sim(seed);
    ASSERT_TRUE(s.ok) << "seed " << seed;
    const double h2_1 = JsonNumber(TraitJson(s.truth, 1), "h2");
    const double h2_2 = JsonNumber(TraitJson(s.truth, 2), "h2");
    add(&h2, Z(H2(s.free1, "h2"), H2(s.free1, "h2_se"), h2_1));
    add(&h2, Z(H2(s.free2, "h2"), H2(s.free2, "h2_se"), h2_2));
    add(&h2, Z(H2(s.fixed2, "h2"), H2(s.fixed2, "h2_se"), h2_2));
    add(&h2, Z(H2(s.part, "h2"), H2(s.part, "h2_se"), h2_1));
    add(&intercept, Z(H2(s.free1, "intercept"), H2(s.free1, "intercept_se"), 1.0));
    add(&intercept, Z(H2(s.free2, "intercept"), H2(s.free2, "intercept_se"),
                      TrueIntercept(s.truth, 2)));
    add(&intercept, Z(H2(s.part, "intercept"), H2(s.part, "intercept_se"), 1.0));
    for (size_t r = 0; r < s.results.rows.size(); ++r) {
      const std::string an = AnnotJson(s, r);
      if (JsonNumber(an, "prop_variants") != 1.0) {
        add(&annot, Z(Cell(s.results, r, "Prop._h2"), Cell(s.results, r, "Prop._h2_std_error"),
                      JsonNumber(an, "prop_h2")));
      }
      add(&annot, Z(Cell(s.results, r, "Coefficient"),
                    Cell(s.results, r, "Coefficient_std_error"), JsonNumber(an, "coefficient", 0)));
    }
  }
  for (const PoolStruct* p : {&h2, &intercept, &annot}) {
    const double mean_sq = p->sum_sq / p->n;
    EXPECT_GT(mean_sq, 0.3) << p->what << ": standard errors too large (" << p->n << " values)";
    EXPECT_LT(mean_sq, 2.2) << p->what << ": standard errors too small (" << p->n << " values)";
  }
}

}  // namespace
}  // namespace varnel2

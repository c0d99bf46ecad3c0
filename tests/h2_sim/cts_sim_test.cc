// Statistical checks of `tessar --h2-cts` against simulated data sets with
// known truth (tools/simgwas): ten cell types, one of them truly enriched,
// each tested with the all-genes control and the baseline annotations.
//
// For a handful of seeds the enriched cell type must rank first with a
// small p-value and its coefficient lie within three standard errors of the
// truth, and the nine null cell types' p-values, pooled over the seeds, must
// look uniform. One cell type's fit must also equal, to the printed digit,
// the partitioned --h2 fit of the same columns (cell type, control,
// baseline), an independent path through the same model.
//
// With N 20000 the enriched cell type's z-score is about 7: p-values of the
// wrong tail, or a standard error off by a factor of 2, fail the checks.
// Each seed takes about 1.5 CPU seconds in a Release build (mostly the
// simulator).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/h2_sim/sim_util.h"

namespace varnel2 {
namespace {

const uint64_t kSeeds[] = {1, 2, 3, 4, 5};

// One trait; cell types are each gene with probability 0.1, so a null cell
// type is independent of the enriched one given the all-genes control.
const char kSimOptions[] =
    "--variants 40000 --chromosomes 3 --baseline-annots 6 --cell-types 10 "
    "--enriched-cell-types 1 --cell-type-tau 6 --traits 1 --h2 0.4 --N 20000 "
    "--ld-max 150";

struct CtsRunStruct {
  bool ok = false;
  std::string dir;
  std::string truth;
  std::string enriched;  // name of the enriched cell type
  TableStruct results;   // cell_type_results.txt
};

CtsRunStruct MakeCtsRun(uint64_t seed) {
  CtsRunStruct s;
  s.dir = "cts_sim_seed" + std::to_string(seed);
  if (!RunQuiet("rm -rf " + s.dir, "/dev/null")) return s;
  if (!RunQuiet(std::string(kSimgwas) + " --out " + s.dir + " --seed " +
                    std::to_string(seed) + " " + kSimOptions,
                "cts_simgwas_seed" + std::to_string(seed) + ".log")) {
    return s;
  }
  s.truth = ReadFile(s.dir + "/truth.json");
  const size_t list = s.truth.find("\"enriched_cell_types\": [\"");
  if (list == std::string::npos) return s;
  const size_t start = list + 25;
  s.enriched = s.truth.substr(start, s.truth.find('"', start) - start);
  const std::string cmd = std::string(kTessar) + " --h2-cts " + s.dir +
                          "/sumstats/trait1.sumstats.gz --ref-ld-chr " + s.dir +
                          "/baseline/baseline. --w-ld-chr " + s.dir +
                          "/ld/weights. --ref-ld-chr-cts " + s.dir +
                          "/celltypes.ldcts --out " + s.dir + "/cts";
  if (!RunQuiet(cmd, s.dir + "/cts.stdout")) return s;
  s.results = ReadTable(s.dir + "/cts.cell_type_results.txt");
  s.ok = s.results.rows.size() == 10;
  EXPECT_TRUE(s.ok) << s.dir;
  return s;
}

const CtsRunStruct& Sim(uint64_t seed) {
  static std::map<uint64_t, CtsRunStruct> cache;
  auto it = cache.find(seed);
  if (it == cache.end()) it = cache.emplace(seed, MakeCtsRun(seed)).first;
  return it->second;
}

TEST(CtsSim, EnrichedCellTypeRanksFirst) {
  for (uint64_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const CtsRunStruct& s = Sim(seed);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.results.rows[0][0], s.enriched);
    EXPECT_LT(Cell(s.results, 0, "Coefficient_P_value"), 1e-4);
    const double truth = JsonNumber(
        JsonObjectWith(s.truth, "\"name\": \"" + s.enriched + "\""), "coefficient", 0);
    const double coef = Cell(s.results, 0, "Coefficient");
    const double se = Cell(s.results, 0, "Coefficient_std_error");
    ASSERT_GT(se, 0.0);
    EXPECT_LE(std::fabs(coef - truth) / se, 3.0)
        << "estimate " << coef << " (se " << se << "), truth " << truth;
  }
}

// Kolmogorov-Smirnov distance of the pooled null p-values from the uniform
// distribution, and their z-scores' mean square: 45 values, somewhat
// correlated within a seed, so the bounds are wide, yet a standard error
// off by a factor of 2 moves the mean square to about 4 or 0.25.
TEST(CtsSim, NullCellTypesAreUniform) {
  std::vector<double> p;
  double sum_sq = 0.0;
  for (uint64_t seed : kSeeds) {
    const CtsRunStruct& s = Sim(seed);
    ASSERT_TRUE(s.ok) << "seed " << seed;
    for (size_t r = 0; r < s.results.rows.size(); ++r) {
      if (s.results.rows[r][0] == s.enriched) continue;
      p.push_back(Cell(s.results, r, "Coefficient_P_value"));
      const double z = Cell(s.results, r, "Coefficient") /
                       Cell(s.results, r, "Coefficient_std_error");
      sum_sq += z * z;
      // The reported p-value is the upper normal tail of that z-score.
      EXPECT_NEAR(p.back(), 0.5 * std::erfc(z / std::sqrt(2.0)), 1e-6);
    }
  }
  ASSERT_EQ(p.size(), 45u);
  std::sort(p.begin(), p.end());
  double ks = 0.0;
  const double n = static_cast<double>(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    ks = std::max({ks, (i + 1) / n - p[i], p[i] - i / n});
  }
  EXPECT_LT(ks, 0.3) << "null p-values far from uniform";
  EXPECT_GT(sum_sq / n, 0.4) << "standard errors too large";
  EXPECT_LT(sum_sq / n, 2.0) << "standard errors too small";
}

// The cell-type run's design is the cell type's columns in front of the
// baseline; --h2 on the same filesets, concatenated, fits the same model.
TEST(CtsSim, MatchesPartitionedH2) {
  const CtsRunStruct& s = Sim(kSeeds[0]);
  ASSERT_TRUE(s.ok);
  const std::string cts = s.dir + "/cts/" + s.enriched + ".";
  const std::string cmd = std::string(kTessar) + " --h2 " + s.dir +
                          "/sumstats/trait1.sumstats.gz --ref-ld-chr " + cts + "," +
                          s.dir + "/cts/Control.," + s.dir +
                          "/baseline/baseline. --w-ld-chr " + s.dir +
                          "/ld/weights. --out " + s.dir + "/h2";
  ASSERT_TRUE(RunQuiet(cmd, s.dir + "/h2.stdout"));
  const TableStruct h2 = ReadTable(s.dir + "/h2.results");
  ASSERT_FALSE(h2.rows.empty());
  EXPECT_EQ(h2.rows[0][0], "L2_0");
  EXPECT_EQ(s.results.rows[0][0], s.enriched);
  EXPECT_EQ(h2.rows[0][5], s.results.rows[0][1]);  // Coefficient
  EXPECT_EQ(h2.rows[0][6], s.results.rows[0][2]);  // its standard error
}

}  // namespace
}  // namespace varnel2

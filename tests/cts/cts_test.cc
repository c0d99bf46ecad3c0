// The cell-type run's own pieces: the one-sided p-value, the stable sort by
// p-value, per-chromosome detection of a cell type's filesets, and the
// results file. The run end to end is covered by the golden cases
// (tests/cli/cts_*) and against simulated truth (tests/cts_sim).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "tessar/runs/cts.h"
#include "tests/ldscore/test_util.h"

namespace varnel2 {
namespace {

// Closed forms: z = 0 gives 1/2; z = 1.959963984540054 the 2.5% point.
TEST(CtsPValue, UpperNormalTail) {
  EXPECT_EQ(TessarCtsPValue(0.0, 1.0), 0.5);
  EXPECT_NEAR(TessarCtsPValue(1.959963984540054e-7, 1e-7), 0.025, 1e-15);
  EXPECT_NEAR(TessarCtsPValue(-1.959963984540054, 1.0), 0.975, 1e-15);
  EXPECT_GT(TessarCtsPValue(-1e-9, 1.0), 0.5);
  EXPECT_TRUE(std::isnan(TessarCtsPValue(0.0, 0.0)));
}

std::vector<std::string> Names(const std::vector<TessarCtsRowStruct>& rows) {
  std::vector<std::string> out;
  for (const TessarCtsRowStruct& r : rows) out.push_back(r.name);
  return out;
}

// Ties keep list order (also a cell type's columns among equals), a NaN goes
// last wherever it stood, and a negative coefficient sorts near the end.
TEST(CtsSort, StableByPValueNaNLast) {
  const double nan = NotAvailable();
  std::vector<TessarCtsRowStruct> rows = {
      {"neg", -2, 1, TessarCtsPValue(-2, 1)}, {"nan", 0, 0, nan},
      {"a", 1, 1, 0.1},  {"b", 3, 1, 0.001}, {"a_1", 1, 1, 0.1},
      {"c", 1, 1, 0.1},  {"nan2", 0, 0, nan}, {"d", 2, 1, 0.01}};
  TessarSortCtsRows(&rows);
  EXPECT_EQ(Names(rows), (std::vector<std::string>{"b", "d", "a", "a_1", "c", "neg",
                                                   "nan", "nan2"}));
}

// Per-chromosome mode when the first fileset has a file for any chromosome
// (a number appended, or put in for "@"); a plain file, or a second fileset
// with chromosome files, is not enough.
TEST(CtsPerChrom, DecidedByTheFirstFileset) {
  const std::string dir = VARNEL_SOURCE_DIR "/tests/data/ldscore/";
  EXPECT_TRUE(TessarCtsPerChrom((dir + "perchr/ld").c_str()));
  EXPECT_TRUE(TessarCtsPerChrom((dir + "at/c@.x").c_str()));
  EXPECT_TRUE(TessarCtsPerChrom((dir + "perchr/ld," + dir + "cat/a").c_str()));
  EXPECT_FALSE(TessarCtsPerChrom((dir + "cat/a").c_str()));
  EXPECT_FALSE(TessarCtsPerChrom((dir + "cat/a," + dir + "perchr/ld").c_str()));
  EXPECT_FALSE(TessarCtsPerChrom((dir + "single.l2.ldscore").c_str()));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file's bytes against printf's own rendering of the same values.
TEST(CtsResults, FileFormat) {
  const std::string path = MakeScratchDir() + "/out.cell_type_results.txt";
  const std::vector<TessarCtsRowStruct> rows = {{"Liver", 1.25e-7, 3e-8, 1.5e-5},
                                                {"Liver_1", -2.0, 0.5, 0.99996833}};
  ASSERT_EQ(TessarWriteCtsResults(path, rows), 0);
  char want[512];
  snprintf(want, sizeof(want), "%s%s\t%.9g\t%.9g\t%.9g\n%s\t%.9g\t%.9g\t%.9g\n",
           "Name\tCoefficient\tCoefficient_std_error\tCoefficient_P_value\n", "Liver",
           1.25e-7, 3e-8, 1.5e-5, "Liver_1", -2.0, 0.5, 0.99996833);
  EXPECT_EQ(ReadAll(path), want);
}

}  // namespace
}  // namespace varnel2

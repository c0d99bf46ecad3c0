// --munge on the simulator's raw files (examples/simdata/raw) against the
// simulator's own clean .sumstats files (examples/simdata/sumstats), which
// hold the simulated Z of every SNP that is not strand-ambiguous and has
// MAF > 0.01. The raw files add rows with missing values, p = 0, a second
// row under an ID, indels, low INFO and low sample sizes: exactly those must
// go, and every kept row must carry the simulated Z to its three decimals.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tessar/common/options.h"
#include "tessar/runs/runs.h"
#include "tests/ldscore/test_util.h"
#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Rows of a (gzip or plain) table split at tabs; the header is dropped.
Rows ReadTable(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  std::string text;
  char buf[1 << 16];
  int got;
  while (f && (got = gzread(f, buf, sizeof(buf))) > 0) text.append(buf, got);
  if (f) gzclose(f);
  Rows rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream ls(line);
    std::string x;
    while (std::getline(ls, x, '\t')) fields.push_back(x);
    rows.push_back(fields);
  }
  return rows;
}

// Z as printed, with "-0.000" read as "0.000": an effect estimate that rounds
// to exactly no effect cannot carry the sign of a Z below 0.0005.
std::string PrintedZ(const std::string& z) { return z == "-0.000" ? "0.000" : z; }

struct TraitFile {
  int trait;
  std::vector<int> n_cols;  // sample size, or case and control columns
  int info_col;
  int p_col;
  double n_option;  // --N when the file has no sample size
};

// A raw row the simulator made messy: a missing value, p = 0, an indel, or a
// sample size cut to 0.4 of the rest (below half the file's largest); or
// one whose INFO is below 0.9.
bool Dropped(const std::vector<std::string>& r, const TraitFile& t, double n_max) {
  for (const std::string& f : r) {
    if (f == "NA" || f == ".") return true;
  }
  if (r[t.p_col] == "0" || r[3].size() != 1 || r[4].size() != 1 || r[3] == "I") return true;
  if (std::atof(r[t.info_col].c_str()) < 0.9) return true;
  double n = 0;
  for (int c : t.n_cols) n += std::atof(r[c].c_str());
  return !t.n_cols.empty() && n < 0.5 * n_max;
}

TEST(MungeSimulated, KeepsExactlyTheCleanRowsWithTheirZ) {
  const std::string ex = VARNEL_SOURCE_DIR "/examples/simdata";
  const TraitFile traits[] = {{1, {10}, 6, 9, 0}, {2, {10, 11}, 6, 9, 0}, {3, {}, 6, 8, 2500}};
  const std::string dir = MakeScratchDir();
  for (const TraitFile& t : traits) {
    SCOPED_TRACE("trait " + std::to_string(t.trait));
    const std::string raw_path = ex + "/raw/trait" + std::to_string(t.trait) + ".txt.gz";
    const Rows raw = ReadTable(raw_path);
    const Rows clean = ReadTable(ex + "/sumstats/trait" + std::to_string(t.trait) + ".sumstats.gz");
    double n_max = 0;
    for (const auto& r : raw) {
      double n = 0;
      for (int c : t.n_cols) n += std::atof(r[c].c_str());
      n_max = std::max(n_max, n);
    }
    // The row each ID keeps: its first row that is not dropped.
    std::map<std::string, size_t> kept_row, first_row;
    for (size_t i = 0; i < raw.size(); ++i) {
      first_row.emplace(raw[i][0], i);
      if (!Dropped(raw[i], t, n_max)) kept_row.emplace(raw[i][0], i);
    }
    std::map<std::string, std::vector<std::string>> expected;
    for (const auto& c : clean) {
      if (kept_row.count(c[0])) expected[c[0]] = c;
    }
    MungeOptsStruct opts;
    opts.sumstats_path = raw_path.c_str();
    opts.n_override = t.n_option;
    const std::string out = dir + "/trait" + std::to_string(t.trait);
    Captured run = CaptureOutput([&] { return TessarMungeSumstats(&opts, out.c_str()); });
    ASSERT_EQ(run.status, 0) << run.err;
    const Rows munged = ReadTable(out + ".sumstats");
    unlink((out + ".sumstats").c_str());
    EXPECT_EQ(munged.size(), expected.size());
    size_t compared = 0, second_rows = 0;
    for (const auto& m : munged) {
      auto e = expected.find(m[0]);
      ASSERT_NE(e, expected.end()) << "kept but not expected: " << m[0];
      EXPECT_EQ(m[1] + m[2], e->second[1] + e->second[2]) << m[0];
      // The simulated Z belongs to an ID's first raw row; when that one was
      // dropped, a second row under the same ID (another estimate) is kept.
      if (kept_row[m[0]] != first_row[m[0]]) {
        ++second_rows;
        continue;
      }
      EXPECT_EQ(PrintedZ(m[3]), PrintedZ(e->second[3])) << m[0];
      ++compared;
    }
    EXPECT_GT(compared, 12000u);
    EXPECT_LT(second_rows, 3u);
  }
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace varnel2

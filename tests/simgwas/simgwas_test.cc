// Tests of the data-set simulator: its LD and noise recursions against
// direct computations, reproducibility, and the simulated statistics
// against the model's closed-form expectations.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/simgwas/sim_model.h"
#include "tools/simgwas/sim_write.h"

namespace varnel2 {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// gzread decodes concatenated gzip members as one stream, so the same reader serves the plain gzip
// files and their BGZF copies. A file that cannot be opened records a nonfatal failure and yields
// an empty string; a read error ends the loop and returns the text decoded so far.
std::string ReadGz(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return "";
  std::string out;
  char buf[1 << 16];
  int got;
  while ((got = gzread(f, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(got));
  gzclose(f);
  return out;
}

// Returns the bytes as stored, without decompression. A file that cannot be opened gives an empty
// string rather than a failure.
std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadZstd(const std::string& path) {
  const std::string comp = ReadRaw(path);
  const unsigned long long size = ZSTD_getFrameContentSize(comp.data(), comp.size());
  std::string out;
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
    ZSTD_DStream* ds = ZSTD_createDStream();
    ZSTD_inBuffer in = {comp.data(), comp.size(), 0};
    std::vector<char> buf(1 << 16);
    while (in.pos < in.size) {
      // Each pass offers the whole buffer again, so ob.pos is the number of bytes this one call
      // produced, while in.pos carries the progress through the input.
      ZSTD_outBuffer ob = {buf.data(), buf.size(), 0};
      if (ZSTD_isError(ZSTD_decompressStream(ds, &ob, &in))) break;
      out.append(buf.data(), ob.pos);
    }
    ZSTD_freeDStream(ds);
  }
  return out;
}

// Tab-separated table, header included as row 0.
Rows Table(const std::string& text) {
  Rows rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Empty fields between tabs are kept, but a tab at the very end of a line adds no field, and a
    // blank line becomes a row without fields. Callers index columns directly, so the rows they
    // read must be complete.
    std::vector<std::string> f;
    std::istringstream ls(line);
    std::string x;
    while (std::getline(ls, x, '\t')) f.push_back(x);
    rows.push_back(f);
  }
  return rows;
}

// mkdtemp fills in the X's inside tmpl and returns a pointer to that array, which the returned
// string copies before the array goes away. The fixed prefix must stay the same as the one
// RemoveDir checks, or the directories would no longer be removed.
std::string TempDir(const char* tag) {
  char tmpl[256];
  snprintf(tmpl, sizeof(tmpl), "/tmp/simgwas_test_%s_XXXXXX", tag);
  const char* d = mkdtemp(tmpl);
  EXPECT_NE(d, nullptr);
  return d ? d : "";
}

// Paths are relative to dir and sorted, so the lists of two data sets can be compared directly.
// Each begins with "./", which callers that match single names must include.
std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> files;
  const std::string cmd = "cd '" + dir + "' && find . -type f | sort";
  FILE* p = popen(cmd.c_str(), "r");
  char line[4096];
  while (p && fgets(line, sizeof(line), p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    files.push_back(s);
  }
  if (p) pclose(p);
  return files;
}

// Entry t of h2, n and confound belongs to trait t + 1. The second trait's confounding, for
// instance, adds 1500 * 1e-4 = 0.15 to its expected chi-square.
SimConfigStruct SmallConfig() {
  SimConfigStruct cfg;
  cfg.variant_ct = 6000;
  cfg.chrom_ct = 2;
  cfg.baseline_ct = 5;
  cfg.cell_type_ct = 3;
  cfg.enriched_ct = 1;
  cfg.h2 = {0.5, 0.3, 0.4};
  cfg.n = {2000, 1500, 2500};
  cfg.confound = {0.0, 1e-4, 0.0};
  return cfg;
}

// A nonzero copies asks for both the BGZF and the zstd trees. A failed generation is a nonfatal
// failure, so the directory is returned in either case, and the caller removes it with RemoveDir.
std::string Generate(const SimConfigStruct& cfg, const char* tag, int copies) {
  SimOptionsStruct opt;
  opt.out_dir = TempDir(tag);
  opt.bgzf = copies;
  opt.zstd = copies;
  std::string error;
  EXPECT_EQ(SimGenerate(cfg, opt, &error), 0) << error;
  return opt.out_dir;
}

// The prefix test keeps rm -rf away from anything TempDir did not name, including the empty string
// that it returns when mkdtemp fails.
void RemoveDir(const std::string& dir) {
  if (dir.rfind("/tmp/simgwas_test_", 0) == 0) {
    const std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
}

// ---- recursions against direct sums -------------------------------------

TEST(SimModel, GeomSumMatchesDirectSum) {
  struct Case {
    double r;
    // The cases include no correlation (r = 0, where the sum is a itself), a single element, and a
    // slow decay: 0.997^299 is about 0.41, so even the two ends of that array still contribute to
    // each other.
    size_t n;
  } cases[] = {{0.0, 7}, {0.5, 1}, {0.9, 40}, {0.997, 300}, {0.3, 2}};
  for (const Case& c : cases) {
    std::vector<double> a(c.n), out(c.n);
    for (size_t k = 0; k < c.n; ++k) a[k] = std::sin(1.0 + 3.0 * k) + (k % 3 == 0);
    SimGeomSum(c.r, a.data(), c.n, out.data());
    for (size_t j = 0; j < c.n; ++j) {
      double want = 0.0;
      for (size_t k = 0; k < c.n; ++k) {
        // The indices are converted before subtracting because a size_t difference would wrap
        // around when k > j.
        want += std::pow(c.r, std::fabs(static_cast<double>(j) - static_cast<double>(k))) * a[k];
      }
      EXPECT_NEAR(out[j], want, 1e-9 * (1.0 + std::fabs(want))) << "r " << c.r << " j " << j;
    }
  }
}

TEST(SimModel, CholeskyReproducesMatrixAndRejectsIndefinite) {
  const std::vector<double> m = {4, 2, 0.4, 2, 5, 1, 0.4, 1, 3};
  std::vector<double> l;
  ASSERT_EQ(SimCholesky(m, 3, &l), 0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      // The sum runs over all three columns instead of stopping at min(i, j), so a nonzero entry
      // left above the diagonal of l would also show up as a mismatch.
      for (int k = 0; k < 3; ++k) s += l[i * 3 + k] * l[j * 3 + k];
      EXPECT_NEAR(s, m[i * 3 + j], 1e-12);
    }
  }
  EXPECT_EQ(SimCholesky({0, 0, 0, 1}, 2, &l), 0);  // a trait without h2
  // The second pivot would be 1 - 2 * 2 = -3, so no real factor exists, unlike the zero pivot
  // above, which must be accepted.
  EXPECT_EQ(SimCholesky({1, 2, 2, 1}, 2, &l), 1);
}

// Noise only (h2 = 0): across many blocks the statistics must have
// corr(z_i, z_j) = rho^|i-j| within a trait and Sigma's correlation across
// traits, with variances Sigma_tt.
TEST(SimModel, NoiseHasBlockAndCrossTraitCorrelation) {
  SimConfigStruct cfg;
  cfg.trait_ct = 2;
  cfg.h2 = {0.0, 0.0};
  cfg.n = {1000, 1000};
  cfg.confound = {0.0, 5e-4};
  cfg.overlap = 0.4;
  SimTraitsStruct tr;
  ASSERT_EQ(SimMakeTraits(cfg, 1.0, &tr), 0);
  SimChromStruct c;
  c.chrom = 1;
  const size_t blocks = 20000, len = 4;
  const double rho = 0.8;
  c.n = blocks * len;
  c.v.assign(c.n, 1.0);
  // One start more than there are blocks: block b covers variants [4b, 4b + 4), and the last entry
  // equals c.n.
  for (size_t b = 0; b <= blocks; ++b) c.block_start.push_back(static_cast<uint32_t>(b * len));
  c.block_rho.assign(blocks, rho);
  SimStatsStruct st;
  st.n.assign(c.n * 2, 1000.0);
  SimSimulateZ(cfg, tr, c, &st);
  // Values are stored by variant, then by trait: block 1, position 2, trait 1 is element (1 * 4 +
  // 2) * 2 + 1 = 13.
  auto z = [&](size_t b, size_t i, int t) { return st.z[(b * len + i) * 2 + t]; };
  // Correlates position i of trait s with position j of trait t, taking one pair from each block.
  // No means are subtracted because noise has expectation zero. With 20000 pairs the sampling
  // error is at most about 1 / sqrt(20000) = 0.007, which the tolerance of 0.02 leaves room for.
  auto corr = [&](size_t i, int s, size_t j, int t) {
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t b = 0; b < blocks; ++b) {
      sxy += z(b, i, s) * z(b, j, t);
      sxx += z(b, i, s) * z(b, i, s);
      syy += z(b, j, t) * z(b, j, t);
    }
    return sxy / std::sqrt(sxx * syy);
  };
  // The second trait's variance is 1 + N a = 1.5, while the first trait, without confounding, has
  // 1.
  const double s11 = 1.0 + 1000 * 5e-4;
  double var1 = 0.0;
  for (size_t b = 0; b < blocks; ++b) var1 += z(b, 2, 1) * z(b, 2, 1);
  EXPECT_NEAR(var1 / blocks, s11, 0.05);
  EXPECT_NEAR(corr(0, 0, 1, 0), rho, 0.02);
  EXPECT_NEAR(corr(0, 0, 3, 0), rho * rho * rho, 0.02);
  EXPECT_NEAR(corr(2, 0, 2, 1), 0.4, 0.02);
  // Across both traits and two positions the factors multiply: 0.4 * 0.8^2 = 0.256.
  EXPECT_NEAR(corr(0, 1, 2, 0), 0.4 * rho * rho, 0.02);
}

// ---- whole data sets ------------------------------------------------------

TEST(SimGenerate, SameSeedGivesIdenticalFilesAndCopiesMatch) {
  const SimConfigStruct cfg = SmallConfig();
  const std::string a = Generate(cfg, "a", 1), b = Generate(cfg, "b", 1);
  const std::vector<std::string> files = ListFiles(a);
  ASSERT_EQ(files, ListFiles(b));
  // Keeps the comparison below from passing on empty or nearly empty directories.
  ASSERT_GT(files.size(), 50u);
  for (const std::string& f : files) {
    if (f == "./celltypes.ldcts" || f == "./commands.sh") continue;  // name the directory
    EXPECT_EQ(ReadRaw(a + "/" + f), ReadRaw(b + "/" + f)) << f;
  }
  // The BGZF and zstd copies hold the same text as the gzip originals.
  for (const char* rel : {"sumstats/trait2.sumstats.gz", "raw/trait1.txt.gz",
                          "ld/ref.2.l2.ldscore.gz", "multi/trait3.txt.gz"}) {
    const std::string text = ReadGz(a + "/" + rel);
    ASSERT_GT(text.size(), 1000u) << rel;
    EXPECT_EQ(ReadGz(a + "/bgzf/" + rel), text) << rel;
    std::string z = rel;
    // Swaps the three characters of ".gz" for the longer suffix, so raw/trait1.txt.gz becomes
    // raw/trait1.txt.zst.
    z.replace(z.size() - 3, 3, ".zst");
    EXPECT_EQ(ReadZstd(a + "/zstd/" + z), text) << rel;
  }
  EXPECT_EQ(ReadRaw(a + "/ld/ref.1.l2.M_5_50"), ReadRaw(a + "/bgzf/ld/ref.1.l2.M_5_50"));
  SimConfigStruct other = cfg;
  other.seed = 2;
  const std::string c = Generate(other, "c", 0);
  EXPECT_NE(ReadGz(a + "/sumstats/trait1.sumstats.gz"), ReadGz(c + "/sumstats/trait1.sumstats.gz"));
  for (const std::string& d : {a, b, c}) RemoveDir(d);
}

// Adds up the one-number count files of chromosomes 1 to chroms. A missing file reads as empty
// text and so counts as 0, which makes a lower bound on the total worth asserting.
double SumCountFiles(const std::string& dir, uint32_t chroms, const char* suffix) {
  double m = 0.0;
  for (uint32_t c = 1; c <= chroms; ++c) {
    m += std::atof(ReadRaw(dir + "/ld/ref." + std::to_string(c) + suffix).c_str());
  }
  return m;
}

// With every variant equally heritable, E[chi2_j] = 1 + N a + N_j h2 l_j /
// M_5_50 (h2 counts the common variants). The mean over the .sumstats rows
// must match within 4 standard errors; the standard error comes from 40
// batches of consecutive rows, each spanning many independent LD blocks.
TEST(SimGenerate, MeanChiSquareAndLdScoresMatchTheModel) {
  SimConfigStruct cfg = SmallConfig();
  cfg.uniform = 1;
  cfg.variant_ct = 60000;
  cfg.chrom_ct = 3;
  cfg.block_max = 60;
  cfg.ld_max = 50.0;
  cfg.cell_type_ct = 0;
  cfg.n = {20000, 8000, 3000};
  // Confounding adds N a to the expected chi-square: 0 for the first trait, 8000 * 4e-5 = 0.32 for
  // the second and 3000 * 2e-4 = 0.6 for the third.
  cfg.confound = {0.0, 4e-5, 2e-4};
  const std::string dir = Generate(cfg, "chisq", 0);
  std::map<std::string, double> l2;
  double l2_min = 1e300, l2_max = 0.0;
  for (uint32_t c = 1; c <= cfg.chrom_ct; ++c) {
    const Rows ref = Table(ReadGz(dir + "/ld/ref." + std::to_string(c) + ".l2.ldscore.gz"));
    const Rows base = Table(ReadGz(dir + "/baseline/baseline." + std::to_string(c) + ".l2.ldscore.gz"));
    ASSERT_EQ(ref[0], (std::vector<std::string>{"CHR", "SNP", "BP", "CM", "MAF", "L2"}));
    ASSERT_EQ(ref.size(), base.size());
    for (size_t i = 1; i < ref.size(); ++i) {
      const double l = std::atof(ref[i][5].c_str());
      l2[ref[i][1]] = l;
      l2_min = std::min(l2_min, l);
      l2_max = std::max(l2_max, l);
      ASSERT_EQ(ref[i][1], base[i][1]);
      // Compared as text, so both files must print the score with the same digits.
      ASSERT_EQ(ref[i][5], base[i][3]);  // the all-ones base annotation
    }
  }
  // Every LD Score holds the variant itself; none can exceed the interior
  // value of the strongest block or the largest block.
  EXPECT_GE(l2_min, 1.0);
  EXPECT_LE(l2_max, cfg.ld_max + 1e-3);
  EXPECT_GT(l2_max, 20.0);
  const double m550 = SumCountFiles(dir, cfg.chrom_ct, ".l2.M_5_50");
  ASSERT_GT(m550, 10000.0);
  for (uint32_t t = 0; t < 3; ++t) {
    const Rows ss = Table(ReadGz(dir + "/sumstats/trait" + std::to_string(t + 1) + ".sumstats.gz"));
    ASSERT_EQ(ss[0], (std::vector<std::string>{"SNP", "A1", "A2", "Z", "N"}));
    const size_t rows = ss.size() - 1, batches = 40;
    std::vector<double> obs(batches, 0.0), cnt(batches, 0.0);
    double expect = 0.0;
    for (size_t i = 1; i <= rows; ++i) {
      const double z = std::atof(ss[i][3].c_str()), n = std::atof(ss[i][4].c_str());
      // Must come before the lookup below, since operator[] would quietly insert a score of 0 for
      // an unknown SNP.
      ASSERT_TRUE(l2.count(ss[i][0]));
      // With n = 20000, h2 = 0.5, an LD Score of 10 and m550 = 40000, a trait without confounding
      // expects 1 + 20000 * 0.5 * 10 / 40000 = 3.5.
      expect += 1.0 + cfg.n[t] * cfg.confound[t] + n * cfg.h2[t] * l2[ss[i][0]] / m550;
      // Integer division splits the rows into consecutive, nearly equal batches: of 1000 rows, the
      // first 25 go to batch 0 and the last to batch 39.
      const size_t b = (i - 1) * batches / rows;
      obs[b] += z * z;
      cnt[b] += 1.0;
    }
    expect /= static_cast<double>(rows);
    double mean = 0.0, var = 0.0;
    for (size_t b = 0; b < batches; ++b) mean += obs[b] / cnt[b] / batches;
    for (size_t b = 0; b < batches; ++b) var += std::pow(obs[b] / cnt[b] - mean, 2);
    // Neighbouring rows are correlated through LD, so a row-by-row standard error would be too
    // small. The spread of the batch means takes that correlation into account.
    const double se = std::sqrt(var / (batches - 1) / batches);
    EXPECT_GT(expect, 1.5) << "trait " << t + 1;  // the signal must be visible
    EXPECT_NEAR(mean, expect, 4.0 * se) << "trait " << t + 1 << " se " << se;
  }
  RemoveDir(dir);
}

// The raw files carry the rows that munging exists to clean, and their
// retained rows agree with the .sumstats and multi-trait files: same
// alleles, same effect sign, and Z = BETA / SE.
TEST(SimGenerate, RawFilesHoldMessyRowsAndAgreeWithCleanFiles) {
  SimConfigStruct cfg = SmallConfig();
  cfg.variant_ct = 40000;
  const std::string dir = Generate(cfg, "raw", 0);
  const Rows raw = Table(ReadGz(dir + "/raw/trait1.txt.gz"));
  ASSERT_EQ(raw[0], (std::vector<std::string>{"SNP", "CHR", "BP", "A1", "A2", "FRQ", "INFO",
                                              "BETA", "SE", "P", "N"}));
  std::map<std::string, size_t> first;
  size_t p_zero = 0, missing = 0, dup = 0, indel = 0, low_info = 0, rare = 0, ambiguous = 0;
  for (size_t i = 1; i < raw.size(); ++i) {
    const auto& r = raw[i];
    ASSERT_EQ(r.size(), 11u) << i;
    p_zero += r[9] == "0";
    for (const auto& f : r) missing += f == "NA" || f == ".";
    // emplace leaves an existing entry alone, so first keeps the earliest row of a repeated SNP,
    // and that is the row compared with the clean file below.
    dup += !first.emplace(r[0], i).second;
    indel += r[3].size() > 1 || r[4].size() > 1 || r[3] == "I";
    low_info += std::atof(r[6].c_str()) < 0.9;
    const double f = std::atof(r[5].c_str());
    // Folds the frequency to the minor allele: 0.995 gives 0.005 and counts as rare. A "." is
    // excluded explicitly because atof turns it into 0.
    rare += r[5] != "." && std::min(f, 1.0 - f) <= 0.01;
    // These pairs are their own complements, so the alleles alone cannot tell which strand was
    // reported.
    ambiguous += (r[3] + r[4] == "AT" || r[3] + r[4] == "TA" || r[3] + r[4] == "CG" ||
                  r[3] + r[4] == "GC");
  }
  for (size_t count : {p_zero, missing, dup, indel, low_info, rare, ambiguous}) EXPECT_GT(count, 0u);
  const Rows ss = Table(ReadGz(dir + "/sumstats/trait1.sumstats.gz"));
  const Rows multi = Table(ReadGz(dir + "/multi/trait1.txt.gz"));
  std::map<std::string, const std::vector<std::string>*> ss_by_id;
  size_t compared = 0;
  for (size_t i = 1; i < ss.size(); ++i) {
    ss_by_id[ss[i][0]] = &ss[i];
    // at() throws if a clean SNP has no raw row, which fails the test.
    const auto& r = raw[first.at(ss[i][0])];
    EXPECT_EQ(r[3] + r[4], ss[i][1] + ss[i][2]) << ss[i][0];
    const double z = std::atof(ss[i][3].c_str());
    // Rows without an effect are skipped, as are those with Z near zero, where rounding in the
    // printed values could hide the sign.
    if (r[7] != "NA" && std::fabs(z) > 0.01) {
      EXPECT_EQ(std::atof(r[7].c_str()) > 0, z > 0) << ss[i][0];
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000u);
  for (size_t i = 1; i < multi.size(); ++i) {
    auto it = ss_by_id.find(multi[i][0]);
    // The multi-trait file may hold SNPs that the clean file lacks; these are passed over.
    if (it == ss_by_id.end()) continue;
    const double z = std::atof(multi[i][3].c_str()) / std::atof(multi[i][4].c_str());
    EXPECT_NEAR(z, std::atof((*it->second)[3].c_str()), 2e-3) << multi[i][0];
  }
  RemoveDir(dir);
}

}  // namespace
}  // namespace varnel2

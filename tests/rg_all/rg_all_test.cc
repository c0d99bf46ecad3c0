// The many-trait runs against their one-trait truths, run through the built
// program:
// - --rg-all: every pair's .rg row and log section equal those of a
//   one-pair --rg of the same two files (with the same per-trait options),
//   over crafted traits that exercise flipped and mixed alleles, an
//   out-of-bounds heritability, a nonpositive jackknife block, |rg| > 1.2
//   and a pair without shared variants; the matrices agree with the .rg
//   rows; tiles merged equal the whole run byte for byte.
// - --h2-list: each trait's .h2 and .results equal its own --h2 run, single
//   and partitioned with the overlap correction.
// - The failures: an unreadable trait fails before any pair, as do a bad
//   tile and clashing names; a merge missing a pair fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace {

std::string ReadWhole(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

void WriteWhole(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs(text.c_str(), f);
  fclose(f);
}

struct Result {
  int status;
  std::string err;
};

Result RunTessar(const std::string& dir, const std::string& args) {
  const std::string cmd = "mkdir -p '" + dir + "' && cd '" + dir + "' && '" VARNEL_BINARY_DIR
                          "/tessar/tessar' " + args + " >stdout.txt 2>stderr.txt";
  const int raw = system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = ReadWhole(dir + "/stderr.txt");
  return r;
}

std::string CaseDir(const char* name) {
  static std::string base;
  if (base.empty()) {
    std::string templ = ::testing::TempDir() + "tessar_rg_all_XXXXXX";
    if (!mkdtemp(&templ[0])) abort();
    base = templ;
    varnel2::RemoveTreeAtExit(base);
  }
  return base + "/" + name;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a one-pair --rg log from its pair heading to its summary.
std::string OnePairSection(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  std::string out;
  bool in = false;
  for (const std::string& l : lines) {
    if (l.rfind("Summary of Genetic Correlation", 0) == 0) break;
    if (in) out += l + "\n";
    if (l.rfind("Computing rg for phenotype 2/2", 0) == 0) in = true;
  }
  return out;
}

// The section of pair k (from 1) of an --rg-all log, up to the next pair or
// the end of the pairs.
std::string AllPairSection(const std::string& log, size_t k) {
  const std::vector<std::string> lines = Lines(log);
  const std::string head = "Computing rg for pair " + std::to_string(k) + "/";
  std::string out;
  bool in = false;
  for (const std::string& l : lines) {
    if (in && (l.rfind("Computing rg for pair ", 0) == 0 || l.rfind("Results written", 0) == 0)) {
      break;
    }
    if (in) out += l + "\n";
    if (l.rfind(head, 0) == 0) in = true;
  }
  return out;
}

const std::string kData = VARNEL_SOURCE_DIR "/tests/data/rg/";
const std::string kLd = "--ref-ld " + kData + "ld --w-ld " + kData + "w --M 20000";
const std::vector<std::string> kTraits = {"t1", "t2flip", "t2mix", "neg", "high", "weak", "allbad"};

std::string Path(const std::string& t) { return kData + t + ".sumstats.gz"; }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The list of a per-trait option for traits i and j of the list.
std::string PairList(const std::vector<std::string>& list, size_t i, size_t j) {
  return list[i] + "," + list[j];
}

struct OptionSetStruct {
  const char* name;
  std::string common;                 // options given to both runs alike
  std::vector<std::string> h2_int;    // per trait, empty for none
  std::vector<std::string> samp, pop;
};

void CheckPairsMatch(const OptionSetStruct& set) {
  const std::string dir = CaseDir(set.name);
  std::string list_opts = set.common;
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t k = 0; k < v.size(); ++k) s += (k ? "," : "") + v[k];
    return s;
  };
  if (!set.h2_int.empty()) list_opts += " --intercept-h2 " + join(set.h2_int);
  if (!set.samp.empty()) list_opts += " --samp-prev " + join(set.samp) + " --pop-prev " + join(set.pop);
  std::string paths;
  for (size_t k = 0; k < kTraits.size(); ++k) paths += (k ? "," : "") + Path(kTraits[k]);
  Result r = RunTessar(dir, "--rg-all --rg " + paths + " " + kLd + list_opts + " --out all");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> rows = Lines(ReadWhole(dir + "/all.rg"));
  const std::string log = ReadWhole(dir + "/all.log");
  const size_t n = kTraits.size();
  ASSERT_EQ(rows.size(), 1 + n * (n - 1) / 2);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      ++k;
      std::string opts = set.common;
      if (!set.h2_int.empty()) opts += " --intercept-h2 " + PairList(set.h2_int, i, j);
      if (!set.samp.empty()) {
        opts += " --samp-prev " + PairList(set.samp, i, j) + " --pop-prev " +
                PairList(set.pop, i, j);
      }
      const std::string one = "one" + std::to_string(k);
      r = RunTessar(dir, "--rg " + Path(kTraits[i]) + "," + Path(kTraits[j]) + " " + kLd +
                             opts + " --out " + one);
      SCOPED_TRACE(kTraits[i] + " with " + kTraits[j]);
      if (r.status != 0) {
        // A pair the one-pair run cannot estimate at all (nothing shared) is
        // an NA row of the many-trait run.
        EXPECT_NE(rows[k].find("\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan"), std::string::npos)
            << rows[k];
        EXPECT_NE(AllPairSection(log, k).find("rg is NA for this pair"), std::string::npos);
        continue;
      }
      const std::vector<std::string> one_rows = Lines(ReadWhole(dir + "/" + one + ".rg"));
      ASSERT_EQ(one_rows.size(), 2u);
      EXPECT_EQ(rows[k], one_rows[1]);
      // The per-pair files are named by the pair's traits, not by its place
      // in a --rg list; their lines and contents are the same.
      const std::string all_stem = "all." + kTraits[i] + "." + kTraits[j];
      const std::string one_stem = one + ".2";
      // When the pairs differ in the two-step decision (it follows the first
      // trait's intercept), each pair announces its own, which the one-pair
      // run announces before its pair.
      const std::string one_log = ReadWhole(dir + "/" + one + ".log");
      const std::string two_step =
          "Using two-step estimator with cutoff at 30.  It applies to whichever of\n"
          "the three regressions has a free intercept.\n";
      std::string section = AllPairSection(log, k);
      if (section.rfind(two_step, 0) == 0) {
        section = section.substr(two_step.size());
        EXPECT_NE(one_log.find(two_step), std::string::npos);
      }
      EXPECT_EQ(Replace(section, all_stem, "STEM"),
                Replace(OnePairSection(one_log), one_stem, "STEM"));
      for (const char* f : {".hsq1.cov", ".hsq2.cov", ".gencov.cov"}) {
        EXPECT_EQ(ReadWhole(dir + "/" + all_stem + f), ReadWhole(dir + "/" + one_stem + f)) << f;
      }
    }
  }
}

TEST(RgAll, EveryPairEqualsItsOnePairRun) {
  CheckPairsMatch({"pairs_default", "", {}, {}, {}});
}

TEST(RgAll, EveryPairEqualsItsOnePairRunWithOptions) {
  CheckPairsMatch({"pairs_options",
                   " --n-blocks 40 --chisq-max 12 --print-cov",
                   {"N", "1.05", "N", "N", "1", "N", "N"},
                   {"0.5", "N", "0.3", "N", "N", "N", "0.5"},
                   {"0.01", "N", "0.1", "N", "N", "N", "0.2"}});
}

// Traits whose Z has more than three decimals and whose N is not a float
// are held as doubles, and still give the one-pair numbers: Z with a fourth
// decimal, N varying by a tenth.
TEST(RgAll, TraitsHeldAsDoublesEqualTheOnePairRun) {
  const std::string dir = CaseDir("doubles");
  ASSERT_EQ(system(("mkdir -p '" + dir + "' && zcat " + Path("t2") +
                    " | awk 'NR == 1 { print; next } { $4 = $4 \"7\"; $5 = $5 + (NR % 3) / 10; "
                    "print }' > '" + dir + "/fine.sumstats'").c_str()),
            0);
  const std::string pair = Path("t1") + "," + dir + "/fine.sumstats";
  Result r = RunTessar(dir, "--rg-all --rg " + pair + " " + kLd + " --out all");
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunTessar(dir, "--rg " + pair + " " + kLd + " --out one");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> all = Lines(ReadWhole(dir + "/all.rg"));
  const std::vector<std::string> one = Lines(ReadWhole(dir + "/one.rg"));
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(all[1], one[1]);
  // 3,600 rows: 5 bytes each for t1, 17 for the doubles (0.0 MiB in all
  // were both held compactly).
  EXPECT_NE(ReadWhole(dir + "/all.log").find("2 traits held in 0.1 MiB"), std::string::npos);
}

// The matrices hold the .rg numbers, symmetric, with the per-trait values
// on the diagonal, and read as labelled tables.
TEST(RgAll, MatricesFollowTheRows) {
  const std::string dir = CaseDir("matrices");
  std::string list;
  for (const std::string& t : kTraits) list += Path(t) + "\t" + t + "_x\n";
  WriteWhole(dir + ".list", list);
  Result r = RunTessar(dir, "--rg-all --rg-list " + dir + ".list " + kLd + " --out m");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rg = Lines(ReadWhole(dir + "/m.rg.matrix"));
  const std::vector<std::string> gi = Lines(ReadWhole(dir + "/m.gcov_int.matrix"));
  const std::vector<std::string> traits = Lines(ReadWhole(dir + "/m.rg.traits"));
  const std::vector<std::string> rows = Lines(ReadWhole(dir + "/m.rg"));
  const size_t n = kTraits.size();
  ASSERT_EQ(rg.size(), n + 1);
  ASSERT_EQ(traits.size(), n + 1);
  EXPECT_EQ(traits[0], "trait\tfile\th2\th2_se\tintercept\tintercept_se");
  auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    return f;
  };
  std::vector<std::vector<std::string>> cells, gcells;
  for (const std::string& l : rg) cells.push_back(fields(l));
  for (const std::string& l : gi) gcells.push_back(fields(l));
  EXPECT_EQ(cells[0][0], "trait");
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(cells[0][i + 1], kTraits[i] + "_x");
    EXPECT_EQ(cells[i + 1][0], kTraits[i] + "_x");
    EXPECT_EQ(cells[i + 1][i + 1], "1");
    EXPECT_EQ(gcells[i + 1][i + 1], fields(traits[i + 1])[4]);  // own intercept
    for (size_t j = i + 1; j < n; ++j) {
      const std::vector<std::string> row = fields(rows[++k]);
      const std::string want = row[2] == "-nan" ? "NA" : row[2];
      EXPECT_EQ(cells[i + 1][j + 1], want) << i << " " << j;
      EXPECT_EQ(cells[j + 1][i + 1], want);
      EXPECT_EQ(gcells[i + 1][j + 1], row[14] == "-nan" ? "NA" : row[14]);
    }
  }
}

TEST(RgAll, MergedTilesEqualTheWholeRun) {
  const std::string dir = CaseDir("tiles");
  std::string paths;
  for (size_t k = 0; k < kTraits.size(); ++k) paths += (k ? "," : "") + Path(kTraits[k]);
  const std::string base = "--rg " + paths + " " + kLd;
  Result r = RunTessar(dir, "--rg-all " + base + " --out whole");
  ASSERT_EQ(r.status, 0) << r.err;
  // Three tiles that cover every pair, two of them overlapping.
  const char* tiles[] = {"1-3,1-7", "4-7,4-7", "2-5,5-6"};
  std::string merge;
  for (int t = 0; t < 3; ++t) {
    r = RunTessar(dir, "--rg-tile " + std::string(tiles[t]) + " " + base + " --out tile" +
                           std::to_string(t));
    ASSERT_EQ(r.status, 0) << r.err;
    merge += (t ? "," : "") + std::string("tile") + std::to_string(t);
  }
  r = RunTessar(dir, "--rg-merge " + merge + " --out merged");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {".rg", ".rg.matrix", ".rg_se.matrix", ".rg_p.matrix",
                        ".gcov_int.matrix", ".rg.traits"}) {
    EXPECT_EQ(ReadWhole(dir + "/merged" + f), ReadWhole(dir + "/whole" + f)) << f;
  }
  // Without the second tile some pairs are missing.
  r = RunTessar(dir, "--rg-merge tile0,tile2 --out partial");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: No tile holds pair 4-7; --rg-merge needs every pair.\n");
  EXPECT_EQ(ReadWhole(dir + "/partial.rg"), "<missing>");
}

TEST(RgAll, FailuresBeforeAnyPair) {
  const std::string dir = CaseDir("failures");
  const std::string two = Path("t1") + "," + Path("t2");
  struct Case {
    const char* name;
    std::string args;
    std::string err;
  } cases[] = {
      {"unreadable", "--rg-all --rg " + two + "," + kData + "nonesuch.sumstats.gz " + kLd,
       "Error: Failed to open " + kData + "nonesuch.sumstats.gz.\n"},
      {"no_alleles", "--rg-all --rg " + two + "," + Path("noa2") + " " + kLd,
       "Error: " + Path("noa2") +
           " must have A1 and A2 columns for genetic-correlation\nestimation.\n"},
      {"bad_tile", "--rg-tile 1-3,2-2 --rg " + two + " " + kLd,
       "Error: Invalid --rg-tile value '1-3,2-2'; it takes <i0>-<i1>,<j0>-<j1>, trait\n"
       "numbers from 1 to 2 with i0 <= i1 and j0 <= j1.\n"},
      {"same_name", "--rg-all --rg " + two + "," + Path("t1") + " " + kLd,
       "Error: Traits 1 and 3 of --rg would both be named 't1'; name them in\n"
       "a list file's second column.\n"},
      {"one_trait", "--rg-all --rg " + Path("t1") + " " + kLd,
       "Error: --rg-all needs at least two summary statistic files.\n"},
      {"gencov", "--rg-all --rg " + two + " --intercept-gencov 0.1 " + kLd,
       "Error: --intercept-gencov fixes the intercept of the pairs of the first\n"
       "trait of --rg; it cannot be combined with --rg-all.\n"},
      {"no_traits", "--rg-all --h2 " + Path("t1") + " " + kLd,
       "Error: --rg-all and --rg-tile need the traits, from --rg or --rg-list.\n"},
      {"merge_not_tile", "--rg-merge " + Path("t1") + " --out o",
       "Error: Failed to open " + Path("t1") + ".rg.tile.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = RunTessar(dir + "/" + c.name, c.args + " --out o");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadWhole(dir + "/" + c.name + "/o.rg"), "<missing>");
  }
}

// --h2-list writes, per trait, what --h2 of that trait writes.
void CheckH2List(const char* name, const std::string& ld, const std::string& opts,
                 const std::vector<std::string>& files, const std::vector<std::string>& outs) {
  const std::string dir = CaseDir(name);
  std::string list;
  for (size_t k = 0; k < files.size(); ++k) list += files[k] + " tr" + std::to_string(k) + "\n";
  WriteWhole(dir + ".list", list);
  Result r = RunTessar(dir, "--h2-list " + dir + ".list " + ld + opts + " --out many");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> table = Lines(ReadWhole(dir + "/many.h2.tsv"));
  ASSERT_EQ(table.size(), files.size() + 1);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    const std::string one = "one" + std::to_string(k);
    r = RunTessar(dir, "--h2 " + files[k] + " " + ld + opts + " --out " + one);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& suffix : outs) {
      EXPECT_EQ(ReadWhole(dir + "/many.tr" + std::to_string(k) + suffix),
                ReadWhole(dir + "/" + one + suffix))
          << suffix;
    }
    const std::vector<std::string> h2 = Lines(ReadWhole(dir + "/" + one + ".h2"));
    ASSERT_EQ(h2.size(), 2u);
    EXPECT_EQ(table[k + 1].substr(0, table[k + 1].find('\t')), "tr" + std::to_string(k));
    // The h2 field of the table is the .h2 file's first field.
    const std::string rest = table[k + 1].substr(table[k + 1].find('\t') + 1);
    EXPECT_EQ(rest.substr(rest.find('\t') + 1, h2[1].find('\t')), h2[1].substr(0, h2[1].find('\t')));
  }
}

TEST(H2List, EachTraitEqualsItsOwnH2Run) {
  std::vector<std::string> files;
  for (const char* t : {"t1", "neg", "weak", "noa2"}) files.push_back(Path(t));
  CheckH2List("h2_single", kLd, " --print-delete-vals", files, {".h2", ".delete"});
}

TEST(H2List, PartitionedWithOverlapEqualsItsOwnH2Run) {
  const std::string ex = VARNEL_SOURCE_DIR "/examples/simdata/";
  std::vector<std::string> files;
  for (const char* t : {"trait1", "trait2", "trait3"}) files.push_back(ex + "sumstats/" + t + ".sumstats.gz");
  CheckH2List("h2_partitioned",
              "--ref-ld-chr " + ex + "baseline/baseline. --w-ld-chr " + ex + "ld/weights.",
              " --overlap-annot --frqfile-chr " + ex + "frq/ref.", files,
              {".h2", ".results"});
}

}  // namespace

// --munge on small raw files: column recognition, each filter and its
// count line, the sample-size rules, every error message, --merge-alleles
// allele matching, damaged inputs and failed writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/fields.h"
#include "tessar/common/kept_median.h"
#include "tessar/common/options.h"
#include "tessar/munge/munge_columns.h"
#include "tessar/munge/munge_rows.h"
#include "tessar/munge/munge_write.h"
#include "tessar/regress/hsq.h"
#include "tessar/runs/runs.h"
#include "tests/ldscore/test_util.h"
#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

std::string ReadText(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<no file>";
  std::string s = SlurpFile(f);
  fclose(f);
  return s;
}

void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

struct MungeRun {
  int status;
  std::string log;
  std::string err;
  std::string sumstats;
};

using SetOpts = std::function<void(MungeOptsStruct*)>;

// Munges raw (written to D/raw.txt; list, when given, to D/list.txt) with the
// options set by set, to D/out.sumstats. The scratch directory reads "D" in
// the outputs.
MungeRun Munge(const std::string& raw, const SetOpts& set = nullptr,
               const std::string& list = "") {
  const std::string dir = MakeScratchDir();
  const std::string raw_path = dir + "/raw.txt", list_path = dir + "/list.txt";
  WriteFile(raw_path, raw);
  MungeOptsStruct opts;
  opts.sumstats_path = raw_path.c_str();
  if (!list.empty()) {
    WriteFile(list_path, list);
    opts.merge_alleles_path = list_path.c_str();
  }
  if (set) set(&opts);
  const std::string out = dir + "/out";
  Captured c = CaptureOutput([&] { return TessarMungeSumstats(&opts, out.c_str()); });
  MungeRun r{c.status, c.out, c.err, ReadText(out + ".sumstats")};
  for (std::string* s : {&r.log, &r.err}) ReplaceAll(s, dir, "D");
  unlink(raw_path.c_str());
  unlink(list_path.c_str());
  unlink((out + ".sumstats").c_str());
  rmdir(dir.c_str());
  return r;
}

// The alias table as the documentation of --munge lists it, by role.
TEST(MungeColumns, AliasTableHoldsEveryListedName) {
  const struct {
    MungeField field;
    std::vector<std::string> names;
  } listed[] = {
      {kMungeSnp, {"SNP", "MARKERNAME", "SNPID", "RS", "RSID", "RS_NUMBER", "RS_NUMBERS"}},
      {kMungeNStudy, {"NSTUDY", "N_STUDY", "NSTUDIES", "N_STUDIES"}},
      {kMungeP, {"P", "PVALUE", "P_VALUE", "PVAL", "P_VAL", "GC_PVALUE"}},
      {kMungeA1, {"A1", "ALLELE1", "ALLELE_1", "EFFECT_ALLELE", "REFERENCE_ALLELE",
                  "INC_ALLELE", "EA"}},
      {kMungeA2, {"A2", "ALLELE2", "ALLELE_2", "OTHER_ALLELE", "NON_EFFECT_ALLELE",
                  "DEC_ALLELE", "NEA"}},
      {kMungeN, {"N", "WEIGHT"}},
      {kMungeNCas, {"NCASE", "CASES_N", "N_CASE", "N_CASES", "N_CAS"}},
      {kMungeNCon, {"N_CONTROLS", "N_CON", "NCONTROL", "CONTROLS_N", "N_CONTROL"}},
      {kMungeZ, {"ZSCORE", "Z_SCORE", "GC_ZSCORE", "Z"}},
      {kMungeOr, {"OR"}},
      {kMungeBeta, {"B", "BETA", "EFFECTS", "EFFECT"}},
      {kMungeLogOdds, {"LOG_ODDS"}},
      {kMungeInfo, {"INFO"}},
      {kMungeFrq, {"EAF", "FRQ", "MAF", "FRQ_U", "F_U", "EFFECT_ALLELE_FREQUENCY"}},
      {kMungeOr, {"ODDS_RATIO"}},
      {kMungeNegLog10P, {"NEG_LOG_10_P_VALUE"}},
      {kMungeVariantId, {"VARIANT_ID"}},
  };
  size_t listed_ct = 0;
  for (const auto& l : listed) {
    for (const std::string& name : l.names) {
      ++listed_ct;
      size_t hits = 0;
      for (const MungeAliasStruct* a = kMungeAliases; a->name; ++a) {
        if (name == a->name) {
          ++hits;
          EXPECT_EQ(a->field, l.field) << name;
        }
      }
      EXPECT_EQ(hits, 1u) << name;
    }
  }
  EXPECT_EQ(listed_ct, 63u);
  EXPECT_EQ(kMungeAliases[63].name, nullptr);
}

// Header names are cleaned before the lookup; the report lists the columns
// in use with their roles.
TEST(MungeColumns, CleanedHeaderNamesAndReport) {
  const MungeRun r = Munge(
      "chr\tsnp\ta1\ta2\tp-value\tbeta\tn\n"
      "1\trs1\tA\tG\t0.5\t0.01\t1000\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.log.substr(0, r.log.find("Read 1 ")),
            "Interpreting D/raw.txt columns as follows:\n"
            "  SNP:\tvariant ID\n"
            "  A1:\tA1 (the allele the signed statistic refers to)\n"
            "  A2:\tA2\n"
            "  P_VALUE:\tp-value\n"
            "  BETA:\tsigned summary statistic\n"
            "  N:\tsample size\n"
            "  (BETA is signed, with 0 meaning no effect.)\n");
  EXPECT_EQ(r.sumstats, "SNP\tA1\tA2\tZ\tN\nrs1\tA\tG\t0.674\t1000\n");
}

// One file with a row for each filter, a repeated ID and a low sample size;
// the whole log and output are checked.
TEST(MungeRows, EachFilterAndItsCountLine) {
  const std::string raw =
      "#SNP A1 A2 P BETA N INFO FRQ\n"
      "rs1 a g 0.5 0.1 1000 0.95 0.3\n"        // kept, alleles upper-cased
      "rs2 A T 0.5 0.1 1000 0.95 0.3\n"        // strand-ambiguous
      "rs3 A G 0 0.1 1000 0.95 0.3\n"          // p out of bounds
      "rs4 A G 1 0.1 1000 0.95 0.3\n"          // p = 1 kept
      "rs5 A G NA 0.1 1000 0.95 0.3\n"         // missing
      "rs6 A G 0.5 0.1 1000 0.85 0.3\n"        // low INFO
      "rs7 C A 0.5 0.1 1000 0.9 0.3\n"         // INFO exactly 0.9 kept
      "rs8 A G 0.5 0.1 1000 0.95 0.01\n"       // MAF exactly 0.01 removed
      "rs9 A G 0.5 0.1 1000 0.95 1.5\n"        // frequency outside [0, 1]
      "rs10 AT G 0.5 0.1 1000 0.95 0.3\n"      // two-letter allele: missing
      "rs11 A G 0.5 0.1 1000 2.5 0.3\n"        // INFO outside [0, 2], kept
      "rs12 A G 0.5 0.1\n"                     // short row: missing
      "rs1 A G 0.01 0.1 1000 0.95 0.3\n"       // repeated ID
      "rs13 A G 1e-5 -0.3 1000 . 0.3\n"        // INFO missing adds nothing
      "rs14 A G 0.05 -0.3 600 0.95 0.3\n"      // N below 90th percentile / 1.5
      "rs15 c a 0.05 -0.3 1000 0.95 0.98\n"    // kept, negative
      "rs16 A G x 0.1 1000 0.95 0.3\n"         // p not a number: missing
      "\n"
      "rs17 A G 0.5 0.1 1000 0.95 0.3\n";      // after the first empty line
  const MungeRun r = Munge(raw);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.log.substr(r.log.find("Read ")),
            "Read 17 variants from D/raw.txt.\n"
            "Removed 4 variants with missing values.\n"
            "WARNING: 1 variants had INFO outside [0, 2].  The INFO column may be\n"
            "mislabeled.\n"
            "Removed 2 variants with INFO < 0.9.\n"
            "WARNING: 1 variants had a frequency outside [0, 1].  The frequency\n"
            "column may be mislabeled.\n"
            "Removed 2 variants with MAF <= 0.01.\n"
            "WARNING: 1 variants had p outside (0, 1].  The p-value column may be\n"
            "mislabeled.\n"
            "Removed 1 variants with out-of-bounds p-values.\n"
            "Removed 1 variants that were not SNPs or were strand-ambiguous.\n"
            "Removed 1 variants with duplicated IDs (6 remain).\n"
            "Removed 1 variants with N < 666.667 (5 remain).\n"
            "Median BETA was 0.1, which seems sensible.\n"
            "Wrote summary statistics for 5 variants (5 with a nonmissing Z)\n"
            "to D/out.sumstats .\n"
            "\nMetadata:\n"
            "Mean chi^2 = 1.041\n"
            "Lambda GC = 1.000\n"
            "Max chi^2 = 3.841\n"
            "0 genome-wide significant variants (some may have been filtered out).\n");
  EXPECT_EQ(r.sumstats,
            "SNP\tA1\tA2\tZ\tN\n"
            "rs1\tA\tG\t0.674\t1000\n"
            "rs4\tA\tG\t0.000\t1000\n"
            "rs7\tC\tA\t0.674\t1000\n"
            "rs11\tA\tG\t0.674\t1000\n"
            "rs15\tC\tA\t-1.960\t1000\n");
}

// De-duplication keeps the first row of each ID, against a set of strings:
// 200,000 rows drawn from 120,000 IDs of 1 to 20 bytes (prefixes of each
// other among them), so that every part of the table sees repeats; the same
// with one thread and two, and with a --merge-alleles list, where rows are
// told apart by their place in the list as they are stored.
TEST(MungeRows, DedupKeepsTheFirstRowOfEachId) {
  std::mt19937_64 rng(5);
  std::vector<std::string> pool(120000);
  for (size_t i = 0; i < pool.size(); ++i) {
    pool[i] = "rs" + std::to_string(rng());
    pool[i].resize(1 + rng() % 20, 'x');
  }
  // Truncation makes some IDs equal: each draw is the first pool entry with
  // its ID, which serves as its place in the list.
  std::map<std::string, uint32_t> first_of;
  for (size_t i = 0; i < pool.size(); ++i) first_of.emplace(pool[i], static_cast<uint32_t>(i));
  std::vector<uint32_t> drawn(200000);
  for (uint32_t& d : drawn) d = first_of[pool[rng() % pool.size()]];
  std::vector<uint8_t> want;
  std::set<uint32_t> seen;
  for (uint32_t d : drawn) want.push_back(seen.insert(d).second);
  const uint64_t dups = drawn.size() - seen.size();
  for (const size_t list_ct : {size_t{0}, pool.size()}) {
    for (const uint32_t threads : {1u, 2u}) {
      g_tessar_munge_threads = threads;
      MungeRowsStruct rows;
      TessarMungePrepareIds(list_ct, &rows);
      for (uint32_t d : drawn) {
        const std::string& id = pool[d];
        TessarMungeStoreId(id.data(), static_cast<uint32_t>(id.size()), list_ct, d, &rows);
      }
      EXPECT_EQ(TessarMungeDedup(&rows), dups);
      EXPECT_EQ(rows.kept_ct, seen.size());
      EXPECT_EQ(std::vector<uint8_t>(rows.keep.begin(), rows.keep.end()), want)
          << list_ct << " " << threads;
      ASSERT_EQ(MungeRowCount(rows), drawn.size());
      const uint64_t start = MungeIdStart(rows, 7);
      EXPECT_EQ(std::string(rows.id_bytes.data() + start, rows.id_end[7] - start),
                pool[drawn[7]]);
    }
  }
  g_tessar_munge_threads = 2;
}

// The median and other ranks of the kept rows, by buckets, against the
// kept values sorted: signed values spread over many scales, values piled
// in one bucket, odd and even counts, rows cleared here and there; NaN and
// -0 leave it to the caller.
TEST(MungeRows, KeptMedianEqualsTheSortedMiddle) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 60; ++round) {
    const size_t n = 1 + rng() % (round < 30 ? 50 : 20000);
    std::vector<double> v(n);
    std::vector<uint8_t> keep(n);
    std::vector<double> kept;
    for (size_t r = 0; r < n; ++r) {
      const double u = static_cast<double>(rng() % 2000001) - 1000000;
      v[r] = round % 3 == 0 ? u * 1e-9                      // a narrow range
           : round % 3 == 1 ? std::ldexp(u, -static_cast<int>(rng() % 60))
                            : static_cast<double>(rng() % 5);  // heavy ties
      keep[r] = rng() % 8 != 0 || r == 0;
      if (keep[r]) kept.push_back(v[r]);
    }
    double median = -1;
    auto value = [&v](size_t r) { return v[r]; };
    auto kept_row = [&keep](size_t r) { return keep[r] != 0; };
    ASSERT_TRUE(TessarKeptMedian(value, kept_row, n, &median));
    // The middle of the sorted kept values, independently of any selection.
    std::sort(kept.begin(), kept.end());
    const size_t mid = kept.size() / 2;
    const double want =
        kept.size() & 1 ? kept[mid] : (kept[mid - 1] + kept[mid]) / 2;
    ASSERT_EQ(std::memcmp(&median, &want, sizeof(double)), 0) << round << " " << median;
    // Ranks k and k + 1: the first, the 90th percentile's, the last.
    for (const int rule : {0, 1, 2}) {
      auto rank = [rule](size_t ct) {
        return rule == 0 ? 0 : rule == 1 ? static_cast<size_t>((ct - 1) * 0.9) : ct - 1;
      };
      const size_t k = rank(kept.size());
      double lo = -1, hi = -1;
      ASSERT_TRUE(TessarKeptRanks(value, kept_row, n, rank, &lo, &hi));
      ASSERT_EQ(lo, kept[k]) << round << " " << rule;
      if (k + 1 < kept.size()) {
        ASSERT_EQ(hi, kept[k + 1]) << round << " " << rule;
      }
    }
  }
  std::vector<double> v = {1, -0.0, 2};
  std::vector<uint8_t> keep = {1, 1, 1};
  double median;
  auto value = [&v](size_t r) { return v[r]; };
  auto kept_row = [&keep](size_t r) { return keep[r] != 0; };
  EXPECT_FALSE(TessarKeptMedian(value, kept_row, v.size(), &median));
  v[1] = std::nan("");
  EXPECT_FALSE(TessarKeptMedian(value, kept_row, v.size(), &median));
  keep = {0, 0, 0};
  EXPECT_FALSE(TessarKeptMedian(value, kept_row, v.size(), &median));
}

// Z from p and the sign of the statistic against its null: printf of the
// normal quantile, negated when the statistic is below the null.
TEST(MungeRows, ZFromPAndSign) {
  const MungeRun r = Munge(
      "SNP A1 A2 P OR N\n"
      "rs1 A C 1e-10 1.5 100\nrs2 A C 1e-10 0.5 100\nrs3 A C 0.3 1 100\n"
      "rs4 A C 0.999 1.02 100\nrs5 A C 0.999 1.02 100\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.sumstats,
            "SNP\tA1\tA2\tZ\tN\n"
            "rs1\tA\tC\t6.467\t100\nrs2\tA\tC\t-6.467\t100\nrs3\tA\tC\t1.036\t100\n"
            "rs4\tA\tC\t0.001\t100\nrs5\tA\tC\t0.001\t100\n");
  EXPECT_NE(r.log.find("Median OR was 1.02, which seems sensible.\n"), std::string::npos);
}

// Two INFO columns are averaged; a missing one counts as 0.
TEST(MungeRows, InfoColumnsAreAveraged) {
  const MungeRun r = Munge(
      "SNP A1 A2 P Z N INFO1 INFO2\n"
      "rs1 A C 0.5 0.1 100 1 NA\nrs2 A C 0.5 0.1 100 1 0.8\n",
      [](MungeOptsStruct* o) { o->info_list = "info1,INFO2"; });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.log.find("Removed 1 variants with INFO < 0.9.\n"), std::string::npos);
  EXPECT_EQ(r.sumstats, "SNP\tA1\tA2\tZ\tN\nrs2\tA\tC\t0.674\t100\n");
}

// --a1-inc: every Z positive, the unrelated and signed columns unreported.
TEST(MungeColumns, A1IncWritesPositiveZ) {
  const MungeRun r = Munge(
      "ID A1 A2 P N CHR BETA\n"
      "rs1 A C 0.5 100 1 -3\nrs2 A C 0.05 100 1 -2\n",
      [](MungeOptsStruct* o) { o->a1_inc = 1; o->snp_col = "id"; });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.log.find("CHR"), std::string::npos);
  EXPECT_EQ(r.log.find("BETA"), std::string::npos);
  EXPECT_EQ(r.log.find("Median"), std::string::npos);
  EXPECT_EQ(r.sumstats, "SNP\tA1\tA2\tZ\tN\nrs1\tA\tC\t0.674\t100\nrs2\tA\tC\t1.960\t100\n");
}

// Sample-size rules: the N format, --N, case and control counts, studies,
// --daner and the options.
TEST(MungeSampleSize, RulesAndFormats) {
  const std::string with_n = "SNP A1 A2 P Z N\nrs1 A C 0.5 0.1 1000\nrs2 A C 0.5 0.1 999.5\n";
  const std::string no_n = "SNP A1 A2 P Z\nrs1 A C 0.5 0.1\n";
  const struct {
    const char* name;
    std::string raw;
    SetOpts set;
    std::string log_part;
    std::string out_rows;
  } cases[] = {
      {"whole N from the file", "SNP A1 A2 P Z N\nrs1 A C 0.5 0.1 1000\n", nullptr,
       "Removed 0 variants with N < 666.667 (1 remain).\n", "rs1\tA\tC\t0.674\t1000\n"},
      {"fractional N", with_n, nullptr, "(2 remain)",
       "rs1\tA\tC\t0.674\t1000.000\nrs2\tA\tC\t0.674\t999.500\n"},
      {"--N over the file", with_n, [](MungeOptsStruct* o) { o->n_override = 5e4; },
       "Using N = 50000 (overriding the file's sample size column).\n",
       "rs1\tA\tC\t0.674\t50000.000\nrs2\tA\tC\t0.674\t50000.000\n"},
      {"--N without a column", no_n, [](MungeOptsStruct* o) { o->n_override = 5e4; },
       "Using N = 50000.\n", "rs1\tA\tC\t0.674\t50000.000\n"},
      {"--N-cas and --N-con", no_n,
       [](MungeOptsStruct* o) { o->n_cas_override = 100; o->n_con_override = 300; },
       "Using N_cas = 100, N_con = 300.\n", "rs1\tA\tC\t0.674\t400.000\n"},
      {"--n-min", with_n, [](MungeOptsStruct* o) { o->n_min = 999.75; o->n_min_given = 1; },
       "Removed 1 variants with N < 999.75 (1 remain).\n", "rs1\tA\tC\t0.674\t1000\n"},
      // Case shares 0.25 and 0.375 at the largest total (400), mean 0.3125:
      // N = cases / 0.3125; the 90th percentile of 128, 320, 480 is 448.
      {"case and control counts",
       "SNP A1 A2 P Z NCASE NCONTROL\nrs1 A C 0.5 0.1 100 300\nrs2 A C 0.5 0.1 150 250\n"
       "rs3 A C 0.5 0.1 40 60\n",
       nullptr, "Removed 1 variants with N < 298.667 (2 remain).\n",
       "rs1\tA\tC\t0.674\t320\nrs2\tA\tC\t0.674\t480\n"},
      {"number of studies",
       "SNP A1 A2 P Z NSTUDY\nrs1 A C 0.5 0.1 3\nrs2 A C 0.5 0.1 2\n",
       [](MungeOptsStruct* o) { o->n_override = 10; },
       "Removed 1 variants genotyped in fewer than 3 studies (1\nremain).\nUsing N = 10.\n",
       "rs1\tA\tC\t0.674\t10.000\n"},
      {"--daner",
       "SNP A1 A2 P OR FRQ_A_1000 FRQ_U_3000 N\nrs1 A C 0.5 1.05 0.3 0.4 7\n",
       [](MungeOptsStruct* o) { o->daner = 1; },
       "Inferred N_cas = 1000, N_con = 3000 from the FRQ_[A/U] column names.\n",
       "rs1\tA\tC\t0.674\t4000.000\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const MungeRun r = Munge(tc.raw, tc.set);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.log.find(tc.log_part), std::string::npos) << r.log;
    EXPECT_EQ(r.sumstats, "SNP\tA1\tA2\tZ\tN\n" + tc.out_rows);
  }
}

// --keep-maf writes the frequency as read; --no-alleles drops A1 and A2.
TEST(MungeOutput, KeepMafAndNoAlleles) {
  const std::string raw = "SNP A1 A2 P Z N FRQ\nrs1 A C 0.5 0.1 10 0.9876\n";
  MungeRun r = Munge(raw, [](MungeOptsStruct* o) { o->keep_maf = 1; });
  EXPECT_EQ(r.sumstats, "SNP\tA1\tA2\tZ\tN\tFRQ\nrs1\tA\tC\t0.674\t10\t0.988\n");
  r = Munge("SNP P Z N\nrs1 0.5 0.1 10\nrs1 0.5 0.1 10\n",
            [](MungeOptsStruct* o) { o->no_alleles = 1; });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.log.find("not SNPs"), std::string::npos);
  EXPECT_EQ(r.sumstats, "SNP\tZ\tN\nrs1\t0.674\t10\n");
}

// A file of many chunks of lines (120,000 rows, repeated IDs, varied N) is
// written the same on one thread and on two, with and without a
// --merge-alleles list, and its lines are the first rows of the IDs in
// file order.
TEST(MungeOutput, OneThreadAndTwoWriteTheSameFile) {
  std::mt19937_64 rng(3);
  const char* pairs[] = {"A C", "A G", "C A", "G T", "T G", "C T"};
  std::string raw = "SNP A1 A2 P BETA N FRQ\n", list = "SNP A1 A2\n";
  std::vector<std::string> want_ids;
  std::set<std::string> seen;
  for (int i = 0; i < 120000; ++i) {
    const std::string id = "rs" + std::to_string(i % 7 == 6 ? rng() % i : i);
    raw += id + " " + pairs[rng() % 6] + " " + std::to_string((rng() % 999 + 1) / 1000.0) +
           " " + std::to_string((static_cast<int>(rng() % 2001) - 1000) / 1e4) + " " +
           std::to_string(90000 + rng() % 3 * 5000) + " 0.3\n";
    if (seen.insert(id).second) want_ids.push_back(id);
    if (i % 3) list += id + " A C\n";
  }
  for (const bool with_list : {false, true}) {
    MungeRun runs[2];
    for (uint32_t threads = 1; threads <= 2; ++threads) {
      g_tessar_munge_threads = threads;
      runs[threads - 1] = Munge(raw, [](MungeOptsStruct* o) { o->keep_maf = 1; },
                                with_list ? list : "");
    }
    g_tessar_munge_threads = 2;
    ASSERT_EQ(runs[0].status, 0) << runs[0].err;
    EXPECT_EQ(runs[0].log, runs[1].log);
    // Compared as one flag: a diff of two files this size would take gtest
    // too long.
    const std::string& a = runs[0].sumstats;
    const std::string& b = runs[1].sumstats;
    EXPECT_TRUE(a == b) << "first difference at byte "
                        << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    if (with_list) continue;
    std::vector<std::string> ids;
    for (size_t at = runs[0].sumstats.find('\n') + 1; at < runs[0].sumstats.size();
         at = runs[0].sumstats.find('\n', at) + 1) {
      ids.push_back(runs[0].sumstats.substr(at, runs[0].sumstats.find('\t', at) - at));
    }
    EXPECT_TRUE(ids == want_ids);
  }
}

TEST(MungeErrors, MessagesInOrder) {
  const std::string ok = "SNP A1 A2 P Z N\nrs1 A C 0.5 0.1 10\n";
  const struct {
    const char* name;
    std::string raw;
    SetOpts set;
    std::string err;
  } cases[] = {
      {"no alleles with a list", ok,
       [](MungeOptsStruct* o) { o->no_alleles = 1; o->merge_alleles_path = "x"; },
       "Error: --no-alleles and --merge-alleles cannot be used together.\n"},
      {"signed without comma", ok, [](MungeOptsStruct* o) { o->signed_sumstats = "Z"; },
       "Error: --signed-sumstats takes <column name>,<null value>.\n"},
      {"signed bad null", ok, [](MungeOptsStruct* o) { o->signed_sumstats = "Z,one"; },
       "Error: Invalid --signed-sumstats null value 'one'.\n"},
      {"missing file", ok, [](MungeOptsStruct* o) { o->sumstats_path = "/nonexistent/r"; },
       "Error: Failed to open /nonexistent/r.\n"},
      {"empty file", "", nullptr, "Error: D/raw.txt is empty.\n"},
      {"blank first line", "\nSNP P\n", nullptr, "Error: D/raw.txt is empty.\n"},
      {"two p columns", "SNP A1 A2 P PVAL Z N\n", nullptr,
       "Error: D/raw.txt has two columns mapping to the same field (PVAL).  Use --ignore, or\n"
       "name the column you want with the matching flag.\n"},
      {"two signed columns", "SNP A1 A2 P Z BETA N\n", nullptr,
       "Error: D/raw.txt has more than one signed summary statistic column (Z and BETA).\n"
       "Pick one with --signed-sumstats, or drop one with --ignore.\n"},
      {"no signed column", "SNP A1 A2 P N\n", nullptr,
       "Error: Could not find a signed summary statistic column in D/raw.txt (Z, OR, BETA\n"
       "or LOG_ODDS).  Name one with --signed-sumstats, or pass --a1-inc if A1 is\n"
       "always the trait-increasing allele.\n"},
      {"no ID", "A1 A2 P Z N\n", nullptr,
       "Error: Could not find a variant ID column in D/raw.txt.\n"},
      {"no p", "SNP A1 A2 Z N\n", nullptr,
       "Error: Could not find a p-value column in D/raw.txt.\n"},
      {"no alleles", "SNP A1 P Z N\n", nullptr,
       "Error: Could not find A1/A2 columns in D/raw.txt.  Pass --no-alleles if the file\n"
       "really has none.\n"},
      {"no sample size", "SNP A1 A2 P Z N_CAS\n", nullptr,
       "Error: Could not determine the sample size for D/raw.txt.  Pass --N, or --N-cas\n"
       "with --N-con.\n"},
      {"studies but no sample size", "SNP A1 A2 P Z NSTUDY\nrs1 A C 0.5 0.1 3\n", nullptr,
       "Error: D/raw.txt has a number-of-studies column but no sample size (no N\n"
       "column, no --N).  Pass --N, or --N-cas with --N-con, or name the\n"
       "sample-size column with --N-col.\n"},
      {"daner without counts", "SNP A1 A2 P Z FRQ_A_x FRQ_U_10\n",
       [](MungeOptsStruct* o) { o->daner = 1; },
       "Error: --daner needs FRQ_A_<case count> and FRQ_U_<control count>\ncolumns.\n"},
      {"daner with no columns", "# \n", [](MungeOptsStruct* o) { o->daner = 1; },
       "Error: --daner needs FRQ_A_<case count> and FRQ_U_<control count>\ncolumns.\n"},
      {"nothing kept", "SNP A1 A2 P Z N\nrs1 A T 0.5 0.1 10\n", nullptr,
       "Error: No variants remain after filtering.\n"},
      {"median far from null", "SNP A1 A2 P BETA N\nrs1 A C 0.5 0.5 10\n", nullptr,
       "Error: the median of BETA is 0.5, but 0 means no effect, so the column looks\n"
       "mislabeled.  Use --signed-sumstats to say what it is, or --ignore to drop it.\n"},
      {"median far below null", "SNP A1 A2 P OR N\nrs1 A C 0.5 0.85 10\n", nullptr,
       "Error: the median of OR is 0.85, but 1 means no effect, so the column looks\n"
       "mislabeled.  Use --signed-sumstats to say what it is, or --ignore to drop it.\n"},
      {"bad list header", ok, nullptr,
       "Error: --merge-alleles file must have SNP, A1 and A2 columns.\n"},
      {"empty list", ok, nullptr, "Error: No usable rows in D/list.txt.\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string list;
    if (std::string(tc.name) == "bad list header") list = "SNP A1\nrs1 A\n";
    if (std::string(tc.name) == "empty list") list = "SNP A1 A2\nrs1 AC G\n";
    const MungeRun r = Munge(tc.raw, tc.set, list);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(r.sumstats, "<no file>");
  }
}

// Explicit flags, --ignore and --signed-sumstats decide between columns.
TEST(MungeColumns, FlagsIgnoreAndSignedSumstats) {
  const std::string raw = "SNP A1 A2 P PVAL Z BETA N\nrs1 A C 0.5 0.05 -0.05 0.05 10\n";
  MungeRun r = Munge(raw, [](MungeOptsStruct* o) { o->ignore_cols = "pval,z"; });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.sumstats, "SNP\tA1\tA2\tZ\tN\nrs1\tA\tC\t0.674\t10\n");
  r = Munge(raw, [](MungeOptsStruct* o) {
    o->p_col = "PVAL";
    o->ignore_cols = "P,BETA";
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.sumstats, "SNP\tA1\tA2\tZ\tN\nrs1\tA\tC\t-1.960\t10\n");
  // The signed column wins over another flag naming it, and its null value
  // decides the sign.
  r = Munge(raw, [](MungeOptsStruct* o) {
    o->ignore_cols = "pval,z";
    o->snp_col = "BETA";
    o->signed_sumstats = "beta,0.1";
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.log.find("  (BETA is signed, with 0.1 meaning no effect.)\n"), std::string::npos);
  EXPECT_EQ(r.sumstats, "SNP\tA1\tA2\tZ\tN\nrs1\tA\tC\t-0.674\t10\n");
}

TEST(MungeMergeAlleles, ListOrderAndAlleleMatching) {
  const std::string raw =
      "SNP A1 A2 P Z N\n"
      "rs1 G A 0.5 0.1 10\nrs2 G A 0.5 0.1 10\nrs3 G A 0.5 -1 10\nrs4 G A 0.5 0.1 10\n"
      "rs9 G A 0.5 0.1 10\nrs5 G A 0.5 0.1 10\n";
  const std::string list =
      "SNP A1 A2\n"
      "rs4 c t\n"     // both complemented
      "rs3 T C\n"     // swapped and complemented
      "rs2 A C\n"     // no match
      "rs6 A G\n"     // not in the data
      "rs1 G A\n"     // same
      "rs1 A C\n"     // repeated ID: first line wins
      "rs7 AC G\n"    // not a single-character allele: skipped
      "rs5 A G\n";    // swapped
  const MungeRun r = Munge(raw, nullptr, list);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.log.find("Read 6 variants for allele merge from D/list.txt.\n"),
            std::string::npos);
  EXPECT_NE(r.log.find("Removed 1 variants not in --merge-alleles.\n"), std::string::npos);
  EXPECT_NE(r.log.find("Removed 1 variants whose alleles did not match --merge-alleles.\n"
                       "Wrote summary statistics for 6 variants (4 with a nonmissing Z)\n"),
            std::string::npos);
  EXPECT_EQ(r.sumstats,
            "SNP\tA1\tA2\tZ\tN\n"
            "rs4\tG\tA\t0.674\t10\n"
            "rs3\tG\tA\t-0.674\t10\n"
            "rs2\tNA\tNA\tNA\tNA\n"
            "rs6\tNA\tNA\tNA\tNA\n"
            "rs1\tG\tA\t0.674\t10\n"
            "rs5\tG\tA\t0.674\t10\n");
}

TEST(MungeMergeAlleles, MatchRules) {
  EXPECT_TRUE(TessarMungeAllelesMatch('G', 'A', 'G', 'A'));
  EXPECT_TRUE(TessarMungeAllelesMatch('G', 'A', 'A', 'G'));
  EXPECT_TRUE(TessarMungeAllelesMatch('G', 'A', 'C', 'T'));
  EXPECT_TRUE(TessarMungeAllelesMatch('G', 'A', 'T', 'C'));
  EXPECT_FALSE(TessarMungeAllelesMatch('G', 'A', 'A', 'C'));
  EXPECT_FALSE(TessarMungeAllelesMatch('G', 'A', 'N', 'N'));
}

// A damaged compressed raw file or list fails instead of yielding a result
// from the rows before the damage; an empty line still ends data quietly.
TEST(MungeReaders, TruncatedInputsFail) {
  const std::string dir = MakeScratchDir();
  std::string raw = "SNP A1 A2 P Z N\n", list = "SNP A1 A2\n";
  for (int i = 0; i < 150000; ++i) {
    const std::string id = "rs" + std::to_string(i);
    raw += id + " A C 0." + std::to_string(i % 9 + 1) + " " + std::to_string(i % 5 - 2) + " 100\n";
    list += id + " A C\n";
  }
  WriteGzip(dir + "/raw.gz", raw);
  WriteGzip(dir + "/raw_cut.gz", raw, 0.6);
  WriteGzip(dir + "/list.gz", list);
  WriteGzip(dir + "/list_cut.gz", list, 0.6);
  const std::string out = dir + "/out";
  const struct {
    std::string raw, list, err;
  } cases[] = {
      {dir + "/raw.gz", dir + "/list.gz", ""},
      {dir + "/raw_cut.gz", "", "Error: Failed to read " + dir + "/raw_cut.gz.\n"},
      {dir + "/raw.gz", dir + "/list_cut.gz", "Error: Failed to read " + dir + "/list_cut.gz.\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.raw + " " + tc.list);
    MungeOptsStruct opts;
    opts.sumstats_path = tc.raw.c_str();
    if (!tc.list.empty()) opts.merge_alleles_path = tc.list.c_str();
    Captured c = CaptureOutput([&] { return TessarMungeSumstats(&opts, out.c_str()); });
    EXPECT_EQ(c.status, tc.err.empty() ? 0 : 1);
    EXPECT_EQ(c.err, tc.err);
    const std::string written = ReadText(out + ".sumstats");
    EXPECT_EQ(written == "<no file>", !tc.err.empty());
    if (tc.err.empty()) {
      EXPECT_NE(c.out.find("Wrote summary statistics for 150000 variants"), std::string::npos);
    }
    unlink((out + ".sumstats").c_str());
  }
  for (const char* f : {"/raw.gz", "/raw_cut.gz", "/list.gz", "/list_cut.gz"}) {
    unlink((dir + f).c_str());
  }
  rmdir(dir.c_str());
}

// A write that fails is reported and leaves no file that could pass for a
// complete one.
TEST(MungeOutput, FailedWritesAreReported) {
  const std::string dir = MakeScratchDir();
  const std::string raw_path = dir + "/raw.txt";
  std::string raw = "SNP A1 A2 P Z N\n";
  for (int i = 0; i < 20000; ++i) raw += "rs" + std::to_string(i) + " A C 0.5 0.1 100\n";
  WriteFile(raw_path, raw);
  MungeOptsStruct opts;
  opts.sumstats_path = raw_path.c_str();
  const std::string full = dir + "/full";
  ASSERT_EQ(symlink("/dev/full", (full + ".sumstats").c_str()), 0);
  Captured c = CaptureOutput([&] { return TessarMungeSumstats(&opts, full.c_str()); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "Error: Failed to write " + full + ".sumstats.\n");
  EXPECT_EQ(c.out.find("Wrote"), std::string::npos);
  EXPECT_NE(access((full + ".sumstats").c_str(), F_OK), 0);
  const std::string missing = dir + "/no/such/dir";
  c = CaptureOutput([&] { return TessarMungeSumstats(&opts, missing.c_str()); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "Error: Failed to open " + missing + ".sumstats.\n");
  unlink(raw_path.c_str());
  rmdir(dir.c_str());
}

// The fixed-point writer equals printf for random values of every scale,
// exact ties, signed zeros and non-finite values.
TEST(MungeOutput, FixedWriterEqualsPrintf) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> values = {0.0, -0.0, 0.0625, -0.0625, 2.5, 3.5, 0.5, 1.0005, 2.0005,
                                1e15, 4.5e15, 1e300, HUGE_VAL, -HUGE_VAL, NAN, -NAN, 1e-300};
  for (int i = 0; i < 300000; ++i) {
    const double scale = std::pow(10.0, static_cast<int>(rng() % 20) - 6);
    double v = unit(rng) * scale;
    if (i % 4 == 0) v = std::round(v * 8000) / 8000;  // many exact ties
    values.push_back(v);
  }
  char mine[400], ref[400];
  for (double v : values) {
    for (uint32_t d : {0u, 3u}) {
      *TessarMungePutFixed(v, d, mine) = '\0';
      snprintf(ref, sizeof(ref), "%.*f", static_cast<int>(d), v);
      ASSERT_STREQ(mine, ref) << v << " " << d;
    }
  }
}

// The row scanner's fast decimal path reads every field exactly as the
// correctly rounded TessarScanDouble does (value, sign of zero, success).
TEST(MungeRows, FieldScanEqualsTessarScanDouble) {
  std::mt19937_64 rng(11);
  std::vector<std::string> fields = {"0", "-0", "0.000", "-0.0", "5.", ".5", "-.5", "-", ".",
                                     "+1", "1e5", "1.5x", "NA", "na", "?", "9007199254740993",
                                     "12345678901234567890", "0.00000000000000000000001",
                                     "123456789.123456789", "-1.7976931348623157e308"};
  const char digits[] = "0123456789";
  for (int i = 0; i < 300000; ++i) {
    std::string f;
    if (rng() % 4 == 0) f += '-';
    const int int_len = static_cast<int>(rng() % 8), frac_len = static_cast<int>(rng() % 24);
    for (int k = 0; k < int_len; ++k) f += digits[rng() % 10];
    if (frac_len) f += '.';
    for (int k = 1; k < frac_len; ++k) f += digits[rng() % 10];
    if (rng() % 50 == 0) f += "e-7";
    fields.push_back(f);
  }
  for (const std::string& f : fields) {
    const std::string line = f + "\t";
    double fast = 7, ref = 7;
    const bool fast_ok = TessarMungeScanField(line.data(), line.data() + f.size(), &fast);
    const bool ref_ok = TessarScanDouble(line.data(), &ref);
    ASSERT_EQ(fast_ok, ref_ok) << f;
    if (ref_ok) {
      ASSERT_EQ(fast, ref) << f;
      ASSERT_EQ(std::signbit(fast), std::signbit(ref)) << f;
    }
  }
}

}  // namespace
}  // namespace varnel2

namespace varnel2 {
namespace {

// The standard tabular format needs no options: its frequency, INFO and
// -log10 p columns are used (the p_value column then is not), rsid is the
// ID beside variant_id, and Z comes from the log p itself: 400 and 10000
// are p = 1e-400 and 1e-10000, below the smallest double (references: z
// with upper tail p / 2 solved with 50 digits, 42.826406 and 214.570531).
TEST(MungeStandardFormat, ReadWithoutOptions) {
  const std::string head =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
      "effect_allele_frequency\tp_value\tneg_log_10_p_value\tvariant_id\trsid\tn\tinfo\n";
  const MungeRun r = Munge(head +
                           "1\t100\tA\tG\t0.1\t0.01\t0.3\t0.5\t400\t1_100_G_A\trs1\t1000\t0.95\n"
                           "1\t200\tC\tA\t-0.1\t0.01\t0.005\t0.5\t2\t1_200_A_C\trs2\t1000\t0.95\n"
                           "1\t300\tT\tC\t0.1\t0.01\t0.4\t0.5\t2\t1_300_C_T\trs3\t1000\t0.5\n"
                           "1\t400\tG\tA\t0.2\t0.01\t0.4\t0.5\t0\t1_400_A_G\trs4\t1000\t0.95\n"
                           "1\t500\tG\tA\t0.2\t0.01\t0.4\t0.5\t-1\t1_500_A_G\trs5\t1000\t0.95\n"
                           "1\t600\tA\tC\t-0.3\t0.01\t0.6\t0.5\t10000\t1_600_C_A\trs6\t1000\t1\n"
                           "1\t700\tA\tC\t0.1\t0.01\t0.6\t1e-400\tNA\t1_700_C_A\trs7\t1000\t1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.log.substr(0, r.log.find("Read ")),
            "Interpreting D/raw.txt columns as follows:\n"
            "  EFFECT_ALLELE:\tA1 (the allele the signed statistic refers to)\n"
            "  OTHER_ALLELE:\tA2\n"
            "  BETA:\tsigned summary statistic\n"
            "  EFFECT_ALLELE_FREQUENCY:\tallele frequency\n"
            "  NEG_LOG_10_P_VALUE:\tp-value (as -log10 p)\n"
            "  RSID:\tvariant ID\n"
            "  N:\tsample size\n"
            "  INFO:\timputation INFO score\n"
            "  (BETA is signed, with 0 meaning no effect.)\n");
  EXPECT_NE(r.log.find("Removed 1 variants with missing values.\n"
                       "Removed 1 variants with INFO < 0.9.\n"
                       "Removed 1 variants with MAF <= 0.01.\n"
                       "WARNING: 1 variants had p outside (0, 1]."),
            std::string::npos)
      << r.log;
  EXPECT_EQ(r.sumstats,
            "SNP\tA1\tA2\tZ\tN\n"
            "rs1\tA\tG\t42.826\t1000\n"
            "rs4\tG\tA\t0.000\t1000\n"
            "rs6\tA\tC\t-214.571\t1000\n");
  // Without rsid, variant_id is the ID; without -log10 p, p_value is read.
  const MungeRun v = Munge(
      "variant_id\teffect_allele\tother_allele\todds_ratio\tp_value\tn\n"
      "1_100_G_A\tA\tG\t1.05\t1e-10\t100\n");
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.sumstats, "SNP\tA1\tA2\tZ\tN\n1_100_G_A\tA\tG\t6.467\t100\n");
}

// Z from -log10 p against the p-value route where p is a normal double, and
// against the high-precision quantile below it.
TEST(MungeStandardFormat, ZFromNegLog10P) {
  for (double l : {0.0, 0.3, 1.0, 7.3, 50.0, 300.0, 307.0}) {
    EXPECT_EQ(TessarMungeZFromNegLog10P(l), TessarMungeZFromP(pow(10.0, -l))) << l;
  }
  EXPECT_NEAR(TessarMungeZFromNegLog10P(308.3), 37.577495407249971278, 1e-12);
  EXPECT_NEAR(TessarMungeZFromNegLog10P(400), 42.826406491171177632, 1e-12);
  EXPECT_NEAR(TessarMungeZFromNegLog10P(1e6), 2145.9623462955256845, 1e-9);
}

const char kVcfHead[] =
    "##fileformat=VCFv4.2\n"
    "##FORMAT=<ID=ES,Number=A,Type=Float,Description=\"Effect size\">\n"
    "##FORMAT=<ID=SE,Number=A,Type=Float,Description=\"Standard error\">\n"
    "##FORMAT=<ID=LP,Number=A,Type=Float,Description=\"-log10 p-value\">\n"
    "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"ALT frequency\">\n"
    "##FORMAT=<ID=SS,Number=A,Type=Float,Description=\"Sample size\">\n"
    "##FORMAT=<ID=SI,Number=A,Type=Float,Description=\"Imputation score\">\n";

// VCF: the chosen study's fields in the roles of a table's columns, A1 the
// ALT allele; the same data as a standard table gives the same .sumstats.
TEST(MungeVcf, StudyFieldsAsColumns) {
  const std::string vcf =
      std::string(kVcfHead) +
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\n"
      "1\t100\trs1\tG\tA\t.\tPASS\t.\tES:SE:LP:AF:SS:SI\t9:9:9:0.5:5:1\t0.1:0.01:400:0.3:1000:0.95\n"
      "1\t150\trs9\tG\tA,T\t.\tPASS\t.\tES:SE:LP\t1:1:1\t1:1:1\n"
      "1\t200\trs2\tA\tC\t.\tPASS\t.\tES:SE:LP:AF:SS:SI\t9:9:9:0.5:5:1\t0.1:0.01:3:0.3:.:0.95\n"
      "1\t300\trs3\tAT\tC\t.\tPASS\t.\tES:SE:LP:AF:SS:SI\t9:9:9:0.5:5:1\t0.1:0.01:3:0.3:1000:0.95\n"
      "1\t400\trs4\tC\tT\t.\tPASS\t.\tLP:ES:SS:AF:SI\t1:1:1:0.5\t0:0.2:1000:0.4:0.97\n"
      "1\t500\trs5\tC\tT\t.\tPASS\t.\tLP:ES:SS:AF\t1:1:1:0.5\t2:-0.2:1000:0.4\n";
  const std::string table =
      "rsid\teffect_allele\tother_allele\tbeta\tneg_log_10_p_value\teffect_allele_frequency\tn\tinfo\n"
      "rs1\tA\tG\t0.1\t400\t0.3\t1000\t0.95\n"
      "rs2\tC\tA\t0.1\t3\t0.3\tNA\t0.95\n"
      "rs4\tT\tC\t0.2\t0\t0.4\t1000\t0.97\n"
      "rs5\tT\tC\t-0.2\t2\t0.4\t1000\tNA\n";
  const MungeRun r = Munge(vcf, [](MungeOptsStruct* o) {
    o->vcf_study = "s2";
    o->info_min = 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.log.substr(0, r.log.find("Read ")),
            "Reading study s2 of D/raw.txt.\n"
            "Interpreting D/raw.txt columns as follows:\n"
            "  ID:\tvariant ID\n"
            "  ALT:\tA1 (the allele the signed statistic refers to)\n"
            "  REF:\tA2\n"
            "  ES:\tsigned summary statistic\n"
            "  LP:\tp-value (as -log10 p)\n"
            "  SS:\tsample size\n"
            "  AF:\tallele frequency\n"
            "  SI:\timputation INFO score\n"
            "  (ES is signed, with 0 meaning no effect.)\n"
            "Skipped 1 records with more than one ALT allele.\n");
  EXPECT_NE(r.log.find("Read 5 variants from D/raw.txt.\nRemoved 2 variants with missing values."),
            std::string::npos);
  EXPECT_EQ(r.sumstats,
            "SNP\tA1\tA2\tZ\tN\nrs1\tA\tG\t42.826\t1000\nrs4\tT\tC\t0.000\t1000\n"
            "rs5\tT\tC\t-2.576\t1000\n");
  const MungeRun t = Munge(table, [](MungeOptsStruct* o) { o->info_min = 0; });
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.sumstats, r.sumstats);
  // Without --vcf-study the first study is read, and said so.
  const MungeRun first = Munge(vcf);
  EXPECT_NE(first.log.find("D/raw.txt holds 2 studies; reading the first, s1 (choose one with\n"
                           "--vcf-study).\n"),
            std::string::npos);
}

TEST(MungeVcf, HeaderErrors) {
  const std::string cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  const std::string record = "1\t100\trs1\tG\tA\t.\tPASS\t.\tES:SE:LP:SS\t0.1:0.01:3:100\n";
  const struct {
    const char* name;
    std::string vcf;
    const char* study;
    std::string err;
  } cases[] = {
      {"record before #CHROM", std::string(kVcfHead) + record, nullptr,
       "Error: D/raw.txt has no #CHROM line before its records.\n"},
      {"no #CHROM at all", kVcfHead, nullptr,
       "Error: D/raw.txt has no #CHROM line before its records.\n"},
      {"no study column", std::string(kVcfHead) + cols + "\n" + record, nullptr,
       "Error: D/raw.txt has no study (sample) column.\n"},
      {"unknown study", std::string(kVcfHead) + cols + "\ts1\n" + record, "s2",
       "Error: D/raw.txt has no study named s2.\n"},
      {"no LP declared", "##fileformat=VCFv4.2\n##FORMAT=<ID=ES>\n##FORMAT=<ID=SS>\n" + cols +
                             "\ts1\n" + record,
       nullptr, "Error: Could not find a p-value column in D/raw.txt.\n"},
      {"no ES or EZ declared", "##fileformat=VCFv4.2\n##FORMAT=<ID=LP>\n##FORMAT=<ID=SS>\n" +
                                   cols + "\ts1\n" + record,
       nullptr,
       "Error: Could not find a signed summary statistic column in D/raw.txt (Z, OR, BETA\n"
       "or LOG_ODDS).  Name one with --signed-sumstats, or pass --a1-inc if A1 is\n"
       "always the trait-increasing allele.\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const char* study = tc.study;
    const MungeRun r = Munge(tc.vcf, [study](MungeOptsStruct* o) { o->vcf_study = study; });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(r.sumstats, "<no file>");
  }
}

}  // namespace
}  // namespace varnel2

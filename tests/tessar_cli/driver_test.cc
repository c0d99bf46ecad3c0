// The driver's decisions, with fake LD Score readers and runs: option
// records, the mode decision, the weight map, the M decision and its
// messages, and the small list helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "tessar/cli/cli.h"
#include "tessar/runs/runs.h"
#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

// ---- fakes ---------------------------------------------------------------

// LD Score sets by name: "ref1" (3 variants, one column), "ref3" (3 variants,
// three columns), "w" (weights with a repeated ID), "w2" (two columns),
// "none" (no variants), "fail" (a reader error).
int FakeReadLdscores(const char* path, uint32_t, TessarScoresStruct* out) {
  std::string p(path);
  if (p == "fail") {
    fputs("Error: fake reader failed.\n", stderr);
    return 1;
  }
  // Success with no IDs, unlike "fail", so the message for this name, "No LD Scores read", has to
  // come from the driver and not from the reader.
  if (p == "none") {
    out->annot_names = {"L2"};
    return 0;
  }
  out->ids = {"rs1", "rs2", "rs3"};
  if (p == "ref3" || p == "ref3bad" || p == "mfail") {
    out->annot_names = {"A", "B", "C"};
    // Three variants times three columns make nine values; the "w2" set below has three times two.
    out->ld_scores.assign(9, 1.0);
  } else if (p == "w2") {
    out->annot_names = {"L2a", "L2b"};
    out->ld_scores.assign(6, 1.0);
  } else if (p == "w") {
    // rs1 appears twice with different values, 5 and 7, so that a test can tell which of the two
    // the weight map kept.
    out->ids = {"rs1", "rs2", "rs1"};
    out->annot_names = {"L2"};
    out->ld_scores = {5, 6, 7};
  } else {
    out->annot_names = {"L2"};
    out->ld_scores = {1, 2, 3};
  }
  return 0;
}

// Gives the M decision its outcomes by name. A failure that was already reported sets
// error_reported, and "mfail" then expects no second message. Returning 1 with the flag left
// untouched means that no files exist, which lets TessarDecideM fall back to the number of LD
// Scores read or ask for the files.
int FakeReadM(const char* path, uint32_t, uint32_t, std::vector<double>* m,
              uint32_t* error_reported) {
  std::string p(path);
  if (p == "ref3") {
    *m = {10, 20, 30.5};
    // These add up to 60.5, the total expected in the "Read M" message.
    return 0;
  }
  if (p == "ref3bad") {
    *m = {10, 20};
    // Two entries against three LD Score columns, for the count mismatch error.
    return 0;
  }
  if (p == "mfail") {
    fputs("Error: fake M failure.\n", stderr);
    *error_reported = 1;
    return 1;
  }
  return 1;  // no files
}

// What the last fake run was handed, copied so that it can be checked after the driver has
// returned. The fakes for h2, rg and h2-cts fill it by position, so a new or moved field needs the
// same change in their initializers.
struct RunRecord {
  std::string mode;
  std::vector<std::string> paths;
  std::vector<double> m;
  TessarWeightMap weights;
  TessarOptsStruct opts;
  MungeOptsStruct mopts;
  std::string out;
};
// RunFake resets this before each call, so an empty mode afterwards means that the driver called
// no run.
RunRecord g_run;

int FakeMunge(const MungeOptsStruct* mo, const char* out) {
  // Sets only the fields that a munge run has; the others keep the empty values from RunFake's
  // reset.
  g_run.mode = "munge";
  g_run.mopts = *mo;
  g_run.out = out;
  return 0;
}
int FakeH2(const char* ss, TessarSumstatsAheadStruct*, TessarScoresStruct*,
           const char* ref_ld, uint32_t,
           const TessarWeightMap& w, const std::vector<double>& m,
           const TessarOptsStruct* o, const char* out) {
  // The empty braces stand for mopts, which a regression run does not receive.
  g_run = RunRecord{"h2", {ss, ref_ld}, m, w, *o, {}, out};
  return 0;
}
int FakeRg(const std::vector<std::string>& p, TessarScoresStruct*, TessarWeightMap* w,
           const std::vector<double>& m, const TessarOptsStruct* o, const char* out) {
  g_run = RunRecord{"rg", p, m, *w, *o, {}, out};
  return 0;
}
int FakeCts(const char* ss, TessarScoresStruct*, const TessarWeightMap& w,
            const std::vector<double>& m, const TessarOptsStruct* o,
            const char* out) {
  g_run = RunRecord{"h2-cts", {ss}, m, w, *o, {}, out};
  return 0;
}

// The hooks are matched by position: the LD Score reader, the M reader, then the munge, h2, rg and
// h2-cts runs.
const TessarDriverHooks kFakes = {FakeReadLdscores, FakeReadM, FakeMunge,
                                  FakeH2,           FakeRg,    FakeCts};

// The test's name is part of the prefix, so tests do not share a log. Call it only from inside a
// running test, because current_test_info() is null elsewhere.
std::string TmpPrefix() {
  return ::testing::TempDir() + "drv" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The option records borrow their strings from argv, so the arguments of the
// last run are kept alive here for the checks that follow it.
std::vector<std::string> g_args;

Captured RunFake(std::vector<std::string> args) {
  g_run = RunRecord{};
  g_args = std::move(args);
  std::vector<std::string>& args_kept = g_args;
  std::vector<char*> argv;
  static char prog[] = "tessar";
  argv.push_back(prog);
  // An empty argument, such as the value in the --n-min "" case, still gives a valid pointer, to
  // its terminating null.
  for (std::string& a : args_kept) argv.push_back(&a[0]);
  return CaptureOutput([&] {
    return TessarMainWithHooks(static_cast<int>(argv.size()), argv.data(), kFakes);
  });
}

std::string ReadWhole(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  // The marker keeps a file that does not exist apart from an empty one; ModeDecisionAndMessages
  // relies on it to see whether a log was made.
  if (!f) return "<missing>";
  std::string s = SlurpFile(f);
  fclose(f);
  return s;
}

// The run's log under prefix out, removed once read so that runs of the
// suite leave nothing behind in the temporary directory.
std::string TakeLog(const std::string& out) {
  const std::string path = out + ".log";
  std::string text = ReadWhole(path);
  remove(path.c_str());
  return text;
}

// First line of standard output and of the log in a run, and also the first line of the usage
// text.
const char kBanner[] = "tessar (varnel-ng) v0.1\n";

// ---- list helpers ----------------------------------------------------------

TEST(TessarSplitComma, KeepsEmptyPieces) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {" a , b", {" a ", " b"}},
  };
  for (const Case& c : cases) {
    // The vector starts with an element so that the test also shows that pieces are appended and
    // earlier contents are kept.
    std::vector<std::string> got = {"kept"};
    TessarSplitComma(c.text, &got);
    std::vector<std::string> want = {"kept"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(got, want) << c.text;
  }
}

// "N" and an empty piece both become NaN, so positions in the list are preserved. TessarOptAt
// returns null for a NaN entry just as it does for an index past the end, which lets callers treat
// both as not given.
TEST(TessarParseNumList, NaForMissingAppendsAndRejectsBadPieces) {
  std::vector<double> v;
  ASSERT_EQ(TessarParseNumList("1,N,,2", "--intercept-h2", &v), 0);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], 1);
  // For "N" the sign bit must be set as well; for the empty piece on the next line only NaN is
  // required.
  EXPECT_TRUE(std::isnan(v[1]) && std::signbit(v[1]));
  EXPECT_TRUE(std::isnan(v[2]));
  EXPECT_EQ(v[3], 2);
  EXPECT_NE(TessarOptAt(v, 0), nullptr);
  EXPECT_EQ(*TessarOptAt(v, 3), 2);
  EXPECT_EQ(TessarOptAt(v, 1), nullptr);
  EXPECT_EQ(TessarOptAt(v, 2), nullptr);
  EXPECT_EQ(TessarOptAt(v, 4), nullptr);

  // Parsing appends to the four values already there, making six. A number may have trailing text,
  // so "0.5x" is read as 0.5, while a piece with no number at all, like "abc" below, is an error
  // that quotes just that piece.
  ASSERT_EQ(TessarParseNumList("n,0.5x", "--samp-prev", &v), 0);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[5], 0.5);

  Captured c = CaptureOutput(
      [&] { return TessarParseNumList("1,abc,2", "--pop-prev", &v); });
  EXPECT_NE(c.status, 0);
  EXPECT_EQ(c.err, "Error: Invalid --pop-prev value 'abc'.\n");
}

TEST(TessarWarnLength, WarnsBelow200k) {
  // 199999 and 200000 sit on either side of the limit: the count must be below 200000 to warn. The
  // warning goes to standard output, not standard error.
  Captured low = CaptureOutput([] { TessarWarnLength(199999); return 0; });
  EXPECT_EQ(low.out,
            "WARNING: number of variants less than 200k; this is almost always bad.\n"
            "Such a small number of variants is usually a sign of a data-munging problem.\n");
  Captured ok = CaptureOutput([] { TessarWarnLength(200000); return 0; });
  EXPECT_EQ(ok.out, "");
}

// ---- option records --------------------------------------------------------

TEST(TessarDriver, FillsOptionRecords) {
  std::string out = TmpPrefix();
  // The arguments also cover lenient numbers and repeated options. " +7x" gives 7 blocks, "1e1"
  // gives 10 and "5e4x" gives 50000. Of --ref-ld and --ref-ld-chr the later one wins, so the path
  // is "ref1" and not "a". The two --intercept-h2 lists are joined into 1, NaN, 2.
  Captured c = RunFake({"--h2", "s", "--ref-ld", "a", "--ref-ld-chr", "ref1",
                        "--w-ld-chr", "w", "--out", out, "--n-blocks", " +7x",
                        "--chisq-max", "80", "--two-step", "1e1", "--no-intercept",
                        "--not-M-5-50", "--overlap-annot", "--print-cov",
                        "--print-delete-vals", "--print-all-cts",
                        "--no-check-alleles", "--frqfile-chr", "f", "--frqfile", "g",
                        "--intercept-h2", "1", "--intercept-h2", "N,2",
                        "--ref-ld-chr-cts", "cts", "--M", "5e4x"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(g_run.mode, "h2");
  EXPECT_EQ(g_run.paths, (std::vector<std::string>{"s", "ref1"}));
  const TessarOptsStruct& o = g_run.opts;
  EXPECT_EQ(o.n_blocks, 7u);
  EXPECT_EQ(o.chisq_max_given, 1u);
  EXPECT_EQ(o.chisq_max, 80);
  EXPECT_EQ(o.two_step_given, 1u);
  EXPECT_EQ(o.two_step, 10);
  // Seven switches were passed, each counting 1, so one that was not recorded would lower the sum.
  EXPECT_EQ(o.no_intercept + o.not_m_5_50 + o.overlap_annot + o.print_cov +
                o.print_delete_vals + o.print_all_cts + o.no_check_alleles,
            7u);
  EXPECT_STREQ(o.frqfile, "g");
  // --frqfile came after --frqfile-chr, so it must replace the path and also clear the
  // per-chromosome flag.
  EXPECT_EQ(o.frqfile_chr, 0u);
  EXPECT_STREQ(o.ref_ld_chr_cts, "cts");
  EXPECT_EQ(o.m_override, 50000);
  ASSERT_EQ(o.intercept_h2.size(), 3u);
  EXPECT_EQ(o.intercept_h2[0], 1);
  EXPECT_TRUE(std::isnan(o.intercept_h2[1]));
  EXPECT_EQ(o.intercept_h2[2], 2);
  EXPECT_EQ(g_run.m, std::vector<double>{50000});
  // --M with one column is taken silently.
  EXPECT_EQ(c.out, std::string(kBanner) +
                       "Read reference panel LD Scores for 3 variants.\n"
                       "Read regression weight LD Scores for 3 variants.\n");
  EXPECT_EQ(TakeLog(out), c.out);
  // A repeated weight ID keeps its first value.
  EXPECT_EQ(g_run.weights.keys, (std::vector<std::string>{"rs1", "rs2"}));
  EXPECT_EQ(g_run.weights.values, (std::vector<double>{5, 6}));
}

TEST(TessarDriver, MungeOptionsAndMode) {
  std::string out = TmpPrefix();
  // --h2-cts next to --munge is ignored, while --rg next to --munge is an error in
  // ModeDecisionAndMessages.
  Captured c = RunFake({"--munge", "raw", "--h2-cts", "ignored", "--out", out,
                        "--N", "5e4x", "--N-cas", "10", "--N-con", "20",
                        "--info-min", "0.5", "--maf-min", "-1", "--n-min", "0",
                        "--nstudy-min", "3", "--signed-sumstats", "BETA,0",
                        "--snp", "MySNP", "--a1-inc", "--no-alleles", "--keep-maf",
                        "--daner", "--merge-alleles", "list", "--vcf-study", "s2"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(g_run.mode, "munge");
  const MungeOptsStruct& m = g_run.mopts;
  EXPECT_STREQ(m.sumstats_path, "raw");
  EXPECT_EQ(m.n_override, 50000);
  EXPECT_EQ(m.n_cas_override, 10);
  EXPECT_EQ(m.n_con_override, 20);
  EXPECT_EQ(m.info_min, 0.5);
  // Negative and zero thresholds are accepted here, unlike for --N, which must be positive.
  EXPECT_EQ(m.maf_min, -1);
  EXPECT_EQ(m.n_min, 0);
  // The value 0 alone could not show that --n-min was passed, so the record carries a separate
  // flag.
  EXPECT_EQ(m.n_min_given, 1u);
  EXPECT_EQ(m.nstudy_min_given, 1u);
  EXPECT_STREQ(m.signed_sumstats, "BETA,0");
  EXPECT_STREQ(m.snp_col, "MySNP");
  EXPECT_STREQ(m.merge_alleles_path, "list");
  EXPECT_STREQ(m.vcf_study, "s2");
  EXPECT_EQ(m.a1_inc + m.no_alleles + m.keep_maf + m.daner, 4u);
  EXPECT_EQ(c.out, kBanner);
  EXPECT_EQ(TakeLog(out), kBanner);
}

// ---- mode decision and failures --------------------------------------------

TEST(TessarDriver, ModeDecisionAndMessages) {
  // Arguments are handled from left to right: "--N 0 --version" fails on --N, while "--version
  // --bogus" succeeds before the bad argument is reached. An option that lacks its value, like a
  // lone "--out", is reported as unrecognized. "--rg a," passes the check for two files because
  // the empty piece after the comma counts.
  const std::string out = TmpPrefix();
  const std::string log = out + ".log";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;   // exact standard error, or "USAGE" for the usage text
    std::string mode;  // run that was called ("" for none)
    // False for rows that stop at a bad option or at the mode decision, even when --out was given.
    // True once the driver has gone on to read LD Scores, whether or not the run then succeeds.
    bool log_made;
  } cases[] = {
      {{"--N", "0", "--version"}, 1, "Error: --N must be positive.\n", "", false},
      {{"--N", "-3"}, 1, "Error: --N must be positive.\n", "", false},
      {{"--N", "abc"}, 1, "Error: --N must be positive.\n", "", false},
      {{"--N-cas", "0"}, 1, "Error: --N-cas must be positive.\n", "", false},
      {{"--N-con", "nan"}, 1, "Error: --N-con must be positive.\n", "", false},
      {{"--info-min", "x"}, 1, "Error: Invalid --info-min value.\n", "", false},
      {{"--maf-min", " 1"}, 1, "Error: Invalid --maf-min value.\n", "", false},
      {{"--n-min", ""}, 1, "Error: Invalid --n-min value.\n", "", false},
      {{"--nstudy-min", "inf"}, 1, "Error: Invalid --nstudy-min value.\n", "", false},
      {{"--M", "0"}, 1, "Error: --M argument '0' is not a positive number.\n", "", false},
      {{"--M", "-1e3"}, 1, "Error: --M argument '-1e3' is not a positive number.\n", "", false},
      {{"--n-blocks", "1"}, 1, "Error: --n-blocks must be at least 2.\n", "", false},
      {{"--n-blocks", "abc"}, 1, "Error: --n-blocks must be at least 2.\n", "", false},
      {{"--chisq-max", "0"}, 1, "Error: --chisq-max must be positive.\n", "", false},
      {{"--two-step", "-1"}, 1, "Error: --two-step must be positive.\n", "", false},
      {{"--intercept-gencov", "1,x"}, 1, "Error: Invalid --intercept-gencov value 'x'.\n", "", false},
      {{"--out"}, 1, "Error: unrecognized argument '--out'.\n", "", false},
      {{"--help"}, 0, "", "", false},
      {{"--h2=x"}, 1, "Error: unrecognized argument '--h2=x'.\n", "", false},
      {{"--munge", "a", "--rg", "b,c", "--out", out}, 1,
       "Error: --munge cannot be combined with --h2 or --rg.  Munge first, then\n"
       "run the regression on the .sumstats file.\n", "", false},
      {{"--munge", "a"}, 1, "Error: --munge needs --out.\n", "", false},
      {{"--h2", "a", "--h2-cts", "b", "--ref-ld", "x", "--w-ld", "y", "--out", out}, 1,
       "Error: --h2, --h2-cts and --rg are mutually exclusive.\n", "", false},
      {{"--h2", "a", "--rg", "b,c"}, 1,
       "Error: --h2, --h2-cts and --rg are mutually exclusive.\n", "", false},
      {{}, 1, "USAGE", "", false},
      {{"--h2", "a", "--ref-ld", "x", "--out", out}, 1, "USAGE", "", false},
      {{"--ref-ld", "x", "--w-ld", "y", "--out", out}, 1, "USAGE", "", false},
      {{"--h2", "a", "--ref-ld", "fail", "--w-ld", "w", "--out", out}, 1,
       "Error: fake reader failed.\n", "", true},
      {{"--h2", "a", "--ref-ld", "none", "--w-ld", "w", "--out", out}, 1,
       "Error: No LD Scores read.\n", "", true},
      {{"--h2", "a", "--ref-ld", "ref1", "--w-ld", "w2", "--out", out}, 1,
       "Error: --w-ld/--w-ld-chr must name a single LD Score column; 2 were\n"
       "found.  The regression weights come from one sum of r^2, taken over the\n"
       "regression variants.\n", "", true},
      {{"--rg", "a", "--ref-ld", "ref1", "--w-ld", "w", "--out", out}, 1,
       "Error: --rg needs at least two summary statistic files.\n", "", true},
      {{"--rg", "a,", "--ref-ld", "ref1", "--w-ld", "w", "--out", out}, 0, "", "rg", true},
      {{"--h2-cts", "a", "--ref-ld-chr", "ref1", "--w-ld", "w", "--out", out}, 0, "",
       "h2-cts", true},
      {{"--version", "--bogus"}, 0, "", "", false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // The rows share one prefix, so a log left by the row before would make log_made wrong. The
    // last row makes no log, so nothing remains after the loop.
    remove(log.c_str());
    Captured got = RunFake(c.args);
    EXPECT_EQ(got.status, c.status) << joined;
    if (c.err == "USAGE") {
      // Only the start of the usage text and one synopsis line are compared here; UsageTextLayout
      // checks the rest.
      EXPECT_EQ(got.err.rfind(std::string(kBanner) + "LD Score regression", 0), 0u)
          << joined;
      EXPECT_NE(got.err.find("Usage: tessar --munge <raw sumstats> --out <prefix>\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(got.err, c.err) << joined;
    }
    EXPECT_EQ(g_run.mode, c.mode) << joined;
    bool log_made = ReadWhole(log) != "<missing>";
    EXPECT_EQ(log_made, c.log_made) << joined;
    // Picks out the row that puts --version first; its standard output must be the banner and
    // nothing else.
    if (c.args.size() == 2 && c.args[0] == "--version") {
      EXPECT_EQ(got.out, kBanner);
    }
    // Errors never enter the log or standard output.
    EXPECT_EQ(got.out.find("Error"), std::string::npos) << joined;
  }
}

TEST(TessarDriver, UsageTextLayout) {
  // With no arguments the usage text goes to standard error, so that is the stream split into
  // lines below.
  Captured c = RunFake({});
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < c.err.size(); ++i) {
    // A line is stored when its newline is met, so text after the last newline would not be
    // checked.
    if (c.err[i] == '\n') {
      lines.push_back(c.err.substr(start, i - start));
      start = i + 1;
    }
  }
  ASSERT_GT(lines.size(), 30u);
  EXPECT_EQ(lines[0], "tessar (varnel-ng) v0.1");
  // Every option in the help, in the order it is printed. An option added to or moved in the usage
  // text needs the same change here.
  const std::vector<std::string> order = {
      "--munge", "--h2", "--h2-cts", "--rg", "--rg-all", "--rg-list", "--rg-tile",
      "--rg-merge", "--h2-list", "--ref-ld", "--ref-ld-chr",
      "--w-ld[-chr]", "--M", "--not-M-5-50", "--n-blocks", "--two-step",
      "--chisq-max", "--no-intercept", "--intercept-h2", "--intercept-gencov",
      "--samp-prev, --pop-prev", "--overlap-annot", "--frqfile[-chr]",
      "--print-cov", "--print-delete-vals", "--no-check-alleles", "--out",
      "--l2", "--bfile", "--bfile-chr", "--vcf", "--ld-wind-cm", "--ld-wind-kb",
      "--ld-wind-snps", "--yes-really", "--maf", "--extract", "--keep", "--annot",
      "--annot-chr", "--thin-annot", "--print-snps", "--threads", "--make-annot",
      "--make-cts"};
  size_t next = 0;
  bool in_help = false;
  for (const std::string& line : lines) {
    // Option lines start with exactly two spaces and the dashes. The synopsis lines above them are
    // indented further or start with words, so they do not match and are passed over until in_help
    // is set.
    if (line.rfind("  --", 0) == 0) {
      in_help = true;
      // Stops the test before order is read past its end when the help has more options than the
      // list.
      ASSERT_LT(next, order.size()) << line;
      const std::string& name = order[next++];
      EXPECT_EQ(line.substr(2, name.size()), name) << line;
      size_t text = line.find_first_not_of(' ', 2 + name.size());
      // The description starts at column 13, or two spaces after a name too long for that. "--h2"
      // gives max(13, 8) = 13, and "--not-M-5-50", with 12 characters, gives max(13, 16) = 16.
      // This also catches a longer option that shares a prefix: "--h2-cts" in the place of "--h2"
      // would have text at column 6.
      EXPECT_EQ(text, std::max<size_t>(13, 2 + name.size() + 2)) << line;
      EXPECT_LE(line.size(), 70u) << line;
    } else if (in_help) {
      // After the first option, any other line must be a continuation indented to column 13. A
      // blank line fails too, since the search then finds nothing.
      EXPECT_EQ(line.find_first_not_of(' '), 13u) << line;
      EXPECT_LE(line.size(), 70u) << line;
    }
  }
  // Catches names at the end of the list that the help never printed.
  EXPECT_EQ(next, order.size());
  for (const char* syn :
       {"Usage: tessar --munge <raw sumstats> --out <prefix>\n",
        "       tessar --h2-cts <sumstats> --ref-ld-chr <baseline>\n"
        "            --ref-ld-chr-cts <cell type file> --w-ld-chr <weights>\n"
        "            --out <prefix>\n",
        "       tessar --h2 <sumstats> --ref-ld[-chr] <LD Scores>\n"
        "            --w-ld[-chr] <LD Scores> --out <prefix>\n",
        "       tessar --rg <sumstats1,sumstats2,...> --ref-ld[-chr] <LD Scores>\n"
        "            --w-ld[-chr] <LD Scores> --out <prefix>\n"}) {
    // Each synopsis is searched for as one string, so its line breaks and indentation must match
    // too.
    EXPECT_NE(c.err.find(syn), std::string::npos) << syn;
  }
}

// ---- M ---------------------------------------------------------------------

TEST(TessarDecideM, AllOutcomes) {
  struct Case {
    // Chooses what FakeReadM does and nothing more. The column count is passed separately, which
    // is how "ref1" can stand for two annotations without M files.
    const char* ref;
    uint32_t annot_ct;
    // Zero means that --M was not given. With 1000 and one annotation, M is {1000} and nothing is
    // printed; with three annotations the same value is refused.
    double m_override;
    // Decides whether the messages speak of the .M files or the .M_5_50 files; the M values
    // expected are the same for both.
    uint32_t not_m_5_50;
    int status;
    std::vector<double> m;
    std::string out, err;
  } cases[] = {
      {"ref1", 1, 1000, 0, 0, {1000}, "", ""},
      {"ref3", 3, 1000, 0, 1, {}, "",
       "Error: --M takes one value per annotation; use the .l2.M_5_50 files for a\n"
       "partitioned regression.\n"},
      {"ref3", 3, 1000, 1, 1, {}, "",
       "Error: --M takes one value per annotation; use the .l2.M files for a\n"
       "partitioned regression.\n"},
      {"ref3", 3, 0, 0, 0, {10, 20, 30.5},
       "Read M = 60.5 from the .M_5_50 files next to --ref-ld.\n", ""},
      {"ref3", 3, 0, 1, 0, {10, 20, 30.5},
       "Read M = 60.5 from the .M files next to --ref-ld.\n", ""},
      {"ref3bad", 3, 0, 0, 1, {}, "",
       "Error: the .l2.M_5_50 files have 2 entries, but there are 3 LD Score\n"
       "columns.\n"},
      {"mfail", 3, 0, 0, 1, {}, "", "Error: fake M failure.\n"},
      {"ref1", 1, 0, 0, 0, {1234567},
       "No .l2.M_5_50 file found; taking M to be the 1.23457e+06 LD Scores read.  "
       "Pass --M if the\nLD Scores were computed from a different variant set.\n",
       ""},
      {"ref1", 1, 0, 1, 0, {1234567},
       "No .l2.M file found; taking M to be the 1.23457e+06 LD Scores read.  "
       "Pass --M if the\nLD Scores were computed from a different variant set.\n",
       ""},
      {"ref1", 2, 0, 0, 1, {}, "",
       "Error: A partitioned regression needs the .l2.M_5_50 files, which name the\n"
       "variant count per annotation; none were found next to --ref-ld.\n"},
  };
  for (const Case& c : cases) {
    TessarOptsStruct o;
    o.m_override = c.m_override;
    o.not_m_5_50 = c.not_m_5_50;
    std::vector<double> m;
    Captured got = CaptureOutput([&] {
      // 1234567 is the number of LD Scores read. When there are no files and just one annotation
      // it becomes M exactly, although the message shows it rounded to six significant digits,
      // 1.23457e+06.
      return TessarDecideM(&o, c.ref, 0, c.annot_ct, 1234567, FakeReadM, &m);
    });
    EXPECT_EQ(got.status, c.status) << c.ref << " " << c.annot_ct;
    // The contents of m are compared on success only, so nothing is required of them after a
    // failure.
    if (c.status == 0) {
      EXPECT_EQ(m, c.m) << c.ref;
    }
    EXPECT_EQ(got.out, c.out) << c.ref;
    EXPECT_EQ(got.err, c.err) << c.ref;
  }
}

TEST(TessarDriver, PartitionedRunLogsAnnotationsAndM) {
  std::string out = TmpPrefix();
  // Takes the three-column set through the whole driver without --M, so M comes from FakeReadM.
  // With more than one column the reference panel line also names the number of annotations, which
  // the single-column run in FillsOptionRecords does not print.
  Captured c = RunFake({"--h2", "s", "--ref-ld", "ref3", "--w-ld", "w", "--out", out});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, std::string(kBanner) +
                       "Read reference panel LD Scores for 3 variants in 3 annotations.\n"
                       "Read regression weight LD Scores for 3 variants.\n"
                       "Read M = 60.5 from the .M_5_50 files next to --ref-ld.\n");
  // The log must hold the same text as standard output, banner included.
  EXPECT_EQ(TakeLog(out), c.out);
  EXPECT_EQ(g_run.m, (std::vector<double>{10, 20, 30.5}));
}

}  // namespace
}  // namespace varnel2

// LD Scores from genotypes against the slow computation from the
// definition, the equality of thread counts, kernels and input formats, and
// the failures of bad input.
#include "tessar/genotype/l2.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tessar/genotype/l2_kernel.h"
#include "tessar/genotype/l2_write.h"
#include "tessar/readers/ldscore.h"
#include "tests/genotype/panel_fixture.h"

namespace varnel2 {
namespace {

using test::PanelFixture;
using test::SlowOptions;
using test::SlowResult;

// Each test gets its own temporary directory, dir_, and a small panel written there as the fileset
// "p". Tests compare what a run writes with a slow computation over the same in-memory panel, so
// panel_ must stay as it was written; a test that needs a damaged panel changes a copy and writes
// that under another name.
class L2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/l2_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // 61 samples is not a multiple of four (15 * 4 + 1), so the last byte of a row packed four
    // genotypes to a byte is only partly used. The two counts give 440 variants.
    panel_ = test::MakePanel(7, 61, {260, 180}, 100.0, 0.03, 0.05);
    test::WriteBfile(panel_, dir_ + "/p");
  }
  // This runs even when SetUp stopped at its assertion; dir_ is then still empty and rm gets no
  // operand.
  void TearDown() override { system(("rm -rf " + dir_).c_str()); }

  std::string dir_;
  PanelFixture panel_;
};

// A file that cannot be opened gives an empty string and no failure, so two missing files would
// compare equal. Callers need a separate check that something was written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The written fileset, read back by the regression's own reader.
TessarRawScoresStruct ReadScores(const std::string& prefix) {
  TessarRawScoresStruct raw;
  // EXPECT and not ASSERT, because the fatal macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_EQ(TessarReadLdscoreFile((prefix + ".l2.ldscore.gz").c_str(), &raw), 0);
  return raw;
}

// Walks the slow result in panel order and moves through the written rows only for variants that
// should have been printed, so order, IDs and scores are checked in one pass. A fatal assertion
// here leaves only this helper; the calling test goes on.
void ExpectMatches(const SlowResult& slow, const TessarRawScoresStruct& got,
                   const std::set<std::string>* printed = nullptr) {
  const size_t cols = slow.m.size();
  ASSERT_EQ(got.annot_names.size(), cols);
  size_t row = 0;
  for (size_t j = 0; j != slow.ids.size(); ++j) {
    if (printed && !printed->count(slow.ids[j])) continue;
    // Stops before reading past a file that is too short; the check after the loop catches one
    // with rows left over.
    ASSERT_LT(row, got.ids.size());
    ASSERT_EQ(got.ids[row], slow.ids[j]);
    for (size_t c = 0; c != cols; ++c) {
      // The scores read back are row-major, one value per column for each variant. The tolerance
      // is absolute, the same for small and large scores.
      EXPECT_NEAR(got.ld_scores[row * cols + c], slow.ld[j][c], 0.0006)
          << slow.ids[j] << " column " << c;
    }
    ++row;
  }
  EXPECT_EQ(row, got.ids.size());
}

void ExpectCounts(const std::string& path, const std::vector<double>& want) {
  std::vector<double> m;
  ASSERT_EQ(TessarReadMFile(path.c_str(), &m), kTessarMFileRead) << path;
  ASSERT_EQ(m.size(), want.size());
  // The tolerance grows with the size of the count: 1e-6 for a wanted 0, about 4.4e-4 for 440. The
  // absolute value keeps it positive for the sum of an annotation with negative values.
  for (size_t c = 0; c != m.size(); ++c) EXPECT_NEAR(m[c], want[c], 1e-6 * (1 + std::fabs(want[c])));
}

// One run to compare with the slow computation. The flags say which of the shared list and
// annotation files the run is given; thin picks the annotation file and matters only when annot is
// set.
struct Case {
  const char* name;
  TessarL2WindowKind kind;
  double window;
  double maf;
  bool extract, keep, print, annot, thin;
};

TEST_F(L2Test, MatchesTheDefinition) {
  const Case cases[] = {
      {"cm", kTessarL2WindowCm, 0.3, 0, false, false, false, false, false},
      {"kb", kTessarL2WindowKb, 2.5, 0, false, false, false, false, false},
      {"snps", kTessarL2WindowSnps, 17, 0, false, false, false, false, false},
      {"maf_extract_keep", kTessarL2WindowCm, 0.5, 0.12, true, true, false, false, false},
      {"annot_print", kTessarL2WindowCm, 0.4, 0, false, false, true, true, false},
      {"thin", kTessarL2WindowSnps, 40, 0.02, false, true, false, true, true},
  };
  // Annotations: a 0/1 one, a continuous one with negative values.
  std::vector<std::vector<double>> annot;
  for (size_t v = 0; v != panel_.ids.size(); ++v) {
    // The first column is 1 on every third variant. The second first turns negative at v = 9,
    // where sin(3.33) * 2.5 is about -0.47.
    annot.push_back({static_cast<double>(v % 3 == 0), std::sin(0.37 * v) * 2.5});
  }
  std::set<std::string> extract, printed;
  std::set<uint32_t> keep_idx;
  for (size_t v = 0; v != panel_.ids.size(); ++v) {
    // Of the 440 variants, extract leaves out 88 and keeps 352, while the print list names 110.
    if (v % 5 != 2) extract.insert(panel_.ids[v]);
    if (v % 4 == 1) printed.insert(panel_.ids[v]);
  }
  for (uint32_t s = 0; s != panel_.n; ++s) {
    // Drops samples 0, 6, ..., 60, which is 11 of the 61. The 50 kept are again not a multiple of
    // four, and they are scattered, so rows cannot just be cut short.
    if (s % 6 != 0) keep_idx.insert(s);
  }
  {
    // The streams live in this inner block so that their destructors flush and close the files
    // before any run below reads them.
    std::ofstream ex(dir_ + "/extract"), pr(dir_ + "/print"), kp(dir_ + "/keep");
    for (const auto& id : extract) ex << id << "\n";
    // An ID the panel lacks, which must be counted and not fail the run; extract_absent_ct is
    // checked against 1 for it.
    ex << "not_in_panel\n";
    for (const auto& id : printed) pr << id << "\n";
    for (uint32_t s : keep_idx) kp << panel_.fids[s] << " " << panel_.iids[s] << "\n";
    std::ofstream an(dir_ + "/a.annot"), th(dir_ + "/t.annot");
    // 17 significant digits bring a double back exactly, so the run reads the same annotation
    // values that the slow computation gets from memory.
    an.precision(17);
    th.precision(17);
    an << "CHR\tBP\tSNP\tCM\tbin\tcont\n";
    // The thin file has no variant columns, so its rows can be matched to the panel only by their
    // order. Its values are separated by a space and its header by a tab.
    th << "bin\tcont\n";
    for (size_t v = 0; v != panel_.ids.size(); ++v) {
      an << panel_.chrs[v] << "\t" << panel_.bps[v] << "\t" << panel_.ids[v] << "\t"
         << panel_.cms[v] << "\t" << annot[v][0] << "\t" << annot[v][1] << "\n";
      th << annot[v][0] << " " << annot[v][1] << "\n";
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TessarL2ListsStruct lists;
    std::string err;
    ASSERT_EQ(TessarL2ReadLists(c.extract ? (dir_ + "/extract").c_str() : nullptr,
                                c.keep ? (dir_ + "/keep").c_str() : nullptr,
                                c.print ? (dir_ + "/print").c_str() : nullptr, &lists, &err),
              0)
        << err;
    TessarL2OptionsStruct opts;
    opts.window_kind = c.kind;
    opts.window = c.window;
    opts.maf = c.maf;
    opts.lists = &lists;
    TessarL2AnnotInputStruct in;
    const std::string annot_path = dir_ + (c.thin ? "/t.annot" : "/a.annot");
    if (c.annot) {
      in.annot_path = annot_path.c_str();
      in.thin = c.thin;
    }
    const std::string out = dir_ + "/" + c.name;
    TessarL2SummaryStruct summary;
    ASSERT_EQ(TessarL2WriteFileset((dir_ + "/p").c_str(), nullptr, in, opts, out.c_str(),
                                   &summary, &err),
              0)
        << err;
    SlowOptions so;
    // The slow computation numbers its window kinds itself: 0 for cM, 1 for kb and 2 for a count
    // of variants. The tests below set these numbers directly.
    so.window_kind = c.kind == kTessarL2WindowCm ? 0 : (c.kind == kTessarL2WindowKb ? 1 : 2);
    so.window = c.window;
    so.maf = c.maf;
    if (c.extract) so.extract = &extract;
    if (c.keep) so.keep = &keep_idx;
    if (c.annot) so.annot = &annot;
    const SlowResult slow = test::SlowLdScores(panel_, so);
    ExpectMatches(slow, ReadScores(out), c.print ? &printed : nullptr);
    // The print list limits only the rows of scores. Both count files, and reference_ct below, are
    // compared with the whole reference set, whatever was printed.
    ExpectCounts(out + ".l2.M", slow.m);
    ExpectCounts(out + ".l2.M_5_50", slow.m_5_50);
    EXPECT_EQ(summary.reference_ct, slow.ids.size());
    if (c.extract) {
      EXPECT_EQ(summary.extract_absent_ct, 1u);
    }
    if (c.annot) {
      // Each annotation name gets the suffix L2; without annotations there is a single column
      // named just L2.
      EXPECT_EQ(summary.column_names, (std::vector<std::string>{"binL2", "contL2"}));
    } else {
      EXPECT_EQ(summary.column_names, std::vector<std::string>{"L2"});
    }
  }
}

// One run with a kb window (the VCF has no cM) over a panel of 1100
// samples, so that the pair kernels run over 18 words (the AVX2 one sums
// its byte counts more than once); with an annotation matrix when names is
// given.
std::string RunOnce(const char* bfile, const char* vcf, uint32_t threads,
                    const std::string& out, const std::vector<std::string>* names = nullptr,
                    const double* values = nullptr) {
  TessarL2OptionsStruct opts;
  opts.window_kind = kTessarL2WindowKb;
  opts.window = 3;
  opts.thread_ct = threads;
  TessarL2AnnotInputStruct in;
  in.names = names;
  in.values = values;
  TessarL2SummaryStruct summary;
  std::string err;
  EXPECT_EQ(TessarL2WriteFileset(bfile, vcf, in, opts, out.c_str(), &summary, &err), 0) << err;
  // The three files are joined so that one string comparison covers them all. The scores are taken
  // as compressed bytes, so the compressed stream itself must not depend on the thread count
  // either.
  return ReadAll(out + ".l2.ldscore.gz") + ReadAll(out + ".l2.M") + ReadAll(out + ".l2.M_5_50");
}

// Every kernel set, thread count and input format gives the same bytes,
// without annotations and with 27, 14 and 7 columns (whole blocks of
// columns, then a last block of one, two or three vectors of either
// width), and the result matches the definition.
TEST_F(L2Test, SameOutputForThreadsKernelsAndVcf) {
  const PanelFixture wide = test::MakePanel(11, 1100, {900, 300}, 300.0, 0.02, 0.03);
  test::WriteBfile(wide, dir_ + "/w");
  test::WriteVcf(wide, dir_ + "/w.vcf");
  const std::string bfile = dir_ + "/w";
  const std::string vcf = dir_ + "/w.vcf";
  for (const int col_ct : {0, 27, 14, 7}) {
    SCOPED_TRACE(col_ct);
    std::vector<std::string> names;
    for (int c = 0; c != col_ct; ++c) names.push_back("a" + std::to_string(c));
    // The same numbers in two layouts: rows is nested for the slow computation, values is flat and
    // row-major for the run.
    std::vector<std::vector<double>> rows;
    std::vector<double> values;
    for (size_t v = 0; v != wide.ids.size(); ++v) {
      rows.emplace_back();
      for (int c = 0; c != col_ct; ++c) {
        // Every third column is 0/1 and shifted by its index: column 0 is set at v = 0, 4, 8 and
        // column 3 at v = 1, 5, 9. The others are sines with both signs.
        const double x = c % 3 == 0 ? static_cast<double>((v + c) % 4 == 0)
                                    : std::sin(0.1 * static_cast<double>(v) + c);
        rows.back().push_back(x);
        values.push_back(x);
      }
    }
    const std::vector<std::string>* n = col_ct ? &names : nullptr;
    const double* x = col_ct ? values.data() : nullptr;
    const std::string one = RunOnce(bfile.c_str(), nullptr, 1, dir_ + "/t1", n, x);
    // Guards the equalities below, which would also hold if every run had written nothing.
    EXPECT_GT(one.size(), 1000u);
    EXPECT_EQ(RunOnce(bfile.c_str(), nullptr, 2, dir_ + "/t2", n, x), one);
    EXPECT_EQ(RunOnce(bfile.c_str(), nullptr, 3, dir_ + "/t3", n, x), one);
    EXPECT_EQ(RunOnce(nullptr, vcf.c_str(), 2, dir_ + "/v", n, x), one);
    for (const TessarL2KernelSet set : {kTessarL2KernelsAvx2, kTessarL2KernelsPlain}) {
      // The limit takes no run or options object, so it stays in force for later runs until it is
      // set again.
      TessarL2LimitKernels(set);
      EXPECT_EQ(RunOnce(bfile.c_str(), nullptr, 2, dir_ + "/limited", n, x), one)
          << TessarL2KernelName();
    }
    // Lifts the limit again, so that the next column count starts from the widest set. The checks
    // above are non-fatal, so this line is reached even after a mismatch.
    TessarL2LimitKernels(kTessarL2KernelsAvx512);
    SlowOptions so;
    so.window_kind = 1;
    so.window = 3;
    if (col_ct) so.annot = &rows;
    // Only the one-thread output is compared with the definition, since the others were required
    // to equal it. It must be read in this pass, because the next column count overwrites t1.
    ExpectMatches(test::SlowLdScores(wide, so), ReadScores(dir_ + "/t1"));
  }
}

// A chromosome long enough that the window drops its oldest variants (in
// whole groups of eight) several times on the way, on one thread and on
// two, against the definition.
TEST_F(L2Test, LongChromosomeWindowSlides) {
  // Neither length is a multiple of eight (13001 = 1625 * 8 + 1, 517 = 64 * 8 + 5), so both
  // chromosomes end within a group.
  const PanelFixture long_panel = test::MakePanel(5, 40, {13001, 517}, 3000.0, 0.02, 0.05);
  test::WriteBfile(long_panel, dir_ + "/long");
  std::string outputs[2];
  for (uint32_t threads : {1u, 2u}) {
    TessarL2OptionsStruct opts;
    opts.window_kind = kTessarL2WindowSnps;
    opts.window = 25;
    opts.thread_ct = threads;
    TessarL2SummaryStruct summary;
    std::string err;
    const std::string out = dir_ + "/long_out" + std::to_string(threads);
    ASSERT_EQ(TessarL2WriteFileset((dir_ + "/long").c_str(), nullptr, TessarL2AnnotInputStruct(),
                                   opts, out.c_str(), &summary, &err),
              0)
        << err;
    outputs[threads - 1] = ReadAll(out + ".l2.ldscore.gz");
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  SlowOptions so;
  so.window_kind = 2;
  so.window = 25;
  ExpectMatches(test::SlowLdScores(long_panel, so), ReadScores(dir_ + "/long_out1"));
}

// Each case breaks one thing and must return 1 with a message that starts with "Error: " and
// contains the given fragment, and must leave neither the scores nor the .l2.M file behind.
TEST_F(L2Test, BadInputFailsWithoutOutput) {
  const std::string p = dir_ + "/p";
  auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(dir_ + "/" + name) << text;
    return dir_ + "/" + name;
  };
  // An .annot of the panel with one row changed, cut, or with a row too many.
  std::string good = "CHR\tBP\tSNP\tCM\tA\n";
  for (size_t v = 0; v != panel_.ids.size(); ++v) {
    good += panel_.chrs[v] + "\t" + std::to_string(panel_.bps[v]) + "\t" + panel_.ids[v] +
            "\t0\t1\n";
  }
  std::string changed = good;
  // Index 7 is the eighth data row, hence "Row 8 of": rows are counted from 1 without the header.
  // The tab in the search keeps a longer ID that begins the same way from matching.
  changed.replace(changed.find(panel_.ids[7] + "\t"), panel_.ids[7].size(), "rsX");
  std::string nan_value = good;
  // The last such match is the value of the final row, so only that row is bad.
  nan_value.replace(nan_value.rfind("\t1\n"), 3, "\tx\n");
  struct Case {
    const char* what;
    std::string annot;
    uint32_t thin;
    TessarL2WindowKind kind;
    double window;
    uint32_t yes_really;
    const char* keep;
    const char* message;
  };
  const std::string bin = "bin\n";
  // The cut file ends at the first newline past the middle, so its rows are whole and only their
  // number is wrong. The thin file has two rows of values, hence "ends after 2". The line break
  // inside "at least\n3" is part of the expected message.
  const Case cases[] = {
      {"whole chromosome", "", 0, kTessarL2WindowCm, 100, 0, nullptr, "spans the whole chromosome"},
      {"annot row differs", changed, 0, kTessarL2WindowCm, 0.3, 0, nullptr,
       "Row 8 of"},
      {"annot cut", good.substr(0, good.find('\n', good.size() / 2) + 1), 0, kTessarL2WindowCm, 0.3, 0, nullptr,
       "ends after"},
      {"annot extra row", good + "1\t1\tx\t0\t1\n", 0, kTessarL2WindowCm, 0.3, 0, nullptr,
       "more rows"},
      {"annot header", "SNP\tCHR\tBP\tCM\tA\n", 0, kTessarL2WindowCm, 0.3, 0, nullptr,
       "must begin with the columns CHR, BP, SNP and CM"},
      {"annot value", nan_value, 0, kTessarL2WindowCm, 0.3, 0, nullptr, "finite number"},
      {"thin too short", bin + "1\n0\n", 1, kTessarL2WindowSnps, 3, 0, nullptr, "ends after 2"},
      {"keep too few", "", 0, kTessarL2WindowSnps, 3, 0, "F1 I1\nF2 I2\n", "at least\n3"},
      {"negative window", "", 0, kTessarL2WindowKb, -1, 0, nullptr, "non-negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TessarL2ListsStruct lists;
    std::string err;
    if (c.keep) {
      // Reading a list of two samples must succeed; the failure is expected only from the run
      // itself.
      ASSERT_EQ(TessarL2ReadLists(nullptr, write("keep", c.keep).c_str(), nullptr, &lists, &err),
                0);
    }
    TessarL2OptionsStruct opts;
    opts.window_kind = c.kind;
    opts.window = c.window;
    opts.yes_really = c.yes_really;
    opts.lists = &lists;
    TessarL2AnnotInputStruct in;
    std::string annot_path;
    if (!c.annot.empty()) {
      annot_path = write("bad.annot", c.annot);
      in.annot_path = annot_path.c_str();
      in.thin = c.thin;
    }
    TessarL2SummaryStruct summary;
    const std::string out = dir_ + "/bad";
    EXPECT_EQ(TessarL2WriteFileset(p.c_str(), nullptr, in, opts, out.c_str(), &summary, &err),
              1);
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix.
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // A nonzero result means the file does not exist. All cases share one output prefix, so a file
    // left by one case would also fail those after it.
    EXPECT_NE(access((out + ".l2.ldscore.gz").c_str(), F_OK), 0);
    EXPECT_NE(access((out + ".l2.M").c_str(), F_OK), 0);
  }
  // The whole-chromosome window is allowed on request.
  TessarL2OptionsStruct opts;
  // The same window size as in the first failing case, now with yes_really set; the kind is left
  // at its default.
  opts.window = 100;
  opts.yes_really = 1;
  TessarL2SummaryStruct summary;
  std::string err;
  EXPECT_EQ(TessarL2WriteFileset(p.c_str(), nullptr, TessarL2AnnotInputStruct(), opts,
                                 (dir_ + "/all").c_str(), &summary, &err),
            0)
      << err;
}

TEST_F(L2Test, PanelOrderFailures) {
  // Chromosome 1 again after chromosome 2, and positions out of order.
  PanelFixture split = panel_;
  // Variant 10 lies among the first 260 and variant 300 beyond them, so the swap puts one variant
  // of each chromosome inside the other.
  std::swap(split.chrs[10], split.chrs[300]);
  test::WriteBfile(split, dir_ + "/split");
  PanelFixture unsorted = panel_;
  // Both variants are on the first chromosome and only their cM values are swapped; the bp
  // positions stay as they were.
  std::swap(unsorted.cms[20], unsorted.cms[40]);
  test::WriteBfile(unsorted, dir_ + "/unsorted");
  const std::pair<const char*, const char*> cases[] = {
      {"/split", "are not together"},
      {"/unsorted", "out of order"},
  };
  for (const auto& c : cases) {
    TessarL2OptionsStruct opts;
    opts.window = 0.3;
    // The std::string makes this compare the text; two const char pointers would compare
    // addresses.
    if (c.first == std::string("/split")) {
      opts.window_kind = kTessarL2WindowSnps;
      opts.window = 3;
    }
    TessarL2SummaryStruct summary;
    std::string err;
    EXPECT_EQ(TessarL2WriteFileset((dir_ + c.first).c_str(), nullptr, TessarL2AnnotInputStruct(),
                                   opts, (dir_ + "/o").c_str(), &summary, &err),
              1);
    EXPECT_NE(err.find(c.second), std::string::npos) << err;
  }
}

// The log's quartiles against the sorted values: few rows (where two
// quartiles share an order statistic), ties, and a column in reverse order.
TEST(L2SummaryTest, QuartilesMatchTheSortedValues) {
  for (size_t rows : {1, 2, 3, 4, 5, 7, 8, 9, 100, 1001}) {
    SCOPED_TRACE(rows);
    TessarL2ColumnStatsStruct st;
    // Only the quartiles are checked, so the other statistics are zeros, sized for the two
    // columns.
    st.row_ct = rows;
    st.sum.assign(2, 0.0);
    st.sum_sq.assign(2, 0.0);
    st.min.assign(2, 0.0);
    st.max.assign(2, 0.0);
    std::vector<std::vector<double>> cols(2);
    for (size_t r = 0; r != rows; ++r) {
      // 7919 leaves 2 when divided by 13, so this column runs 0, 1, ..., 6, 0.5, 1.5 and so on
      // through 13 distinct values; ties appear from 14 rows on. The second column falls steadily
      // to 1.25.
      const double x[2] = {static_cast<double>((r * 7919) % 13) * 0.5,
                           static_cast<double>(rows - r) + 0.25};
      for (int c = 0; c != 2; ++c) {
        st.sample.push_back(x[c]);
        cols[c].push_back(x[c]);
      }
    }
    std::vector<TessarL2ColumnSummaryStruct> got;
    TessarL2Summarize(st, &got);
    ASSERT_EQ(got.size(), 2u);
    for (int c = 0; c != 2; ++c) {
      std::vector<double>& v = cols[c];
      std::sort(v.begin(), v.end());
      // Linear interpolation between neighbours in sorted order. For four rows the second column
      // sorts to 1.25, 2.25, 3.25, 4.25; p = 0.25 gives position 0.75, and so 1.25 + 0.75 * 1 = 2.
      const auto quantile = [&](double p) {
        const double pos = p * static_cast<double>(v.size() - 1);
        const size_t lo = static_cast<size_t>(pos);
        // With a single row every position is 0 and there is no upper neighbour to read.
        if (lo + 1 >= v.size()) return v[lo];
        return v[lo] + (pos - static_cast<double>(lo)) * (v[lo + 1] - v[lo]);
      };
      // Exact equality, not a tolerance: the summary has to arrive at the same double as the
      // formula above.
      EXPECT_EQ(got[c].q1, quantile(0.25));
      EXPECT_EQ(got[c].median, quantile(0.5));
      EXPECT_EQ(got[c].q3, quantile(0.75));
    }
  }
}

}  // namespace
}  // namespace varnel2

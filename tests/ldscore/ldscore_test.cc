// LD Score filesets and variant-count files: header rules, compressed and
// plain files, per-chromosome discovery, ordering, de-duplication,
// concatenation, the annotation limit, and every error message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/fields.h"
#include "tessar/readers/ldscore.h"
#include "tests/ldscore/test_util.h"
#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

// The decimal scanner may differ from the nearest double in its last bits.
void ExpectScores(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
}

struct ReadResult {
  int status;
  std::string err;
  TessarScoresStruct scores;
};

ReadResult Read(const std::string& filesets, uint32_t per_chrom) {
  ReadResult r;
  Captured c = CaptureOutput(
      [&] { return TessarReadLdscores(filesets.c_str(), per_chrom, &r.scores); });
  r.status = c.status;
  r.err = c.err;
  return r;
}

// Every data path in a comma list made absolute.
std::string Paths(const std::string& rel_list) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t comma = rel_list.find(',', start);
    out += DataPath(rel_list.substr(start, comma - start));
    if (comma == std::string::npos) break;
    out += ',';
    start = comma + 1;
  }
  return out;
}

// single.l2.ldscore after sorting: chromosome 1 rows by position (rs_dup of
// chromosome 1 beats its chromosome-2 copy read earlier; rs_dup and rs3 tie on
// position and keep reading order), then 2, then X (met first), then MT. The
// NA row, the unreadable position, the short row and everything after the
// blank line are gone.
const std::vector<std::string> kSingleIds = {"rs1", "rs2", "rs_dup", "rs3",
                                             "rs5", "rsX0", "rsX1", "rsM1"};
const std::vector<double> kSingleScores = {1.5, 2.5, 3.0, 3.5, 5.5, 9.5, 9.0, 8.0};

TEST(LdscoreRead, OneFileInEveryForm) {
  const struct {
    const char* fileset;
    const char* note;
  } cases[] = {
      {"single", "plain, .l2.ldscore"},
      {"hash_gz", "gzip, #CHR header"},
      {"crlf_zst", "zstd, carriage returns"},
      {"bgzf", "BGZF, .ldscore.gz"},
      {"bare.txt", "bare path"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.note);
    ReadResult r = Read(DataPath(tc.fileset), 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.scores.ids, kSingleIds);
    ExpectScores(r.scores.ld_scores, kSingleScores);
    EXPECT_EQ(r.scores.annot_names, std::vector<std::string>{"L2"});
    EXPECT_EQ(r.scores.fileset_annot_cts, std::vector<uint32_t>{1});
  }
}

// Rows short of any of several score columns, or with a field that does
// not begin with a number in any of them, are dropped wherever the gap
// falls; bytes after a field's number and extra fields are ignored.
TEST(LdscoreRead, RowsShortOrBadInAnyScoreColumn) {
  const std::string dir = MakeScratchDir();
  WriteFile(dir + "/multi.l2.ldscore",
            "CHR SNP MAF BP A B C\n"
            "1 ok1 0.1 1 1.5 2.5 3.5\n"
            "1 noMaf\n"
            "1 noA 0.1 2\n"
            "1 noB 0.1 3 1.000\n"
            "1 noC 0.1 5 1.000 2.000\t\n"
            "1 naA 0.1 6 NA 2.000 3.000\n"
            "1 naB 0.1 7 1.000 x 3.000\n"
            "1 naC 0.1 8 1.000 2.000 nan\n"
            "1 ok2 any 9 -1.250 12.345 0.001 extra fields\n"
            "1 ok3 0.1 10 1.000 2.000 3.00z\n");
  ReadResult r = Read(dir + "/multi", 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.scores.ids, (std::vector<std::string>{"ok1", "ok2", "ok3"}));
  EXPECT_EQ(r.scores.ld_scores,
            (std::vector<double>{1.5, 2.5, 3.5, -1.25, 12.345, 0.001, 1, 2, 3}));
}

// A fileset given as a pipe (a shell's <(...)) is read whole: sizing the
// matrix never reads from anything but a regular file.
TEST(LdscoreRead, PipeIsReadWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "CHR SNP BP L2\n1 rs1 10 1.5\n1 rs2 20 2.5\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  ReadResult r = Read("/dev/fd/" + std::to_string(fds[0]), 0);
  close(fds[0]);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.scores.ids, (std::vector<std::string>{"rs1", "rs2"}));
  EXPECT_EQ(r.scores.ld_scores, (std::vector<double>{1.5, 2.5}));
}

TEST(LdscoreRead, WithoutPositionRowsKeepFileOrder) {
  ReadResult r = Read(DataPath("nopos"), 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.scores.ids, (std::vector<std::string>{"rsB", "rsA", "rsC"}));
  ExpectScores(r.scores.ld_scores, {2.0, 1.0, 4.0});
}

TEST(LdscoreRead, PerChromosomeFilesets) {
  const struct {
    const char* fileset;
    std::vector<std::string> ids;
    std::vector<double> scores;
  } cases[] = {
      // Chromosome 1 plain (its .gz decoy ignored), 2 gzip, 3 .ldscore.zst,
      // no 4, 5 with another column order; rsdup of chromosome 2 wins.
      {"perchr/ld",
       {"rs11", "rs12", "rs21", "rsdup", "rs31", "rs51"},
       {1.1, 1.2, 2.1, 2.3, 3.1, 5.1}},
      {"at/c@.x", {"a1", "a2"}, {0.5, 0.7}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.fileset);
    ReadResult r = Read(DataPath(tc.fileset), 1);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.scores.ids, tc.ids);
    ExpectScores(r.scores.ld_scores, tc.scores);
  }
}

TEST(LdscoreRead, FilesetsConcatenateSideways) {
  ReadResult r = Read(Paths("cat/a,cat/b"), 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.scores.ids, (std::vector<std::string>{"v1", "v2", "v3"}));
  EXPECT_EQ(r.scores.annot_names, (std::vector<std::string>{"L2_0", "L2_1", "Other_1"}));
  EXPECT_EQ(r.scores.fileset_annot_cts, (std::vector<uint32_t>{1, 2}));
  ExpectScores(r.scores.ld_scores, {0.1, 1, 10, 0.2, 2, 20, 0.3, 3, 30});
}

TEST(LdscoreRead, ErrorMessages) {
  const std::string d = DataDir();
  const struct {
    std::string filesets;
    uint32_t per_chrom;
    std::string err;
  } cases[] = {
      {d + "/nothere", 0,
       "Error: Could not find LD Scores at " + d + "/nothere[.l2.ldscore/.gz/.zst/.bz2].\n"},
      {d + "/nothere", 1,
       "Error: No LD Score files found for " + d + "/nothere (expected\n" + d +
           "/nothere<chr>.l2.ldscore[.gz]).\n"},
      {d + "/perchr", 0, "Error: Failed to open " + d + "/perchr.\n"},
      {d + "/ss/empty.sumstats", 0, "Error: " + d + "/ss/empty.sumstats is empty.\n"},
      {d + "/ss/blank_first.sumstats", 0,
       "Error: " + d + "/ss/blank_first.sumstats is empty.\n"},
      {d + "/noid", 0,
       "Error: " + d + "/noid.l2.ldscore must have a SNP (or ID) column.\n"},
      {d + "/nold", 0, "Error: " + d + "/nold.l2.ldscore has no LD Score column.\n"},
      {d + "/badcols/ld", 1,
       "Error: " + d +
           "/badcols/ld2.l2.ldscore does not have the same LD Score columns as the "
           "other files in\nits fileset.\n"},
      {Paths("cat/a,cat/c"), 0,
       "Error: LD Score filesets for concatenation must cover the same variants in\n"
       "the same order; " + d + "/cat/c does not match " + d + "/cat/a.\n"},
      // A later fileset's failure ends the read too.
      {Paths("cat/a,nothere"), 0,
       "Error: Could not find LD Scores at " + d + "/nothere[.l2.ldscore/.gz/.zst/.bz2].\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.filesets);
    ReadResult r = Read(tc.filesets, tc.per_chrom);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tc.err);
  }
}

// A header with `cols` LD Score columns over the same two variants.
std::string WideFile(int cols) {
  std::string s = "SNP";
  for (int c = 0; c < cols; ++c) s += " A" + std::to_string(c);
  for (const char* id : {"\nr1", "\nr2"}) {
    s += id;
    for (int c = 0; c < cols; ++c) s += " 1";
  }
  return s + "\n";
}

TEST(LdscoreRead, AnnotationLimit) {
  const std::string dir = MakeScratchDir();
  WriteFile(dir + "/w128.l2.ldscore", WideFile(128));
  WriteFile(dir + "/w129.l2.ldscore", WideFile(129));
  ReadResult ok = Read(dir + "/w128," + dir + "/w128", 0);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.scores.annot_names.size(), 256u);
  EXPECT_EQ(ok.scores.annot_names[255], "A127_1");
  ReadResult bad = Read(dir + "/w128," + dir + "/w129", 0);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: 257 LD Score columns exceeds the 256-annotation limit.\n");
}

// Text of an LD Score file with `rows` rows (about 40 bytes each).
std::string ManyRows(int chrom, int rows) {
  std::string s = "CHR SNP BP CM MAF L2\n";
  for (int i = 0; i < rows; ++i) {
    s += std::to_string(chrom) + " rs" + std::to_string(chrom * 10000000 + i) + " " +
         std::to_string(1000 + i) + " 0 0.25 " + std::to_string(i % 97) + ".125\n";
  }
  return s;
}

// A damaged compressed file never yields the rows read before the damage.
TEST(LdscoreRead, TruncatedCompressedFileFails) {
  const std::string dir = MakeScratchDir();
  const struct {
    const char* name;
    int rows;
  } sizes[] = {{"small", 50}, {"large", 100000}};  // large: > 2 MiB of text
  for (const auto& sz : sizes) {
    SCOPED_TRACE(sz.name);
    const std::string text = ManyRows(1, sz.rows);
    const std::string whole = dir + "/" + sz.name + "_ok.l2.ldscore.gz";
    const std::string cut = dir + "/" + sz.name + "_cut.l2.ldscore.gz";
    WriteGzip(whole, text);
    WriteGzip(cut, text, 0.6);
    ReadResult good = Read(dir + "/" + sz.name + "_ok", 0);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.scores.ids.size(), static_cast<size_t>(sz.rows));
    ReadResult bad = Read(dir + "/" + sz.name + "_cut", 0);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Error: Failed to read " + cut + ".\n");
  }
  // In a per-chromosome set the damaged chromosome fails the whole read.
  WriteGzip(dir + "/pc1.l2.ldscore.gz", ManyRows(1, 10));
  WriteGzip(dir + "/pc2.l2.ldscore.gz", ManyRows(2, 100000), 0.5);
  ReadResult bad = Read(dir + "/pc", 1);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: Failed to read " + dir + "/pc2.l2.ldscore.gz.\n");
}

// Scores must be exactly what the general decimal scanner gives for their
// text, whatever shortcut the reader takes for common forms.
TEST(LdscoreRead, ScoresMatchTheDecimalScanner) {
  std::vector<std::string> texts = {"0",     "-0",     "-0.000", "5.",     ".5",
                                    "-.25",  "+1.5",   "1e3",    "2.5E-3", "007.50",
                                    "12345678901234.5", "123456789012345.6",
                                    "0.000000000000001", "0.0000000000000001",
                                    "99999999999999999", "1.5x"};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; ++i) {
    std::string t = (rng() % 5 == 0) ? "-" : "";
    t += std::to_string(rng() % 100000);
    const int frac = static_cast<int>(rng() % 12);
    if (frac) {
      t += '.';
      for (int k = 0; k < frac; ++k) t += static_cast<char>('0' + rng() % 10);
    }
    texts.push_back(t);
  }
  std::string file = "SNP L2\n";
  for (size_t i = 0; i < texts.size(); ++i) {
    file += "id" + std::to_string(i) + " " + texts[i] + "\n";
  }
  const std::string dir = MakeScratchDir();
  WriteFile(dir + "/nums.l2.ldscore", file);
  ReadResult r = Read(dir + "/nums", 0);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.scores.ld_scores.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    double want;
    ASSERT_TRUE(ScanadvDouble(texts[i].c_str(), &want)) << texts[i];
    const double got = r.scores.ld_scores[i];
    EXPECT_EQ(memcmp(&got, &want, sizeof(double)), 0) << texts[i] << " " << got;
  }
}

// What the reader must make of one line, worked out the slow way: split the
// fields, then scan each with the general decimal scanner.
struct ModelRowStruct {
  bool kept = false;
  std::string id;
  std::string chr;
  int64_t bp = 0;
  std::vector<double> scores;
};

// Columns: SNP, CHR, a score, BP, CM (skipped), then kModelTail scores.
constexpr int kModelTail = 9;

ModelRowStruct ModelRow(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size() || static_cast<unsigned char>(line[i]) <= 32) break;
    const size_t start = i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > 32) ++i;
    fields.push_back(line.substr(start, i - start));
  }
  ModelRowStruct row;
  if (fields.size() < 5 + kModelTail) return row;
  auto score = [&row](const std::string& f) {
    double v;
    if (!ScanadvDouble(f.c_str(), &v)) return false;
    row.scores.push_back(v);
    return true;
  };
  if (!score(fields[2])) return row;
  const std::string& bp = fields[3];
  if (bp.size() <= 15 && bp.find_first_not_of("0123456789") == std::string::npos) {
    row.bp = std::stoll(bp);
  } else {
    double v;
    if (!ScanadvDouble(bp.c_str(), &v)) return row;
    row.bp = v >= 9223372036854775807.0    ? INT64_MAX
             : v <= -9223372036854775808.0 ? INT64_MIN
                                           : static_cast<int64_t>(v);
  }
  for (int c = 0; c < kModelTail; ++c) {
    if (!score(fields[5 + c])) return row;
  }
  row.kept = true;
  row.id = fields[0];
  row.chr = fields[1];
  return row;
}

// Random field text: mostly the forms LD Scores, chromosomes and positions
// are written in, sometimes one the fast paths must hand over.
std::string RandomScore(std::mt19937_64& rng) {
  static const char* const kOdd[] = {"NA", "-1.250", "-0.000", ".5", "1e3", "1.234x",
                                     "12.3456", "0", "5.", "+1.5", "1.2", "007.500",
                                     "1234.567", "-", "1..234", "1.234e", "1.234e-2"};
  std::string t;
  const uint32_t shape = rng() % 20;
  if (shape < 2) return kOdd[rng() % (sizeof kOdd / sizeof *kOdd)];
  const int int_ct = shape < 14 ? 1 : shape < 19 ? 2 : 3;
  for (int k = 0; k < int_ct; ++k) t += static_cast<char>('0' + rng() % 10);
  t += '.';
  for (int k = 0; k < 3; ++k) t += static_cast<char>('0' + rng() % 10);
  return t;
}

std::string RandomPosition(std::mt19937_64& rng) {
  static const char* const kOdd[] = {"1.5e3", "12.9", "-7", "abc", "1e300", "00000000000000012"};
  if (rng() % 20 == 0) return kOdd[rng() % (sizeof kOdd / sizeof *kOdd)];
  std::string t = std::to_string(1 + rng() % 9);
  const int more = static_cast<int>(rng() % 17);
  for (int k = 0; k < more; ++k) t += static_cast<char>('0' + rng() % 10);
  return t;
}

// Every row, over several buffer refills, as a field-splitting model reads
// it: kept or dropped alike, with each score, position and chromosome code
// bit for bit. Covers the fixed-point forms followed by a tab or by the
// line's end, everything they hand over, ragged separators, short and long
// rows, and rows that straddle the end of the lines in the buffer.
TEST(LdscoreRead, RowsMatchAFieldSplittingModel) {
  std::mt19937_64 rng(23);
  static const char* const kSeps[] = {"\t", "\t", "\t", "\t", "\t", "\t", " ", "\t\t", " \t"};
  static const char* const kEnds[] = {"\n", "\n", "\n", "\r\n", "\t\n", " x\n"};
  static const char* const kChroms[] = {"1", "2", "22", "X", "chr5", "03", "1.5", "chrUn_gl000220", "12345678", "123456789"};
  std::string text = "SNP\tCHR\tS\tBP\tCM";
  for (int c = 0; c < kModelTail; ++c) text += "\tT" + std::to_string(c);
  text += '\n';
  std::vector<std::string> lines;
  for (int r = 0; r < 30000; ++r) {
    std::vector<std::string> f = {"rs" + std::to_string(r), kChroms[rng() % 10],
                                  RandomScore(rng), RandomPosition(rng), "0.25"};
    for (int c = 0; c < kModelTail; ++c) f.push_back(RandomScore(rng));
    const uint32_t shape = rng() % 50;
    if (shape == 0) f.resize(rng() % f.size() + 1);  // short
    if (shape == 1) f.push_back("9.999");             // one field more
    std::string line;
    for (size_t c = 0; c < f.size(); ++c) {
      if (c) line += kSeps[rng() % (sizeof kSeps / sizeof *kSeps)];
      line += f[c];
    }
    line += kEnds[rng() % (sizeof kEnds / sizeof *kEnds)];
    lines.push_back(line);
    text += line;
  }
  std::vector<double> want_scores;
  std::vector<std::string> want_ids;
  std::vector<int64_t> want_bps;
  std::vector<std::string> want_chrs;
  for (const std::string& line : lines) {
    ModelRowStruct row = ModelRow(line);
    if (!row.kept) continue;
    want_ids.push_back(row.id);
    want_bps.push_back(row.bp);
    want_chrs.push_back(row.chr);
    want_scores.insert(want_scores.end(), row.scores.begin(), row.scores.end());
  }
  ASSERT_GT(want_ids.size(), 20000u);
  const std::string dir = MakeScratchDir();
  WriteFile(dir + "/m.l2.ldscore", text);
  WriteGzip(dir + "/m.l2.ldscore.gz", text);
  for (const char* name : {"/m.l2.ldscore", "/m.l2.ldscore.gz"}) {
    SCOPED_TRACE(name);
    TessarRawScoresStruct raw;
    ASSERT_EQ(TessarReadLdscoreFile((dir + name).c_str(), &raw), 0);
    ASSERT_EQ(raw.ids, want_ids);
    ASSERT_EQ(raw.bps, want_bps);
    ASSERT_EQ(raw.ld_scores.size(), want_scores.size());
    for (size_t i = 0; i < want_scores.size(); ++i) {
      ASSERT_EQ(memcmp(&raw.ld_scores[i], &want_scores[i], sizeof(double)), 0)
          << i << " " << raw.ld_scores[i] << " " << want_scores[i];
    }
    // Numbers truncated; names coded in order of first appearance.
    std::map<std::string, int64_t> names;
    for (size_t i = 0; i < want_chrs.size(); ++i) {
      const std::string& c = want_chrs[i];
      double v;
      int64_t want;
      if (ScanadvDouble(c.c_str(), &v)) {
        want = static_cast<int64_t>(v);
      } else {
        want = names.emplace(c, 4611686018427387903LL + static_cast<int64_t>(names.size()))
                   .first->second;
      }
      ASSERT_EQ(raw.chrs[i], want) << c;
    }
  }
}

// Chromosome and position fields longer than any integer (found by fuzzing:
// the fast integer path overflowed) read like the decimal scanner reads
// them, saturated, and sort after every ordinary value.
TEST(LdscoreRead, OverlongIntegerFieldsSaturate) {
  const std::string dir = MakeScratchDir();
  WriteFile(dir + "/big.l2.ldscore",
            "CHR SNP BP L2\n"
            "1 rsBigBp 22222222222222222222222 1\n"
            "1 rsSmall 5 2\n"
            "222222222222222222222222222 rsBigChr 1 3\n"
            "1 rsMid 1000000000000000 4\n");
  ReadResult r = Read(dir + "/big", 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.scores.ids,
            (std::vector<std::string>{"rsSmall", "rsMid", "rsBigBp", "rsBigChr"}));
}

// A per-chromosome set whose first file predicts far too few rows (long
// skipped fields) reads exactly like the same rows in one file: rows past
// the reserved room, and dropped rows on either side of it, land in order.
TEST(LdscoreRead, PerChromosomeSetEqualsOneFile) {
  const std::string dir = MakeScratchDir();
  const std::string header = "CHR SNP BP CM L2 L2b\n";
  std::string chr1, chr2;
  for (int i = 0; i < 3; ++i) {
    chr1 += "1 a" + std::to_string(i) + " " + std::to_string(i) + " " +
            std::string(20000, 'c') + " 1." + std::to_string(i) + " 2\n";
  }
  chr1 += "1 dropped 9 0 NA 2\n";
  for (int i = 0; i < 5000; ++i) {
    chr2 += "2 b" + std::to_string(i) + " " + std::to_string(i) + " 0 " +
            (i % 997 == 5 ? "NA" : std::to_string(i) + ".25") + " " + std::to_string(i % 13) +
            "\n";
  }
  WriteFile(dir + "/set1.l2.ldscore", header + chr1);
  WriteFile(dir + "/set2.l2.ldscore", header + chr2);
  WriteFile(dir + "/all.l2.ldscore", header + chr1 + chr2);
  ReadResult set = Read(dir + "/set", 1);
  ReadResult all = Read(dir + "/all", 0);
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(set.scores.ids.size(), 3u + 5000u - 6u);
  EXPECT_EQ(set.scores.ids, all.scores.ids);
  EXPECT_EQ(set.scores.ld_scores, all.scores.ld_scores);
}

// The files of a per-chromosome set, each opened ahead of its turn, join in
// file order: named chromosomes get their codes in order of first
// appearance over the whole set (so X, met first in file 1, sorts before
// MT and Y), duplicates across files keep the first row, and the result
// equals one file holding the same rows. Repeated, since the files ahead
// are decompressed at their own pace.
TEST(LdscoreRead, OpenedAheadEqualsOneFile) {
  const std::string dir = MakeScratchDir();
  const std::string header = "CHR SNP BP L2\n";
  const char* const kChroms[] = {"X", "MT", "5", "Y", "X", "3", "MT", "2"};
  std::string all;
  for (int f = 1; f <= 8; ++f) {
    std::string body;
    for (int i = 0; i < 400 * f; ++i) {
      const char* chr = (i % 3) ? kChroms[(f + i) % 8] : kChroms[f - 1];
      body += std::string(chr) + " v" + std::to_string((i * 7 + f) % 1500) + " " +
              std::to_string((i * 37) % 1000) + " " + std::to_string(f) + "." +
              std::to_string(i % 10) + "\n";
    }
    WriteFile(dir + "/set" + std::to_string(f) + ".l2.ldscore", header + body);
    all += body;
  }
  WriteFile(dir + "/all.l2.ldscore", header + all);
  const ReadResult one = Read(dir + "/all", 0);
  ASSERT_EQ(one.status, 0) << one.err;
  for (int run = 0; run < 10; ++run) {
    const ReadResult set = Read(dir + "/set", 1);
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.scores.ids, one.scores.ids);
    EXPECT_EQ(set.scores.ld_scores, one.scores.ld_scores);
  }
}

// With several bad files in a set, the message is the one reading the files
// in order meets first, whatever the files opened ahead of their turn hold.
TEST(LdscoreRead, FirstFailureInFileOrder) {
  const std::string dir = MakeScratchDir();
  std::string rows;
  for (int i = 0; i < 3000; ++i) rows += "1 r" + std::to_string(i) + " " + std::to_string(i) + " 1\n";
  struct Case {
    std::vector<std::string> files;  // set1, set2, ...
    int bad;                         // the file named in the message
    std::string message;             // with %s for its path
  };
  const std::string good = "CHR SNP BP L2\n" + rows;
  const std::string other_cols = "CHR SNP BP L2x\n" + rows;
  const std::string no_id = "CHR BP L2\n" + rows;
  const Case cases[] = {
      {{good, good, "", good, good, other_cols}, 3, "Error: %s is empty.\n"},
      {{good, other_cols, good, no_id}, 2,
       "Error: %s does not have the same LD Score columns as the other files in\n"
       "its fileset.\n"},
      {{good, good, good, good, good, no_id, ""}, 6,
       "Error: %s must have a SNP (or ID) column.\n"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string stem = dir + "/c" + std::to_string(k++) + "_";
    for (size_t f = 0; f < c.files.size(); ++f) {
      WriteFile(stem + std::to_string(f + 1) + ".l2.ldscore", c.files[f]);
    }
    const std::string bad = stem + std::to_string(c.bad) + ".l2.ldscore";
    char want[512];
    snprintf(want, sizeof(want), c.message.c_str(), bad.c_str());
    for (int run = 0; run < 5; ++run) {
      const ReadResult r = Read(stem, 1);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, want);
    }
  }
}

// Sorting and de-duplication against a slow, obviously correct version:
// rows as records, std::stable_sort, then a set of seen IDs.
TEST(LdscoreSortAndDedup, MatchesRecordSort) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    const size_t n = trial < 3 ? static_cast<size_t>(trial) : 1 + rng() % 3000;
    const size_t width = 1 + trial % 3;
    const bool sorted_input = trial % 5 == 0;
    const bool has_chr_bp = trial % 7 != 3;
    TessarRawScoresStruct raw;
    raw.has_chr_bp = has_chr_bp;
    struct Rec {
      int64_t chr, bp;
      std::string id;
      std::vector<double> row;
    };
    std::vector<Rec> recs;
    for (size_t i = 0; i < n; ++i) {
      Rec r;
      r.chr = sorted_input ? static_cast<int64_t>(i / 100) : static_cast<int64_t>(rng() % 4);
      r.bp = sorted_input ? static_cast<int64_t>(i) : static_cast<int64_t>(rng() % 50) - 5;
      r.id = "id" + std::to_string(rng() % (n + 1));  // many repeats
      if (trial % 4 == 1) r.id += std::string(20, 'x');  // beyond the inline size
      for (size_t c = 0; c < width; ++c) r.row.push_back(static_cast<double>(rng() % 1000));
      raw.ids.push_back(r.id);
      raw.chrs.push_back(r.chr);
      raw.bps.push_back(r.bp);
      raw.ld_scores.insert(raw.ld_scores.end(), r.row.begin(), r.row.end());
      recs.push_back(r);
    }
    if (has_chr_bp) {
      std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
        return std::tie(a.chr, a.bp) < std::tie(b.chr, b.bp);
      });
    }
    std::vector<std::string> want_ids;
    std::vector<double> want_scores;
    std::set<std::string> seen;
    for (const Rec& r : recs) {
      if (!seen.insert(r.id).second) continue;
      want_ids.push_back(r.id);
      want_scores.insert(want_scores.end(), r.row.begin(), r.row.end());
    }
    TessarSortAndDedup(&raw);
    SCOPED_TRACE(trial);
    EXPECT_EQ(raw.ids, want_ids);
    EXPECT_EQ(raw.ld_scores, want_scores);
    EXPECT_TRUE(raw.chrs.empty() && raw.bps.empty());
  }
}

TEST(LdscorePaths, SubChrAndSuffixSearch) {
  EXPECT_EQ(TessarSubChr("ld/@.chr", 3), "ld/3.chr");
  EXPECT_EQ(TessarSubChr("ld/chr", 12), "ld/chr12");
  EXPECT_EQ(TessarSubChr("a@b@", 1), "a1b@");
  std::string path;
  EXPECT_EQ(TessarFindLdscorePath(DataPath("perchr/ld1"), 0, &path), 0);
  EXPECT_EQ(path, DataPath("perchr/ld1.l2.ldscore"));  // plain before .gz
  EXPECT_EQ(TessarFindLdscorePath(DataPath("perchr/ld3"), 0, &path), 0);
  EXPECT_EQ(path, DataPath("perchr/ld3.ldscore.zst"));
  EXPECT_EQ(TessarFindLdscorePath(DataPath("bare.txt"), 0, &path), 1);
  EXPECT_EQ(TessarFindLdscorePath(DataPath("bare.txt"), 1, &path), 0);
  EXPECT_EQ(path, DataPath("bare.txt"));
}

struct MResult {
  int status;
  uint32_t error_reported;
  std::vector<double> m;
  std::string err;
};

MResult ReadM(const std::string& filesets, uint32_t per_chrom, uint32_t not_m_5_50) {
  MResult r;
  Captured c = CaptureOutput([&] {
    return TessarReadM(filesets.c_str(), per_chrom, not_m_5_50, &r.m, &r.error_reported);
  });
  r.status = c.status;
  r.err = c.err;
  return r;
}

TEST(LdscoreReadM, CountsAndOutcomes) {
  const std::string d = DataDir();
  const struct {
    std::string filesets;
    uint32_t per_chrom, not_m_5_50;
    int status;
    uint32_t flag;
    std::vector<double> m;
    std::string err;
  } cases[] = {
      // chromosome 1 from .l2.M_5_50, chromosome 2 from the .M_5_50 fallback
      {d + "/m/sum", 1, 0, 0, 0, {11, 22}, ""},
      {d + "/m/sum", 1, 1, 0, 0, {100, 200}, ""},
      {d + "/m/one", 0, 0, 0, 0, {1000, 7}, ""},  // text after a number skipped
      {Paths("m/one,m/second"), 0, 0, 0, 0, {1000, 7, 3}, ""},
      {d + "/perchr/ld", 0, 0, 1, 0, {}, ""},  // the prefix itself has none
      {d + "/m/blank", 0, 0, 1, 0, {}, ""},     // blank first line is absent
      {Paths("m/one,m/blank"), 0, 0, 1, 0, {}, ""},
      {d + "/nowhere", 1, 0, 1, 0, {}, ""},
      {d + "/perchr/ld", 1, 0, 1, 1, {},
       "Error: Found .l2.M_5_50 files for some chromosomes, but not for chromosome 5 "
       "even\nthough it has LD Scores.\n"},
      {d + "/mbad/x", 1, 0, 1, 1, {},
       "Error: the variant-count file for " + d +
           "/mbad/x2 has 1 entries, but the other\nchromosomes have 2.\n"},
      {d + "/mbad/mal", 0, 0, 1, 1, {},
       "Error: Malformed " + d + "/mbad/mal.l2.M_5_50.\n"},
      // A compressed count file is not text: malformed, never absent.
      {d + "/mbad/gz", 0, 0, 1, 1, {}, "Error: Malformed " + d + "/mbad/gz.l2.M_5_50.\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.filesets + (tc.per_chrom ? " per chromosome" : ""));
    MResult r = ReadM(tc.filesets, tc.per_chrom, tc.not_m_5_50);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.error_reported, tc.flag);
    if (tc.status == 0) {
      EXPECT_EQ(r.m, tc.m);
    }
    EXPECT_EQ(r.err, tc.err);
  }
}

TEST(LdscoreReadM, UnreadableCountFileFails) {
  const std::string dir = MakeScratchDir();
  ASSERT_EQ(mkdir((dir + "/d.l2.M_5_50").c_str(), 0700), 0);  // opens, cannot be read
  MResult r = ReadM(dir + "/d", 0, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.error_reported, 1u);
  EXPECT_EQ(r.err, "Error: Failed to read " + dir + "/d.l2.M_5_50.\n");
}

// Only the first 16383 bytes of the first line are read. A line that goes
// on beyond them fails, since the cut may fall inside the last count (here
// 123456 would read as 123); a line of exactly that length, with or
// without its line feed, is read whole.
TEST(LdscoreReadM, OverLongFirstLineFails) {
  const std::string dir = MakeScratchDir();
  std::string counts;
  for (int i = 0; i < 3276; ++i) counts += "1000 ";
  std::vector<double> want(3276, 1000);
  want.push_back(123);
  const struct {
    const char* name;
    std::string text;
    int status;
  } cases[] = {
      {"long", counts + "123456\n", 1},
      {"fits", counts + "123\n2 2\n", 0},
      {"fits_no_lf", counts + "123", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string prefix = dir + "/" + tc.name;
    WriteFile(prefix + ".l2.M_5_50", tc.text);
    MResult r = ReadM(prefix, 0, 0);
    EXPECT_EQ(r.status, tc.status);
    if (tc.status) {
      EXPECT_EQ(r.err, "Error: Failed to read " + prefix + ".l2.M_5_50.\n");
    } else {
      EXPECT_EQ(r.m, want);
    }
  }
}

}  // namespace
}  // namespace varnel2

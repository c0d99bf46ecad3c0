// Overlap inputs: .annot/.frq reading, per-chromosome mode, several filesets,
// compressed input and every failure message.
#include "tessar/readers/annot.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/fields.h"
#include "foundation/thread_group.h"

namespace varnel2 {
namespace {

const std::string kFixtures = std::string(VARNEL_SOURCE_DIR) + "/tests/data/annot";

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text is not expanded again. from must not be empty, because an empty string is found at each
// position and the loop would not end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

struct Outcome {
  int ret;
  std::string err;
  std::vector<double> overlap;
  double row_ct;
};

// Fails the threads made with default attributes, the helper that reads a
// second chromosome; the line reader's own threads still start.
int FailHelperCreate(pthread_t* h, const pthread_attr_t* attr, ThreadFunc fn, void* arg) {
  // Returns the error number directly, as pthread_create does, and leaves *h unset.
  return attr ? pthread_create(h, attr, fn, arg) : EAGAIN;
}

// Derives the total column count from cts, so counts {1, 2} ask for a 3 x 3 overlap. Standard
// error is captured around the one call; the capture has to be collected before another one
// starts, since googletest allows one at a time.
Outcome RunReadAnnot(const std::string& ref_ld, uint32_t per_chrom, const char* frq,
                     uint32_t frq_chr, const std::vector<uint32_t>& cts) {
  uint32_t annot_ct = 0;
  for (uint32_t ct : cts) annot_ct += ct;
  // The row count starts at -1, which no expected count equals, so a success that left it
  // unwritten would show up in the comparison.
  Outcome out{0, "", {}, -1};
  testing::internal::CaptureStderr();
  out.ret = TessarReadAnnot(ref_ld.c_str(), per_chrom, frq, frq_chr, annot_ct, cts,
                            &out.overlap, &out.row_ct);
  out.err = testing::internal::GetCapturedStderr();
  return out;
}

class AnnotTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the X characters in place with the name
    // it made.
    char tmpl[] = "/tmp/annot_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Placeholders: {D} the scratch directory, {S} the committed fixtures.
  std::string Expand(const std::string& s) const {
    // Expected messages go through this as well as paths, since the scratch directory's name is
    // known only at run time.
    return Replace(Replace(s, "{D}", dir_), "{S}", kFixtures);
  }
  void Write(const std::string& name, const std::string& content) const {
    // Binary mode keeps the bytes as given, which the cases with CRLF line ends and blank lines
    // need. The assertion below leaves just this helper when it fails, not the calling test.
    FILE* f = fopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  void WriteGz(const std::string& name, const std::string& content) const {
    gzFile f = gzopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
    gzclose(f);
  }
  std::string dir_;
};

// ---- Main paths and failures, one call of TessarReadAnnot per case ----

struct ReadCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::string ref_ld;
  uint32_t per_chrom;
  const char* frq;  // null: none
  uint32_t frq_chr;
  std::vector<uint32_t> cts;
  // The return value and the message are compared in each case, so a success must also leave
  // standard error empty.
  int ret;
  std::string err;
  // The row count and the overlap are compared only when ret is 0; failure cases carry -1 and an
  // empty vector as fillers.
  double row_ct;
  std::vector<double> overlap;
};

const char kTwoAnnotHeader[] = "CHR\tBP\tSNP\tCM\tbase\tA\n";

std::vector<ReadCase> MainCases() {
  // Overlaps are row-major, and entry (j, k) sums the product of columns j and k over the counted
  // rows: base by base, base by A, A by base, A by A. Dropping rs2 lowers each of the four sums by
  // 1, as a row with base 1 and A 1 does.
  const std::vector<double> fixture_all = {4, 3.75, 3.75, 6.3125};
  // plain.frq drops rs2 (MAF 0.01).
  const std::vector<double> fixture_common = {3, 2.75, 2.75, 5.3125};
  // The two-fileset case shows the arithmetic. By position the rows combine to (1, 1, 0), (2, 0.5,
  // 1) and (0, 0, 0), the last one filled with zeros for the shorter file but still counted. That
  // gives 1 + 4 = 5 in the first entry and 1 + 0.25 = 1.25 in the middle one. In the case with
  // strict bounds, in1 and in2 remain and give 1 + 0.25 = 1.25.
  return {
      {"plain fixture with CHR BP SNP CM and two annotations", {}, "{S}/plain", 0,
       nullptr, 0, {2}, 0, "", 4, fixture_all},
      {"gzip", {}, "{S}/gzip", 0, nullptr, 0, {2}, 0, "", 4, fixture_all},
      {"bgzf", {}, "{S}/bgzf", 0, nullptr, 0, {2}, 0, "", 4, fixture_all},
      {"zstd", {}, "{S}/zstd", 0, nullptr, 0, {2}, 0, "", 4, fixture_all},
      {"plain frq", {}, "{S}/plain", 0, "{S}/plain", 0, {2}, 0, "", 3, fixture_common},
      {"gzip frq", {}, "{S}/gzip", 0, "{S}/gzip", 0, {2}, 0, "", 3, fixture_common},
      {"zstd frq", {}, "{S}/zstd", 0, "{S}/zstd", 0, {2}, 0, "", 3, fixture_common},
      {"frq path given with its suffix is found bare",
       {{"f.frq", "SNP FRQ\nr1 0.5\n"}, {"a.annot", "SNP A\nr1 2\nr2 3\n"}},
       "{D}/a", 0, "{D}/f.frq", 0, {1}, 0, "", 1, {4}},
      {"frequency bounds are strict; absent IDs are dropped",
       {{"f.frq", "SNP\tFRQ\nlo 0.05\nhi 0.95\nin1 0.06\nin2 0.94\n"},
        {"a.annot", "SNP A\nlo 1\nhi 1\nin1 1\nin2 0.5\nabsent 1\n"}},
       "{D}/a", 0, "{D}/f", 0, {1}, 0, "", 2, {1.25}},
      {"frq: '#' header, first row of an ID wins, short and NA rows skipped",
       {{"f.frq", "#CHR\tSNP\tA1\tMAF\n1 r1 A 0.5\n1 r1 A 0.01\n1 r2 A\n1 r3 A NA\n"
                  "1 r3 A 0.2\n1 r4 A 0.01\n"},
        {"a.annot", "SNP A\nr1 1\nr2 1\nr3 2\nr4 1\n"}},
       "{D}/a", 0, "{D}/f", 0, {1}, 0, "", 2, {5}},
      {"'#' header, lower-case snp; a second ID name is an annotation",
       {{"a.annot", "#chr snp id B\nx r1 1 2 extra\n"
                    "x r2 0.5 -1\n"}},
       "{D}/a", 0, nullptr, 0, {2}, 0, "", 2, {1.25, 1.5, 1.5, 5}},
      {"no ID column needed without frq; CRLF line ends",
       {{"a.annot", "A\tB\r\n1\t0\r\n1\t1\r\n"}},
       "{D}/a", 0, nullptr, 0, {2}, 0, "", 2, {2, 1, 1, 1}},
      {"an empty line ends the data", {{"a.annot", "SNP A\nr1 1\n\nr2 1\n"}},
       "{D}/a", 0, nullptr, 0, {1}, 0, "", 1, {1}},
      {".annot is preferred over .annot.gz",
       {{"a.annot", "SNP A\nr1 1\n"}, {"a.annot.gz", "not gzip"}},
       "{D}/a", 0, nullptr, 0, {1}, 0, "", 1, {1}},
      {"two filesets combined by row position, shorter file zero-filled",
       {{"a.annot", "SNP A\nr1 1\nr2 2\nr3 0\n"}, {"b.annot", "SNP B C\nr1 1 0\nr2 0.5 1\n"}},
       "{D}/a,{D}/b", 0, nullptr, 0, {1, 2}, 0, "", 3,
       {5, 2, 2,  2, 1.25, 0.5,  2, 0.5, 1}},
  };
}

std::vector<ReadCase> ErrorCases() {
  // A, B and C are the three annotations; CHR, BP, SNP and CM are not counted. The line break
  // before the 2 is part of the expected message.
  const std::string cols = "Error: {D}/a.annot has 3 annotation columns, but its LD Score "
                           "fileset has\n2.\n";
  // Some cases use inputs that their file list does not show: {D}/dir.annot is a directory that
  // ReadCases creates for each case, and {S}/truncated comes from the committed fixtures. Moving a
  // case to another test would need the same preparation.
  return {
      {"fileset count mismatch", {}, "{D}/a,{D}/b", 0, nullptr, 0, {2}, 1,
       "Error: internal error: LD Score fileset count mismatch.\n", -1, {}},
      {"no frq file in single-file mode", {{"a.annot", "SNP A\nr1 1\n"}}, "{D}/a", 0,
       "{D}/nofrq", 0, {1}, 1, "Error: Could not find {D}/nofrq[.frq].\n", -1, {}},
      {"frq without a frequency column", {{"f.frq", "SNP A1\nr1 A\n"}}, "{D}/a", 0,
       "{D}/f", 0, {1}, 1, "Error: {D}/f.frq must have SNP and FRQ (or MAF) columns.\n",
       -1, {}},
      {"frq '#' not followed by a name", {{"f.frq", "# SNP FRQ\nr1 0.5\n"}}, "{D}/a",
       0, "{D}/f", 0, {1}, 1,
       "Error: {D}/f.frq must have SNP and FRQ (or MAF) columns.\n", -1, {}},
      {"frq empty", {{"f.frq", ""}}, "{D}/a", 0, "{D}/f", 0, {1}, 1,
       "Error: {D}/f.frq is empty.\n", -1, {}},
      {"annot missing in single-file mode", {}, "{D}/none", 0, nullptr, 0, {1}, 1,
       "Error: Could not find {D}/none.annot[.gz].  --overlap-annot needs one .annot\n"
       "file per LD Score fileset.\n",
       -1, {}},
      {"later fileset's annot missing", {{"a.annot", "SNP A\nr1 1\n"}}, "{D}/a,{D}/b",
       0, nullptr, 0, {1, 1}, 1,
       "Error: Could not find {D}/b.annot[.gz].  --overlap-annot needs one .annot\n"
       "file per LD Score fileset.\n",
       -1, {}},
      {"three annotation columns for two LD Score columns",
       {{"a.annot", "CHR BP SNP CM A B C\n1 1 r1 0 1 1 1\n"}}, "{D}/a", 0, nullptr, 0,
       {2}, 1, cols, -1, {}},
      {"frequency filter without an ID column",
       {{"a.annot", "CHR A\n1 1\n"}, {"f.frq", "SNP FRQ\nr1 0.5\n"}}, "{D}/a", 0, "{D}/f",
       0, {1}, 1,
       "Error: {D}/a.annot needs a SNP column to be matched against the .frq file.\n",
       -1, {}},
      {"short row", {{"a.annot", "SNP A B\nr1 1 1\nr2 1\n"}}, "{D}/a", 0, nullptr, 0,
       {2}, 1, "Error: Malformed line in {D}/a.annot.\n", -1, {}},
      {"ID after the annotations missing", {{"a.annot", "A SNP\n1 r1\n1\n"}}, "{D}/a", 0,
       nullptr, 0, {1}, 1, "Error: Malformed line in {D}/a.annot.\n", -1, {}},
      {"non-numeric annotation value", {{"a.annot", "SNP A\nr1 1\nr2 NA\n"}}, "{D}/a", 0,
       nullptr, 0, {1}, 1, "Error: Malformed line in {D}/a.annot.\n", -1, {}},
      {"header only", {{"a.annot", "SNP A\n"}}, "{D}/a", 0, nullptr, 0, {1}, 1,
       "Error: No .annot rows read.\n", -1, {}},
      {"every row filtered out",
       {{"a.annot", "SNP A\nr1 1\n"}, {"f.frq", "SNP MAF\nr1 0.01\n"}}, "{D}/a", 0,
       "{D}/f", 0, {1}, 1, "Error: No .annot rows read.\n", -1, {}},
      {"empty annot", {{"a.annot", ""}}, "{D}/a", 0, nullptr, 0, {1}, 1,
       "Error: {D}/a.annot is empty.\n", -1, {}},
      {"blank first line", {{"a.annot", " \t\nSNP A\nr1 1\n"}}, "{D}/a", 0, nullptr, 0,
       {1}, 1, "Error: {D}/a.annot is empty.\n", -1, {}},
      {"annot that opens but cannot be read by the line reader", {}, "{D}/dir", 0,
       nullptr, 0, {1}, 1, "Error: Failed to open {D}/dir.annot.\n", -1, {}},
      {"truncated gzip annot", {}, "{S}/truncated", 0, nullptr, 0, {2}, 1,
       "Error: Failed to read {S}/truncated.annot.gz.\n", -1, {}},
      {"truncated gzip frq", {{"a.annot", "SNP A\nr1 1\n"}}, "{D}/a", 0, "{S}/truncated",
       0, {1}, 1, "Error: Failed to read {S}/truncated.frq.gz.\n", -1, {}},
      // Several filesets' files are read side by side; the failure reported is
      // the one reading them one after another meets first.
      {"first fileset's late bad row before a later fileset's bad header",
       {{"a.annot", "SNP A\nr1 1\nr2 1\nr3 x\n"}, {"b.annot", "SNP B C\nr1 1 1\n"}},
       "{D}/a,{D}/b", 0, nullptr, 0, {1, 1}, 1, "Error: Malformed line in {D}/a.annot.\n",
       -1, {}},
      {"first fileset's late bad row before a later fileset not found",
       {{"a.annot", "SNP A\nr1 1\nr2 1\nr3 x\n"}}, "{D}/a,{D}/b", 0, nullptr, 0, {1, 1},
       1, "Error: Malformed line in {D}/a.annot.\n", -1, {}},
      {"first fileset's read failure before a later fileset's early bad row",
       {{"b.annot", "SNP B\nr1 q\n"}}, "{S}/truncated,{D}/b", 0, nullptr, 0, {2, 1}, 1,
       "Error: Failed to read {S}/truncated.annot.gz.\n", -1, {}},
      {"later fileset's bad row while the first is still read",
       {{"a.annot", "SNP A\nr1 1\nr2 1\nr3 1\n"}, {"b.annot", "SNP B\nr1 1\nr2 z\n"}},
       "{D}/a,{D}/b", 0, nullptr, 0, {1, 1}, 1, "Error: Malformed line in {D}/b.annot.\n",
       -1, {}},
      {"later fileset's bad row after the first has ended",
       {{"a.annot", "SNP A\nr1 1\n"}, {"b.annot", "SNP B\nr1 1\nr2 1\nr3 z\n"}},
       "{D}/a,{D}/b", 0, nullptr, 0, {1, 1}, 1, "Error: Malformed line in {D}/b.annot.\n",
       -1, {}},
  };
}

// Runs successes and failures through one loop, so both get the same setup and the same checks of
// return value and message.
TEST_F(AnnotTest, ReadCases) {
  std::vector<ReadCase> cases = MainCases();
  for (ReadCase& c : ErrorCases()) cases.push_back(c);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case with an empty directory. Many cases reuse the names a.annot and f.frq, and
    // a leftover file could be found by a case that expects it to be missing.
    std::filesystem::remove_all(dir_);
    // Also recreates the scratch directory itself. A directory named like an annotation file is
    // there to be found but cannot be read as a file.
    std::filesystem::create_directories(dir_ + "/dir.annot");
    for (const auto& file : c.files) Write(file.first, file.second);
    // Kept in a named string because the pointer passed below must stay valid during the call.
    std::string frq = c.frq ? Expand(c.frq) : "";
    Outcome out = RunReadAnnot(Expand(c.ref_ld), c.per_chrom,
                               c.frq ? frq.c_str() : nullptr, c.frq_chr, c.cts);
    EXPECT_EQ(out.ret, c.ret);
    EXPECT_EQ(out.err, Expand(c.err));
    if (c.ret == 0) {
      EXPECT_EQ(out.row_ct, c.row_ct);
      EXPECT_EQ(out.overlap, c.overlap);
    }
  }
}

// A damaged file past the first buffer-full of rows: the rows read before
// the damage must not become a result.
TEST_F(AnnotTest, TruncatedAfterManyRowsFails) {
  std::string annot = "SNP\tA\n";
  std::string frq = "SNP\tFRQ\n";
  // Each frequency is 0.5, so the filter keeps all rows and the intact pair must count exactly
  // 400000.
  for (int i = 0; i < 400000; ++i) {
    annot += "rs" + std::to_string(i) + "\t1\n";
    frq += "rs" + std::to_string(i) + "\t0.5\n";
  }
  WriteGz("whole.annot.gz", annot);
  WriteGz("whole.frq.gz", frq);
  for (const char* name : {"whole.annot.gz", "whole.frq.gz"}) {
    std::string data;
    {
      // The block closes the file and drops the buffer before the shortened copy is written.
      FILE* f = fopen((dir_ + "/" + name).c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
      fclose(f);
    }
    // Skipping 6 characters removes "whole.", so whole.annot.gz becomes cut.annot.gz. Keeping nine
    // tenths of the compressed bytes loses the end of the gzip stream, while many rows before the
    // cut can still be unpacked.
    Write(std::string("cut.") + (name + 6), data.substr(0, data.size() * 9 / 10));
  }
  // The whole files read fine, so the failure below is the truncation.
  Outcome whole = RunReadAnnot(dir_ + "/whole", 0, (dir_ + "/whole").c_str(), 0, {1});
  EXPECT_EQ(whole.ret, 0);
  EXPECT_EQ(whole.row_ct, 400000);

  // No frequency file is passed here, so the failure can come only from the shortened annotation
  // file; the shortened frequency file is tried on its own below.
  Outcome cut = RunReadAnnot(dir_ + "/cut", 0, nullptr, 0, {1});
  EXPECT_EQ(cut.ret, 1);
  EXPECT_EQ(cut.err, "Error: Failed to read " + dir_ + "/cut.annot.gz.\n");

  TessarFrqMap map;
  testing::internal::CaptureStderr();
  EXPECT_EQ(TessarReadFrq((dir_ + "/cut.frq.gz").c_str(), &map), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Failed to read " + dir_ + "/cut.frq.gz.\n");
}

// ---- Per-chromosome mode against a brute-force computation ----

// One fileset's rows for one chromosome: an ID and its values.
struct ModelRow {
  std::string id;
  std::vector<double> vals;
};

struct PerChromConfig {
  const char* label;
  std::vector<std::string> filesets;  // per-chromosome prefixes, "@" allowed
  // One count for each entry of filesets, in the same order; Files and Expected index both with
  // the same number.
  std::vector<uint32_t> cts;
  uint32_t per_chrom;
  int frq_mode;  // 0 none, 1 one file for every chromosome, 2 one per chromosome
  // Inexact decimals (more rows, some nearly all zero, some nearly all
  // nonzero), so that the order of the additions shows in the sums; else
  // exactly representable values.
  bool continuous = false;
};

// Random model: rows[c][k] for chromosome c (0 = single-file mode) and
// fileset k; the .frq files map IDs to frequencies. Chromosome 22 has no
// files at all, chromosome 7 no .frq file; with several filesets, on
// chromosomes 0 and 3 the last fileset's file is shorter than the others,
// on chromosome 4 the first one's.
class PerChromModel {
 public:
  // One generator supplies all random choices in a fixed order, so a given seed and configuration
  // repeat the same model. Adding or removing a draw changes the data that follows it.
  PerChromModel(const PerChromConfig& cfg, uint32_t seed) : cfg_(cfg), rng_(seed) {
    const uint32_t chrom_lo = cfg.per_chrom ? 1 : 0;
    const uint32_t chrom_hi = cfg.per_chrom ? 21 : 0;
    for (uint32_t c = chrom_lo; c <= chrom_hi; ++c) {
      // Gives 40 to 119 rows for continuous values and 5 to 24 otherwise, so a file cut to n / 2
      // still has at least 2 rows.
      const uint32_t n = cfg.continuous ? 40 + rng_() % 80 : 5 + rng_() % 20;
      for (size_t k = 0; k < cfg.cts.size(); ++k) {
        const bool multi = cfg.cts.size() > 1;
        const bool last = k + 1 == cfg.cts.size();
        const bool shorter = multi && (((c == 0 || c == 3) && last) || (c == 4 && k == 0));
        const uint32_t rows = shorter ? n / 2 : n;
        for (uint32_t r = 0; r < rows; ++r) {
          ModelRow row{"c" + std::to_string(c) + "_" + std::to_string(r), {}};
          // Drawn once per row, so a whole row tends to be nearly full or nearly empty. It is
          // drawn even when Value ignores it.
          const bool dense = rng_() % 2;
          for (uint32_t j = 0; j < cfg.cts[k]; ++j) row.vals.push_back(Value(dense));
          rows_[c][k].push_back(row);
        }
      }
      if (cfg.frq_mode && !(cfg.per_chrom && c == 7 && cfg.frq_mode == 2)) {
        for (uint32_t r = 0; r < n; ++r) {
          // Some IDs are absent from the frequencies, some on the bounds.
          const double choices[] = {0.05, 0.95, 0.06, 0.94, 0.5, 0.01, 0.3};
          // One ID in eight gets no frequency and must be dropped. Of the seven choices, 0.06,
          // 0.94, 0.5 and 0.3 pass the strict bounds, so about half of the rows remain when a
          // filter is used.
          if (rng_() % 8 == 0) continue;
          // With one file for the whole genome, the entries of all chromosomes share key 0. They
          // do not collide, because the ID carries the chromosome: row 5 of chromosome 3 is c3_5.
          frq_[cfg.frq_mode == 2 ? c : 0u]["c" + std::to_string(c) + "_" + std::to_string(r)] =
              choices[rng_() % 7];
        }
      }
    }
  }

  struct FileText {
    std::string name;
    std::string text;
    bool gzip;
  };

  // Every file of the model; chromosome 2's .annot files are gzip.
  std::vector<FileText> Files() const {
    std::vector<FileText> files;
    for (const auto& chrom : rows_) {
      for (const auto& fs : chrom.second) {
        // Column names follow the fileset's own count, so several filesets repeat A0, A1 and so
        // on; columns are told apart by position, not by name.
        std::string text = "CHR\tBP\tSNP\tCM";
        for (uint32_t j = 0; j < cfg_.cts[fs.first]; ++j) text += "\tA" + std::to_string(j);
        text += "\n";
        for (const ModelRow& row : fs.second) {
          // The chromosome, position and CM fields are constant fillers, even for rows of other
          // chromosomes. Rows are identified by the SNP column and the file they are in.
          text += "1\t1\t" + row.id + "\t0";
          for (double v : row.vals) text += "\t" + Num(v);
          text += "\n";
        }
        const bool gz = chrom.first == 2;
        files.push_back({SubChrom(cfg_.filesets[fs.first], chrom.first) +
                             (gz ? ".annot.gz" : ".annot"),
                         text, gz});
      }
    }
    for (const auto& f : frq_) {
      std::string text = "SNP\tMAF\n";
      for (const auto& e : f.second) text += e.first + "\t" + Num(e.second) + "\n";
      files.push_back({SubChrom(FrqPrefix(), f.first) + ".frq", text, false});
    }
    return files;
  }

  // Without frequencies the name is still returned, but MatchesBruteForce then passes a null
  // pointer instead of it.
  const char* FrqPrefix() const { return cfg_.frq_mode == 2 ? "frq@" : "frq"; }

  // All pairs of the row-position-combined values of every counted row.
  void Expected(std::vector<double>* overlap, double* row_ct) const {
    uint32_t a = 0;
    for (uint32_t ct : cfg_.cts) a += ct;
    // Replaces whatever the caller's vector held; the row count is reset in the same way.
    overlap->assign(a * a, 0.0);
    *row_ct = 0;
    for (const auto& chrom : rows_) {
      const uint32_t c = chrom.first;
      const std::map<std::string, double>* frq = nullptr;
      if (cfg_.frq_mode) {
        auto it = frq_.find(cfg_.frq_mode == 2 ? c : 0);
        // Mirrors the rule that a chromosome whose frequency file is absent contributes neither
        // sums nor rows. In the model this concerns chromosome 7 when there is one file per
        // chromosome.
        if (it == frq_.end()) continue;  // chromosome without frequencies
        frq = &it->second;
      }
      std::vector<std::vector<double>> combined;
      uint32_t offset = 0;
      for (size_t k = 0; k < cfg_.cts.size(); ++k) {
        // Numbers the rows that pass the filter, separately for each fileset. Filesets of one
        // chromosome use the same IDs in the same order, so the n-th kept row is the same variant
        // in each of them, until a shorter file ends.
        size_t r = 0;
        for (const ModelRow& row : chrom.second.at(k)) {
          if (frq) {
            auto f = frq->find(row.id);
            if (f == frq->end() || !(f->second > 0.05 && f->second < 0.95)) continue;
          }
          // Since r grows by one at a time, appending a single row is enough. New rows start at
          // zero, which is the value the columns of a shorter fileset keep.
          if (combined.size() <= r) combined.emplace_back(a, 0.0);
          for (uint32_t j = 0; j < cfg_.cts[k]; ++j) combined[r][offset + j] = row.vals[j];
          ++r;
        }
        offset += cfg_.cts[k];
      }
      // Adds row after row, with chromosomes in ascending order from the map. This order is part
      // of the expected result, because inexact values round differently when added in another
      // order and the test compares bits.
      for (const auto& v : combined) {
        for (uint32_t j = 0; j < a; ++j) {
          for (uint32_t k = 0; k < a; ++k) (*overlap)[j * a + k] += v[j] * v[k];
        }
      }
      *row_ct += static_cast<double>(combined.size());
    }
  }

 private:
  // Exactly representable values, mostly zero like real annotations; or
  // continuous ones, as the reader reads their text, zero with probability
  // 0.1 in a dense row and 0.8 otherwise.
  double Value(bool dense) {
    if (!cfg_.continuous) {
      // These are multiples of 0.25, so their products and the small sums of them are exact in a
      // double, and the order of addition does not matter.
      const double choices[] = {0, 0, 0, 1, 1, 0.5, 0.25, 3, -2};
      return choices[rng_() % 9];
    }
    if (rng_() % 10 < (dense ? 1u : 8u)) return 0;
    char text[32];
    // Covers -3.0000 to 3.0000 in steps of 0.0001; a draw of 45000, for example, gives 4.5 - 3 =
    // 1.5000.
    snprintf(text, sizeof(text), "%.4f", static_cast<double>(rng_() % 60001) / 1e4 - 3);
    double first = 0;
    EXPECT_NE(ScanadvDouble(text, &first), nullptr);
    // The file holds Num(value); its text must read back as the value.
    const std::string written = Num(first);
    double v = 0;
    EXPECT_NE(ScanadvDouble(written.c_str(), &v), nullptr);
    // Printing the parsed value must give the same text again, so the number used by Expected and
    // the text in the file stand for each other.
    EXPECT_EQ(Num(v), written);
    return v;
  }
  static std::string Num(double v) {
    char buf[32];
    // Six significant digits are enough here: values up to 3 with four decimals, such as -2.3456,
    // need at most five.
    snprintf(buf, sizeof(buf), "%g", v);
    return buf;
  }
  // The file prefix of chromosome c (0: no chromosome).
  static std::string SubChrom(const std::string& prefix, uint32_t c) {
    if (!c) return prefix;
    // The number replaces the first '@', or is appended when there is none: for chromosome 2,
    // "chr@.a" becomes "chr2.a" and "b." becomes "b.2".
    size_t at = prefix.find('@');
    if (at == std::string::npos) return prefix + std::to_string(c);
    return prefix.substr(0, at) + std::to_string(c) + prefix.substr(at + 1);
  }

  PerChromConfig cfg_;
  std::mt19937 rng_;
  // Keyed by chromosome, then by fileset index. Ordered maps are needed here, since Expected
  // relies on visiting chromosomes from low to high.
  std::map<uint32_t, std::map<size_t, std::vector<ModelRow>>> rows_;
  // Keyed by chromosome when each has its own file, otherwise by 0 alone, then by ID.
  std::map<uint32_t, std::map<std::string, double>> frq_;
};

TEST_F(AnnotTest, MatchesBruteForce) {
  const PerChromConfig configs[] = {
      {"one fileset per chromosome, no frq", {"a.chr"}, {3}, 1, 0},
      {"one fileset per chromosome, one frq for all", {"chr@.a"}, {2}, 1, 1},
      {"three filesets per chromosome, per-chromosome frq", {"a@.x", "b.", "c"},
       {1, 2, 1}, 1, 2},
      {"two filesets in single-file mode with frq", {"a", "b"}, {2, 1}, 0, 1},
      {"continuous, one fileset per chromosome, per-chromosome frq", {"k@.c"}, {6}, 1, 2,
       true},
      {"continuous, two filesets per chromosome", {"x@", "y@"}, {3, 4}, 1, 0, true},
      {"continuous, one whole-genome file", {"w"}, {5}, 0, 0, true},
      {"continuous, two whole-genome files with frq", {"v", "u"}, {2, 3}, 0, 1, true},
  };
  // Each configuration gets the next seed, starting at 7, so inserting or reordering entries
  // changes the data of those that follow.
  uint32_t seed = 7;
  for (const PerChromConfig& cfg : configs) {
    SCOPED_TRACE(cfg.label);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    PerChromModel model(cfg, seed++);
    for (const PerChromModel::FileText& f : model.Files()) {
      if (f.gzip) {
        WriteGz(f.name, f.text);
      } else {
        Write(f.name, f.text);
      }
    }
    std::string ref_ld;
    // Joins the prefixes with commas; filesets a and b become "dir/a,dir/b", the form in which
    // TessarReadAnnot takes several filesets.
    for (const std::string& fs : cfg.filesets) {
      ref_ld += (ref_ld.empty() ? "" : ",") + dir_ + "/" + fs;
    }
    std::string frq = dir_ + "/" + model.FrqPrefix();
    std::vector<double> expected;
    double expected_ct;
    model.Expected(&expected, &expected_ct);
    // Guards against a model whose rows were all filtered out, for which the comparison would
    // prove nothing.
    EXPECT_GT(expected_ct, 0);
    // The same when no helper can be started: chromosomes one after another.
    for (const bool threads_start : {true, false}) {
      SCOPED_TRACE(threads_start ? "threads start" : "no helper starts");
      // Swaps the process-wide thread creation hook for this one call. It is put back before the
      // first assertion that can leave the test, so a failure here does not affect later tests.
      g_pthread_create_fn = threads_start ? pthread_create : FailHelperCreate;
      Outcome out = RunReadAnnot(ref_ld, cfg.per_chrom, cfg.frq_mode ? frq.c_str() : nullptr,
                                 cfg.frq_mode == 2, cfg.cts);
      g_pthread_create_fn = pthread_create;
      ASSERT_EQ(out.ret, 0) << out.err;
      EXPECT_EQ(out.err, "");
      EXPECT_EQ(out.row_ct, expected_ct);
      // Gives a readable list of values on failure. It treats 0.0 and -0.0 as equal, which the
      // byte comparison below does not.
      EXPECT_EQ(out.overlap, expected);
      // Must come before memcmp, which reads expected.size() values from both vectors.
      ASSERT_EQ(out.overlap.size(), expected.size());
      EXPECT_EQ(memcmp(out.overlap.data(), expected.data(), expected.size() * sizeof(double)),
                0);
    }
  }
}

TEST_F(AnnotTest, PerChromSkipsAndMissingLaterFileset) {
  for (int c = 1; c <= 22; ++c) {
    std::string cs = std::to_string(c);
    // The first fileset has two rows per chromosome and the second one has one. Each file lacks a
    // different chromosome, 22 or 5, so that skipping and failing can be told apart.
    if (c != 22) Write("a" + cs + ".annot", "SNP A\nr" + cs + " 1\nq" + cs + " 1\n");
    if (c != 5) Write("b" + cs + ".annot", "SNP B\nr" + cs + " 2\n");
  }
  // Chromosome 22 has no first-fileset file: skipped, 21 chromosomes counted.
  Outcome one = RunReadAnnot(dir_ + "/a", 1, nullptr, 0, {1});
  EXPECT_EQ(one.ret, 0);
  EXPECT_EQ(one.err, "");
  // 21 chromosomes with 2 rows each give 42 rows; as each value is 1, the sum of squares is 42 as
  // well.
  EXPECT_EQ(one.row_ct, 42);
  EXPECT_EQ(one.overlap, std::vector<double>{42});

  // The second fileset lacks chromosome 5 while the first has it.
  Outcome two = RunReadAnnot(dir_ + "/a," + dir_ + "/b", 1, nullptr, 0, {1, 1});
  // A chromosome may be missing from the first fileset, but once the first one has it, a gap in a
  // later fileset is an error and not a skip.
  EXPECT_EQ(two.ret, 1);
  EXPECT_EQ(two.err, "Error: Could not find " + dir_ +
                         "/b5.annot[.gz].  --overlap-annot needs one .annot\n"
                         "file per LD Score fileset.\n");

  // No chromosome has a .frq file: every chromosome is skipped.
  Outcome none = RunReadAnnot(dir_ + "/a", 1, (dir_ + "/f").c_str(), 1, {1});
  // Skipping is silent for each chromosome, so a wrong frequency prefix shows up only at the end,
  // as an empty result.
  EXPECT_EQ(none.ret, 1);
  EXPECT_EQ(none.err, "Error: No .annot rows read.\n");
}

// Chromosomes read two at a time add up bit for bit like the files read one
// after another with the building blocks (inexact decimals, so the order of
// the additions shows), whatever the timing; with several bad chromosomes
// the first in chromosome order is the one reported.
TEST_F(AnnotTest, ChromosomesInPairsMatchOneAfterAnother) {
  std::mt19937 rng(3);
  // Three of the eight choices are zero. Decimals such as 0.1895 have no exact binary form, and
  // 17.5 adds a different magnitude, so a changed order of additions is likely to alter the last
  // bits.
  const char* const kValues[] = {"0", "0", "0", "1", "0.1895", "0.2221", "-0.3436", "17.5"};
  // Three annotations need 3 x 3 = 9 sums.
  std::vector<double> want(9, 0.0);
  double want_ct = 0;
  for (int c = 1; c <= 21; ++c) {  // chromosome 22 has no files: skipped
    const std::string cs = std::to_string(c);
    std::string annot = "CHR BP SNP CM base A B\n";
    std::string frq = "SNP MAF\n";
    const int rows = 50 + static_cast<int>(rng() % 200);
    for (int r = 0; r < rows; ++r) {
      const std::string id = "rs" + cs + "_" + std::to_string(r);
      annot += cs + " " + std::to_string(r) + " " + id + " 0";
      for (int k = 0; k < 3; ++k) annot += std::string(" ") + kValues[rng() % 8];
      annot += "\n";
      // Rows 0, 5, 10 and so on get 0.01 and fall out, so the frequency map has a visible effect
      // on each chromosome.
      frq += id + (r % 5 ? " 0.3\n" : " 0.01\n");
    }
    WriteGz("a" + cs + ".annot.gz", annot);
    Write("f" + cs + ".frq", frq);
    TessarFrqMap map;
    ASSERT_EQ(TessarReadFrq((dir_ + "/f" + cs + ".frq").c_str(), &map), 0);
    double ct = 0;
    // The sums go straight into want, which carries over from one chromosome to the next, while ct
    // is new for each file and added up below. The arguments 3, 0, 3 are the file's columns, their
    // offset and the total.
    ASSERT_EQ(TessarAccumAnnotFile((dir_ + "/a" + cs + ".annot.gz").c_str(), &map, 3, 0, 3,
                                   &want, &ct, nullptr), 0);
    want_ct += ct;
  }
  // Repeated because the threads may interleave differently each time, and the result must not
  // depend on that.
  for (int run = 0; run < 5; ++run) {
    Outcome out = RunReadAnnot(dir_ + "/a", 1, (dir_ + "/f").c_str(), 1, {3});
    ASSERT_EQ(out.ret, 0) << out.err;
    EXPECT_EQ(out.row_ct, want_ct);
    ASSERT_EQ(out.overlap.size(), want.size());
    EXPECT_EQ(memcmp(out.overlap.data(), want.data(), want.size() * sizeof(double)), 0);
  }
  // Chromosome 8 (read second of its pair) and 9 and 12 broken: 8 is named.
  Write("a8.annot", "SNP A\nr1 1\n");
  Write("f9.frq", "SNP A1\nr1 A\n");
  // Like a8.annot, this plain file stands beside the .annot.gz written above and is read in its
  // place, since .annot is preferred. The three defects differ: a wrong column count, no frequency
  // column and a value that is not a number.
  Write("a12.annot", "SNP base A B\nr1 1 x 1\n");
  for (int run = 0; run < 5; ++run) {
    Outcome out = RunReadAnnot(dir_ + "/a", 1, (dir_ + "/f").c_str(), 1, {3});
    EXPECT_EQ(out.ret, 1);
    EXPECT_EQ(out.err, "Error: " + dir_ + "/a8.annot has 1 annotation columns, but its "
                       "LD Score fileset has\n3.\n");
  }
}

// The building blocks on their own: the frequency map and the row store.
TEST_F(AnnotTest, FrqMapAndRowStore) {
  // r1 takes 0.2 from its first row and from FRQ, not MAF. r2 lacks only the unused MAF field and
  // is kept, while r3 has no number and r4 no frequency, so both are skipped.
  Write("f.frq", "ID\tFRQ\tMAF\nr1\t0.2\t0.9\nr1\t0.4\t0.1\nr2\t.5\nr3\tx\nr4\n");
  TessarFrqMap map;
  // Reading must replace the map's contents rather than add to them; this entry has to be gone
  // afterwards.
  TessarIdMapInsert(&map, "stale", 5, 1.0);
  ASSERT_EQ(TessarReadFrq((dir_ + "/f.frq").c_str(), &map), 0);
  EXPECT_EQ(map.keys, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(map.values, (std::vector<double>{0.2, 0.5}));
  EXPECT_EQ(TessarIdMapFind(map, std::string("stale")), nullptr);

  Write("a.annot", "SNP A B\nr1 1 2\nr2 3 4\n");
  // The store has three columns per row, and this file fills two of them from offset 1. Row 0
  // keeps its 9 and becomes 9, 1, 2; row 1 does not exist yet and is appended as 0, 3, 4.
  std::vector<double> rows = {9, 0, 0};  // an earlier file's first row
  std::vector<double> overlap;
  double ct = -1;
  ASSERT_EQ(TessarAccumAnnotFile((dir_ + "/a.annot").c_str(), nullptr, 2, 1, 3, &overlap,
                                 &ct, &rows),
            0);
  // The count starts at -1 and must end at 2, so it is set and not added to.
  EXPECT_EQ(ct, 2);
  // With a row store given, the values are only collected, and no products are added to the
  // overlap.
  EXPECT_TRUE(overlap.empty());
  EXPECT_EQ(rows, (std::vector<double>{9, 1, 2, 0, 3, 4}));

  testing::internal::CaptureStderr();
  EXPECT_EQ(TessarReadFrq((dir_ + "/missing.frq").c_str(), &map), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Failed to open " + dir_ + "/missing.frq.\n");
}

}  // namespace
}  // namespace varnel2

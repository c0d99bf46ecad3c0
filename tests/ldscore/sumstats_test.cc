// Summary-statistics reading (header aliases, incomplete rows, errors), the
// join with the LD Scores, and the allele alignment of a second trait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessar/readers/sumstats.h"
#include "tests/ldscore/test_util.h"
#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

struct Row {
  double z, n;
  char a1, a2;
  bool operator==(const Row& o) const {
    return z == o.z && n == o.n && a1 == o.a1 && a2 == o.a2;
  }
};

struct SumstatResult {
  int status;
  std::string err;
  std::map<std::string, Row> rows;
  uint32_t incomplete = 99;
};

void Put(TessarSumstatMap* m, const std::string& id, TessarSumstatRowStruct row) {
  TessarIdMapInsert(m, id.data(), id.size(), row);
}

// Reads path with TessarReadSumstats, or with ahead set through a read on
// its own thread (TessarSumstatsAheadStart, then TessarSumstatsAheadTake),
// which must give the same rows, in the same order, and the same message.
SumstatResult ReadSs(const std::string& path, uint32_t alleles, bool ahead = false,
                     std::vector<std::string>* keys = nullptr) {
  SumstatResult r;
  TessarSumstatMap rows;
  Captured c = CaptureOutput([&] {
    if (!ahead) return TessarReadSumstats(path.c_str(), alleles, &rows, &r.incomplete);
    TessarSumstatsAheadStruct read;
    TessarSumstatsAheadStart(path.c_str(), alleles, &read);
    size_t id_ct = 0;
    std::vector<uint32_t> entries;
    TessarDataStruct joined;
    const int status =
        TessarSumstatsAheadTake(&read, &rows, &id_ct, &r.incomplete, &entries, &joined);
    if (status == 0 && id_ct != rows.keys.size()) abort();
    return status;
  });
  if (keys) *keys = rows.keys;
  r.status = c.status;
  r.err = c.err;
  for (size_t i = 0; i < rows.keys.size(); ++i) {
    const TessarSumstatRowStruct& v = rows.values[i];
    r.rows[rows.keys[i]] = {v.z, v.n, v.a1, v.a2};
  }
  return r;
}

TEST(SumstatsRead, HeadersRowsAndCounts) {
  // basic.sumstats: rs1 twice (first wins, lower-case alleles), NA Z, N of 0
  // and -5, a two-letter allele, a short row, and rs9 after a blank line.
  // reordered.sumstats holds the same rows under "#OBS_CT", "Z_SCORE",
  // "markername", "ALLELE0", "Allele1" in another order, with a frequency and
  // a second ID column.
  const std::map<std::string, Row> with_alleles = {
      {"rs1", {1.5, 1000, 'A', 'G'}},
      {"rs6", {-0.5, 2000, 'C', 'T'}},
      {"rs7", {1.0, 100, 'A', 'T'}}};
  const std::map<std::string, Row> without_alleles = {
      {"rs1", {1.5, 1000, 0, 0}},
      {"rs5", {1.0, 100, 0, 0}},
      {"rs6", {-0.5, 2000, 0, 0}},
      {"rs7", {1.0, 100, 0, 0}}};
  for (bool ahead : {false, true}) {
    for (const char* file : {"ss/basic.sumstats", "ss/reordered.sumstats",
                             "ss/basic.sumstats.gz"}) {
      SCOPED_TRACE(std::string(file) + (ahead ? " ahead" : ""));
      SumstatResult a = ReadSs(DataPath(file), 1, ahead);
      ASSERT_EQ(a.status, 0) << a.err;
      EXPECT_EQ(a.rows, with_alleles);
      EXPECT_EQ(a.incomplete, 5u);
      SumstatResult b = ReadSs(DataPath(file), 0, ahead);
      ASSERT_EQ(b.status, 0) << b.err;
      EXPECT_EQ(b.rows, without_alleles);
      EXPECT_EQ(b.incomplete, 4u);
    }
  }
}

TEST(SumstatsRead, ErrorMessages) {
  const std::string d = DataDir() + "/ss/";
  const struct {
    const char* file;
    uint32_t alleles;
    std::string err;
  } cases[] = {
      {"missing.sumstats", 0, "Error: Failed to open " + d + "missing.sumstats.\n"},
      {"empty.sumstats", 0, "Error: " + d + "empty.sumstats is empty.\n"},
      {"blank_first.sumstats", 0, "Error: " + d + "blank_first.sumstats is empty.\n"},
      {"hash_blank.sumstats", 0,
       "Error: " + d + "hash_blank.sumstats must have SNP, Z and N columns.\n"},
      {"no_n.sumstats", 0, "Error: " + d + "no_n.sumstats must have SNP, Z and N columns.\n"},
      {"no_a2.sumstats", 1,
       "Error: " + d +
           "no_a2.sumstats must have A1 and A2 columns for genetic-correlation\n"
           "estimation.\n"},
      {"no_a2.sumstats", 0, ""},  // alleles not needed: fine
  };
  for (bool ahead : {false, true}) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(std::string(tc.file) + (ahead ? " ahead" : ""));
      SumstatResult r = ReadSs(d + tc.file, tc.alleles, ahead);
      EXPECT_EQ(r.status, tc.err.empty() ? 0 : 1);
      EXPECT_EQ(r.err, tc.err);
    }
  }
}

// A read started ahead but never taken (the run failed earlier) prints
// nothing, even when the file fails.
TEST(SumstatsRead, UntakenReadAheadStaysSilent) {
  const std::string d = DataDir() + "/ss/";
  for (const char* file : {"missing.sumstats", "no_n.sumstats", "basic.sumstats"}) {
    SCOPED_TRACE(file);
    const std::string path = d + file;
    Captured c = CaptureOutput([&] {
      TessarSumstatsAheadStruct read;
      TessarSumstatsAheadStart(path.c_str(), 0, &read);
      return 0;
    });
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, "");
  }
}

// A read-ahead the run no longer wants (it failed before taking the rows)
// is cancelled: its thread stops within a batch of rows although the input
// goes on (a pipe its writer keeps open; a read to the end would wait 20
// seconds for it), with or without a reference handed over; it prints
// nothing and frees what it read.
TEST(SumstatsRead, CancelledReadAheadStopsSilentlyAndFrees) {
  std::string text = "SNP A1 A2 Z N\n";
  // More than the reader's first piece of a plain file (256 KiB).
  for (int i = 0; i < 20000; ++i) text += "rs" + std::to_string(i) + " A G 1.5 100\n";
  TessarScoresStruct ref;
  ref.ids = {"rs1", "rs2"};
  ref.annot_names = {"L2"};
  ref.ld_scores = {1, 2};
  for (bool give_ref : {false, true}) {
    SCOPED_TRACE(give_ref ? "reference handed over" : "no reference");
    TessarSumstatsAheadStruct read;
    UnendingPipe input(text, &read.cancel);
    const std::string path = input.Path();
    Captured c = CaptureOutput([&] {
      TessarSumstatsAheadStart(path.c_str(), 0, &read);
      if (give_ref) TessarSumstatsAheadGiveRef(&ref, &read);
      TessarSumstatsAheadCancel(&read);
      return 0;
    });
    EXPECT_TRUE(input.Finish()) << "the read went on to the end of its input";
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(read.rows.keys.capacity() + read.rows.values.capacity() +
                  read.rows.slots.capacity() + read.ref_entries.capacity() +
                  read.joined.z.capacity() + read.joined.w_ld.capacity(),
              0u);
  }
}

TEST(SumstatsRead, TruncatedCompressedFileFails) {
  const std::string dir = MakeScratchDir();
  std::string text = "SNP A1 A2 Z N\n";
  for (int i = 0; i < 120000; ++i) {
    text += "rs" + std::to_string(i) + " A G " + std::to_string(i % 7) + ".5 1000\n";
  }
  WriteGzip(dir + "/ok.sumstats.gz", text);
  WriteGzip(dir + "/cut.sumstats.gz", text, 0.6);
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    SumstatResult good = ReadSs(dir + "/ok.sumstats.gz", 1, ahead);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.rows.size(), 120000u);
    SumstatResult bad = ReadSs(dir + "/cut.sumstats.gz", 1, ahead);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Error: Failed to read " + dir + "/cut.sumstats.gz.\n");
  }
}

// The map is sized up front from the file's size and first lines; a wrong
// estimate may cost time but never rows. Estimates here: right (one gzip
// member, a plain file), far too low (a second gzip member, whose size field
// covers only itself), far too high (short lines first, long ones after).
// A pipe is read whole: sizing the row map, which happens after the first
// stretch of lines is in, must not take bytes from it.
TEST(SumstatsRead, PipeIsReadWhole) {
  std::string text = "SNP A1 A2 Z N\n";
  std::vector<std::string> want;
  for (int i = 0; i < 200000; ++i) {
    want.push_back("rs" + std::to_string(i));
    text += want.back() + " A G 1.5 100\n";
  }
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "ahead" : "in turn");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&text, fd = fds[1]] {
      for (size_t at = 0; at < text.size();) {
        const ssize_t put = write(fd, text.data() + at, text.size() - at);
        if (put <= 0) break;
        at += static_cast<size_t>(put);
      }
      close(fd);
    });
    std::vector<std::string> keys;
    SumstatResult r = ReadSs("/dev/fd/" + std::to_string(fds[0]), 1, ahead, &keys);
    writer.join();
    close(fds[0]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(keys, want);
  }
}

TEST(SumstatsRead, SizeEstimateNeverChangesTheRows) {
  const std::string dir = MakeScratchDir();
  const std::string header = "SNP Z N\n";
  std::string head, tail;
  std::vector<std::string> want;
  for (int i = 0; i < 150000; ++i) {
    std::string id = "rs" + std::to_string((i * 7919) % 150000);
    if (i >= 60000) id += std::string(40, 'x');
    (i < 140000 ? head : tail) += id + " " + std::to_string(i % 5) + ".25 100\n";
    want.push_back(id);
  }
  WriteGzip(dir + "/one.sumstats.gz", header + head + tail);
  WriteFile(dir + "/plain.sumstats", header + head + tail);
  WriteGzip(dir + "/a.gz", header + head);
  WriteGzip(dir + "/b.gz", tail);
  std::string two;
  for (const char* part : {"/a.gz", "/b.gz"}) {
    FILE* f = fopen((dir + part).c_str(), "rb");
    ASSERT_TRUE(f);
    for (int c; (c = fgetc(f)) != EOF;) two += static_cast<char>(c);
    fclose(f);
  }
  WriteFile(dir + "/two.sumstats.gz", two);
  for (const char* file : {"one.sumstats.gz", "plain.sumstats", "two.sumstats.gz"}) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(file) + (ahead ? " ahead" : ""));
      std::vector<std::string> keys;
      SumstatResult r = ReadSs(dir + "/" + file, 0, ahead, &keys);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(keys, want);
      EXPECT_EQ(r.incomplete, 0u);
    }
  }
}

TEST(SumstatsMerge, IntersectionInReferenceOrder) {
  TessarScoresStruct ref;
  ref.ids = {"r1", "r2", "r3", "r4", "r5"};
  ref.annot_names = {"A", "B"};
  ref.ld_scores = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  TessarIdMapStruct<double> weights;
  for (const auto& kv : std::vector<std::pair<std::string, double>>{
           {"r1", 0.1}, {"r2", 0.2}, {"r4", 0.4}, {"r5", 0.5}}) {
    TessarIdMapInsert(&weights, kv.first.data(), kv.first.size(), kv.second);
  }
  TessarSumstatMap rows;  // r3 lacks a weight, r4 summary statistics, rX both
  Put(&rows, "r5", {5.0, 50, 'C', 'T'});
  Put(&rows, "r2", {2.0, 20, 'A', 'G'});
  Put(&rows, "r1", {1.0, 10, 'G', 'A'});
  Put(&rows, "r3", {3.0, 30, 'A', 'C'});
  Put(&rows, "rX", {9.0, 90, 'A', 'C'});
  for (uint32_t keep : {0u, 1u}) {
    SCOPED_TRACE(keep);
    TessarDataStruct out;
    TessarMerge(ref, weights, rows, keep, &out);
    EXPECT_EQ(out.annot_ct, 2u);
    EXPECT_EQ(out.ids, (std::vector<std::string>{"r1", "r2", "r5"}));
    EXPECT_EQ(out.ld_scores, (std::vector<double>{1, 2, 3, 4, 9, 10}));
    EXPECT_EQ(out.ld_tot, (std::vector<double>{3, 7, 19}));
    EXPECT_EQ(out.w_ld, (std::vector<double>{0.1, 0.2, 0.5}));
    EXPECT_EQ(out.z, (std::vector<double>{1, 2, 5}));
    EXPECT_EQ(out.n, (std::vector<double>{10, 20, 50}));
    EXPECT_TRUE(out.second_z.empty());
    if (keep) {
      EXPECT_EQ(out.a1, (std::vector<char>{'G', 'A', 'C'}));
      EXPECT_EQ(out.a2, (std::vector<char>{'A', 'G', 'T'}));
    } else {
      EXPECT_TRUE(out.a1.empty() && out.a2.empty());
    }
  }
}

// The --h2 driver's path: the summary statistics read on their own thread,
// which looks the reference rows up once it is handed the reference, then
// the in-place join with those lookups. Must equal the plain copying join
// (TessarMerge over TessarReadSumstats) field by field, whether the
// reference is handed at once, after a pause, or never.
TEST(SumstatsMerge, ReadAheadJoinEqualsPlainJoin) {
  const std::string dir = MakeScratchDir();
  std::mt19937 rng(7);
  auto id_of = [](uint32_t k) { return "v" + std::to_string(k); };
  TessarScoresStruct ref;
  ref.annot_names = {"A", "B"};
  for (uint32_t k = 0; k < 6000; ++k) {
    if (rng() % 4 == 0) continue;  // IDs the reference lacks
    ref.ids.push_back(id_of(k));
    ref.ld_scores.push_back(rng() % 1000 / 8.0);
    ref.ld_scores.push_back(rng() % 1000 / 16.0);
  }
  TessarIdMapStruct<double> weights;
  for (uint32_t k = 0; k < 6000; ++k) {
    const uint32_t j = (k * 37) % 6000;  // another order than the reference's
    if (rng() % 5 == 0) continue;
    TessarIdMapInsert(&weights, id_of(j).data(), id_of(j).size(), j / 7.0);
  }
  std::string text = "SNP A1 A2 Z N\n";
  for (uint32_t k = 0; k < 9000; ++k) {
    const uint32_t j = rng() % 6500;  // repeats, and IDs no one else has
    const bool bad = rng() % 50 == 0;
    text += id_of(j) + " A G " + std::to_string(static_cast<int>(rng() % 200) - 100) +
            ".5 " + (bad ? "NA" : std::to_string(1000 + j)) + "\n";
  }
  WriteFile(dir + "/t.sumstats", text);
  const std::string path = dir + "/t.sumstats";

  TessarSumstatMap plain_rows;
  uint32_t plain_incomplete = 0;
  ASSERT_EQ(TessarReadSumstats(path.c_str(), 0, &plain_rows, &plain_incomplete), 0);
  TessarDataStruct want;
  TessarMerge(ref, weights, plain_rows, 0, &want);
  ASSERT_GT(want.z.size(), 1000u);
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    TessarScoresStruct mine = ref;
    TessarSumstatMap rows;
    size_t id_ct = 0;
    uint32_t incomplete = 0;
    std::vector<uint32_t> entries;
    TessarDataStruct got;
    {
      TessarSumstatsAheadStruct read;
      TessarSumstatsAheadStart(path.c_str(), 0, &read);
      if (how == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (how < 2) TessarSumstatsAheadGiveRef(&mine, &read);
      ASSERT_EQ(TessarSumstatsAheadTake(&read, &rows, &id_ct, &incomplete, &entries, &got), 0);
    }
    EXPECT_EQ(entries.size(), how < 2 ? mine.ids.size() : 0u);
    // Looked up: only the values are kept (the join reads nothing else).
    EXPECT_EQ(rows.keys, how < 2 ? std::vector<std::string>() : plain_rows.keys);
    EXPECT_EQ(id_ct, plain_rows.keys.size());
    EXPECT_EQ(incomplete, plain_incomplete);
    TessarMergeInPlace(&mine, weights, rows, 0, &got, &entries);
    EXPECT_EQ(got.ids, want.ids);
    EXPECT_EQ(got.ld_scores, want.ld_scores);
    EXPECT_EQ(got.ld_tot, want.ld_tot);
    EXPECT_EQ(got.w_ld, want.w_ld);
    EXPECT_EQ(got.z, want.z);
    EXPECT_EQ(got.n, want.n);
    EXPECT_TRUE(mine.ids.empty() && mine.ld_scores.empty());
  }
  // Handed a reference but never taken (a later step failed): the thread
  // stops before the record, and the reference after it, go.
  {
    TessarScoresStruct mine = ref;
    TessarSumstatsAheadStruct read;
    TessarSumstatsAheadStart(path.c_str(), 0, &read);
    TessarSumstatsAheadGiveRef(&mine, &read);
  }
}

TEST(SumstatsMerge, SecondTraitAlleleRules) {
  const struct {
    const char* first;   // A1 A2 of the first trait
    const char* second;  // A1 A2 of the second trait
    int sign;            // +1 kept, -1 kept with Z negated, 0 dropped
  } cases[] = {
      {"AG", "AG", 1},   {"AG", "GA", -1},  // same, swapped
      {"AG", "TC", 1},   {"AG", "CT", -1},  // other strand, same / swapped
      {"AT", "AT", 0},   {"CG", "GC", 0},   // strand-ambiguous
      {"AG", "AT", 0},   {"AG", "AC", 0},   // ambiguous second, mismatched
      {"AA", "AA", 0},   {"NG", "NG", 0},   // not a valid SNP
  };
  TessarDataStruct first;
  first.annot_ct = 1;
  TessarSumstatMap second;
  size_t i = 0;
  for (const auto& tc : cases) {
    const std::string id = "v" + std::to_string(i);
    first.ids.push_back(id);
    first.ld_scores.push_back(static_cast<double>(i));
    first.ld_tot.push_back(static_cast<double>(i));
    first.w_ld.push_back(1.0 + static_cast<double>(i));
    first.z.push_back(0.5);
    first.n.push_back(100);
    first.a1.push_back(tc.first[0]);
    first.a2.push_back(tc.first[1]);
    Put(&second, id, {2.0 + static_cast<double>(i), 200, tc.second[0], tc.second[1]});
    ++i;
  }
  first.ids.push_back("absent");  // not in the second file: skipped, not counted
  first.ld_scores.push_back(0);
  first.ld_tot.push_back(0);
  first.w_ld.push_back(1);
  first.z.push_back(1);
  first.n.push_back(1);
  first.a1.push_back('A');
  first.a2.push_back('G');

  for (uint32_t no_check : {0u, 1u}) {
    SCOPED_TRACE(no_check);
    TessarDataStruct out;
    Captured c = CaptureOutput(
        [&] { return TessarMergeSecondTrait(first, second, no_check, &out); });
    EXPECT_EQ(c.status, 0);
    std::vector<std::string> want_ids;
    std::vector<double> want_z2;
    uint32_t dropped = 0;
    for (size_t k = 0; k < std::size(cases); ++k) {
      const int sign = no_check ? 1 : cases[k].sign;
      if (!sign) {
        ++dropped;
        continue;
      }
      want_ids.push_back("v" + std::to_string(k));
      want_z2.push_back(sign * (2.0 + static_cast<double>(k)));
    }
    EXPECT_EQ(out.ids, want_ids);
    EXPECT_EQ(out.second_z, want_z2);
    EXPECT_EQ(out.second_n, std::vector<double>(want_ids.size(), 200));
    EXPECT_EQ(out.z, std::vector<double>(want_ids.size(), 0.5));
    EXPECT_EQ(out.ld_scores.size(), want_ids.size());
    EXPECT_EQ(out.ld_tot, out.ld_scores);
    EXPECT_TRUE(out.a1.empty());
    EXPECT_EQ(c.out, dropped ? "Dropped " + std::to_string(dropped) +
                                   " variants with mismatched or strand-ambiguous "
                                   "alleles.\n"
                             : "");
    EXPECT_EQ(c.err, "");
  }
}

TEST(SumstatsMerge, SecondTraitWithNothingSharedFails) {
  TessarDataStruct first;
  first.annot_ct = 1;
  first.ids = {"v1"};
  first.ld_scores = {1};
  first.ld_tot = {1};
  first.w_ld = {1};
  first.z = {1};
  first.n = {1};
  first.a1 = {'A'};
  first.a2 = {'T'};
  for (const char* id : {"other", "v1"}) {  // absent, or present but ambiguous
    SCOPED_TRACE(id);
    TessarSumstatMap second;
    Put(&second, id, {1, 1, 'A', 'T'});
    TessarDataStruct out;
    Captured c = CaptureOutput(
        [&] { return TessarMergeSecondTrait(first, second, 0, &out); });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err,
              "Error: No variants in common between the two summary statistic files.\n");
  }
}

TEST(SumstatsAlleles, ComplementAndValidity) {
  EXPECT_EQ(TessarAcgtComplement('A'), 'T');
  EXPECT_EQ(TessarAcgtComplement('G'), 'C');
  EXPECT_EQ(TessarAcgtComplement('a'), 0);
  EXPECT_EQ(TessarAcgtComplement('N'), 0);
  EXPECT_TRUE(TessarIsValidSnp('A', 'C'));
  EXPECT_FALSE(TessarIsValidSnp('T', 'A'));
  EXPECT_FALSE(TessarIsValidSnp('G', 'G'));
  EXPECT_FALSE(TessarIsValidSnp('a', 'c'));
}

}  // namespace
}  // namespace varnel2

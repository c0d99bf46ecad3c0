// The --rg run's one-pass join of a further trait (read on a read-ahead
// record, taken, then aligned, as the run does) against the plain two-step
// path it replaces: read the file into a map
// (TessarReadSumstats), then look every first-trait row up in it
// (TessarMergeSecondTrait). Both must keep the same rows with the same
// values and signs, log the same line and fail with the same message.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessar/readers/sumstats.h"
#include "tessar/runs/rg_join.h"
#include "tests/ldscore/test_util.h"
#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

std::string RgData(const std::string& name) {
  return VARNEL_SOURCE_DIR "/tests/data/rg/" + name;
}

// The first trait of the crafted fixtures merged with their LD Scores (the
// weights are the LD Scores themselves; every variant has one).
TessarDataStruct FirstTrait(const std::string& path) {
  TessarScoresStruct ref;
  EXPECT_EQ(TessarReadLdscores(RgData("ld").c_str(), 0, &ref), 0);
  TessarIdMapStruct<double> weights;
  for (size_t i = 0; i < ref.ids.size(); ++i) {
    TessarIdMapInsert(&weights, ref.ids[i].data(), ref.ids[i].size(), ref.ld_scores[i]);
  }
  TessarSumstatMap rows;
  uint32_t incomplete = 0;
  EXPECT_EQ(TessarReadSumstats(path.c_str(), 1, &rows, &incomplete), 0);
  TessarDataStruct first;
  TessarMerge(ref, weights, rows, 1, &first);
  return first;
}

struct JoinResult {
  Captured c;
  TessarDataStruct pair;
};

JoinResult PlainJoin(const TessarDataStruct& first, const std::string& path,
                     uint32_t no_check) {
  JoinResult r;
  r.c = CaptureOutput([&] {
    TessarSumstatMap rows;
    uint32_t incomplete = 0;
    return TessarReadSumstats(path.c_str(), 1, &rows, &incomplete) ||
           TessarMergeSecondTrait(first, rows, no_check, &r.pair);
  });
  return r;
}

// The run's join of one file, its read taken as soon as it is started.
JoinResult FastJoin(const TessarDataStruct& first, TessarRgIndexStruct* index,
                    const std::string& path, uint32_t no_check, TessarDataStruct* reused) {
  JoinResult r;
  r.c = CaptureOutput([&] {
    TessarRgAheadStruct ahead;
    TessarRgReadAheadStart(path.c_str(), first, no_check, index, &ahead);
    return TessarRgReadAheadTake(&ahead) || TessarRgAlignTrait(first, index, reused);
  });
  r.pair = *reused;
  return r;
}

void ExpectSameJoin(const JoinResult& want, const JoinResult& got) {
  EXPECT_EQ(got.c.status, want.c.status);
  EXPECT_EQ(got.c.out, want.c.out);
  EXPECT_EQ(got.c.err, want.c.err);
  if (want.c.status) return;
  EXPECT_EQ(got.pair.annot_ct, want.pair.annot_ct);
  EXPECT_EQ(got.pair.ld_scores, want.pair.ld_scores);
  EXPECT_EQ(got.pair.ld_tot, want.pair.ld_tot);
  EXPECT_EQ(got.pair.w_ld, want.pair.w_ld);
  EXPECT_EQ(got.pair.z, want.pair.z);
  EXPECT_EQ(got.pair.n, want.pair.n);
  EXPECT_EQ(got.pair.second_z, want.pair.second_z);
  EXPECT_EQ(got.pair.second_n, want.pair.second_n);
  EXPECT_TRUE(got.pair.ids.empty());
}

// Several batches of rows, the same alleles, swapped and other-strand ones,
// mismatched and strand-ambiguous ones, a file matching nothing, with and
// without the allele check; one index and one reused pair for all of them,
// as in the run.
TEST(RgJoin, SameAsReadingIntoAMapThenMerging) {
  const TessarDataStruct first = FirstTrait(RgData("t1.sumstats.gz"));
  ASSERT_EQ(first.z.size(), 4000u);
  TessarRgIndexStruct index;
  TessarRgIndexInit(first, &index);
  TessarDataStruct reused;
  for (const char* name : {"t2.sumstats.gz", "t2flip.sumstats.gz", "t2mix.sumstats.gz",
                           "allbad.sumstats.gz", "high.sumstats.gz", "noa2.sumstats.gz",
                           "missing.sumstats.gz"}) {
    for (uint32_t no_check : {0u, 1u}) {
      SCOPED_TRACE(std::string(name) + (no_check ? " unchecked" : ""));
      const std::string path = RgData(name);
      ExpectSameJoin(PlainJoin(first, path, no_check),
                     FastJoin(first, &index, path, no_check, &reused));
    }
  }
}

// Repeated IDs: the first complete row of an ID wins, also after an
// incomplete one; rows the first trait lacks are ignored; a first trait
// that repeats an ID gets the further trait's row on each of its rows; a
// damaged file fails whole.
TEST(RgJoin, RepeatedIdsAndDamagedInput) {
  const std::string dir = MakeScratchDir();
  std::string text = "SNP A1 A2 Z N\n";
  for (int i = 0; i < 1500; ++i) {
    const std::string id = "v" + std::to_string(i % 700);
    text += id + (i % 3 ? " A G " : " G A ") + std::to_string(i) + (i % 5 ? " 10\n" : " NA\n");
  }
  text += "other A G 1 1\n";
  WriteFile(dir + "/repeats.txt", text);
  WriteGzip(dir + "/cut.txt.gz", text, 0.6);

  TessarDataStruct first;
  first.annot_ct = 1;
  for (int i = 0; i < 800; ++i) {
    // v0 .. v799, with v5 and v9 again at the end
    first.ids.push_back("v" + std::to_string(i < 798 ? i : (i == 798 ? 5 : 9)));
    first.ld_scores.push_back(i);
    first.ld_tot.push_back(i);
    first.w_ld.push_back(1);
    first.z.push_back(0.25 * i);
    first.n.push_back(100);
    first.a1.push_back('A');
    first.a2.push_back('G');
  }
  TessarRgIndexStruct index;
  TessarRgIndexInit(first, &index);
  EXPECT_EQ(index.entry_of_row.size(), first.ids.size());
  TessarDataStruct reused;
  for (const char* name : {"repeats.txt", "cut.txt.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    ExpectSameJoin(PlainJoin(first, path, 0), FastJoin(first, &index, path, 0, &reused));
  }
}

// Later files are joined along the first further file (the guide) where
// their IDs follow it, and by lookup elsewhere: files equal to the guide,
// with rows missing, with rows the guide lacks, with a stretch shuffled,
// with IDs repeated, reversed, and a file after a damaged one, all on one
// index, must each equal the plain join.
TEST(RgJoin, LaterFilesFollowingTheGuideOrNot) {
  const std::string dir = MakeScratchDir();
  TessarDataStruct first;
  first.annot_ct = 1;
  for (int i = 0; i < 3000; ++i) {
    first.ids.push_back("rs" + std::to_string(i * 7 % 3001));
    first.ld_scores.push_back(i % 50);
    first.ld_tot.push_back(i % 50);
    first.w_ld.push_back(1 + i % 3);
    first.z.push_back(0.01 * i);
    first.n.push_back(100 + i);
    first.a1.push_back('A');
    first.a2.push_back('G');
  }
  // The guide: every first-trait ID but a few, sorted as text, and IDs the
  // first trait lacks.
  std::vector<std::string> guide;
  for (int i = 0; i < 3100; ++i) {
    if (i % 97 != 5) guide.push_back("rs" + std::to_string(i));
  }
  std::sort(guide.begin(), guide.end());
  auto file = [&](const std::vector<std::string>& ids, int salt) {
    std::string text = "SNP A1 A2 Z N\n";
    for (size_t i = 0; i < ids.size(); ++i) {
      text += ids[i] + ((i + salt) % 11 ? " A G " : " G A ") +
              std::to_string(0.5 * static_cast<double>(i) - salt) + " 50\n";
    }
    return text;
  };
  std::vector<std::string> missing, extra, shuffled, repeated, reversed;
  for (size_t i = 0; i < guide.size(); ++i) {
    if (i % 13 != 0) missing.push_back(guide[i]);
    extra.push_back(guide[i]);
    if (i % 17 == 0) extra.push_back("x" + std::to_string(i));
    if (i % 29 == 0) repeated.push_back(guide[(i * 31) % guide.size()]);
    repeated.push_back(guide[i]);
  }
  shuffled = guide;
  std::mt19937 rng(4);
  std::shuffle(shuffled.begin() + 700, shuffled.begin() + 1500, rng);
  reversed.assign(guide.rbegin(), guide.rend());
  const std::vector<std::pair<const char*, std::string>> files = {
      {"guide.txt", file(guide, 0)},     {"same.txt", file(guide, 3)},
      {"missing.txt", file(missing, 1)}, {"extra.txt", file(extra, 2)},
      {"shuffled.txt", file(shuffled, 4)}, {"repeated.txt", file(repeated, 5)},
      {"reversed.txt", file(reversed, 6)}};
  for (const auto& f : files) WriteFile(dir + "/" + f.first, f.second);
  WriteGzip(dir + "/cut.txt.gz", file(guide, 7), 0.5);
  TessarRgIndexStruct index;
  TessarRgIndexInit(first, &index);
  TessarDataStruct reused;
  for (const char* name : {"guide.txt", "same.txt", "missing.txt", "extra.txt", "shuffled.txt",
                           "repeated.txt", "cut.txt.gz", "reversed.txt", "same.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    ExpectSameJoin(PlainJoin(first, path, 0), FastJoin(first, &index, path, 0, &reused));
  }
  EXPECT_EQ(index.ref_ends.size(), guide.size());
}

// The run reads each further file on a thread of its own while the pair
// before it is fitted, then aligns it in turn: the same rows, signs, log
// line and message as taking each read at once, whatever the timing; a
// failed read prints its message only when taken, and a read never taken
// prints nothing and is cancelled: it stops although its input goes on (a
// pipe kept open; a read to the end would wait 20 seconds for it).
TEST(RgJoin, ReadAheadSameAsJoiningInTurn) {
  const TessarDataStruct first = FirstTrait(RgData("t1.sumstats.gz"));
  const std::vector<std::string> names = {"t2.sumstats.gz",   "t2mix.sumstats.gz",
                                          "missing.sumstats.gz", "t2flip.sumstats.gz",
                                          "allbad.sumstats.gz", "noa2.sumstats.gz",
                                          "high.sumstats.gz"};
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(RgData(name));
  for (uint32_t no_check : {0u, 1u}) {
    SCOPED_TRACE(no_check ? "unchecked" : "checked");
    TessarRgIndexStruct in_turn_index;
    TessarRgIndexInit(first, &in_turn_index);
    TessarRgIndexStruct ahead_index;
    TessarRgIndexInit(first, &ahead_index);
    TessarDataStruct in_turn_pair;
    TessarDataStruct ahead_pair;
    TessarRgAheadStruct ahead;
    TessarRgReadAheadStart(paths[0].c_str(), first, no_check, &ahead_index, &ahead);
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const JoinResult want =
          FastJoin(first, &in_turn_index, paths[i], no_check, &in_turn_pair);
      JoinResult got;
      got.c = CaptureOutput([&] {
        return TessarRgReadAheadTake(&ahead) ||
               TessarRgAlignTrait(first, &ahead_index, &ahead_pair);
      });
      got.pair = ahead_pair;
      if (i + 1 < paths.size()) {
        TessarRgReadAheadStart(paths[i + 1].c_str(), first, no_check, &ahead_index, &ahead);
      }
      ExpectSameJoin(want, got);
      if (!want.c.status) {
        EXPECT_EQ(ahead_index.signs, in_turn_index.signs);
      }
    }
  }
  const Captured never_taken = CaptureOutput([&] {
    TessarRgIndexStruct index;
    TessarRgIndexInit(first, &index);
    const std::string path = RgData("missing.sumstats.gz");
    TessarRgAheadStruct ahead;
    TessarRgReadAheadStart(path.c_str(), first, 0, &index, &ahead);
    return 0;
  });
  EXPECT_EQ(never_taken.out, "");
  EXPECT_EQ(never_taken.err, "");
  std::string text = "SNP A1 A2 Z N\n";
  // More than the reader's first piece of a plain file (256 KiB).
  for (int i = 0; i < 20000; ++i) text += "rs" + std::to_string(i) + " A G 1.5 100\n";
  TessarRgIndexStruct index;
  TessarRgIndexInit(first, &index);
  std::unique_ptr<UnendingPipe> input;
  std::string path;  // outlives the record
  const Captured cancelled = CaptureOutput([&] {
    TessarRgAheadStruct ahead;
    input.reset(new UnendingPipe(text, &ahead.cancel));
    path = input->Path();
    TessarRgReadAheadStart(path.c_str(), first, 0, &index, &ahead);
    return 0;
  });
  EXPECT_TRUE(input->Finish()) << "the read went on to the end of its input";
  EXPECT_EQ(cancelled.out, "");
  EXPECT_EQ(cancelled.err, "");
}

}  // namespace
}  // namespace varnel2

// Reading LD Score filesets through the cache that keeps one call's further
// filesets for the next: a fileset named again comes from the cache (even
// when its files changed since), one no longer named is dropped, and the
// result is the one an uncached read gives.
#include <gtest/gtest.h>

#include <string>

#include "tessar/readers/ldscore.h"
#include "tests/ldscore/test_util.h"
#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

void Write(const std::string& dir, const std::string& name, const char* l2) {
  WriteFile(dir + "/" + name + ".l2.ldscore",
            std::string("CHR\tSNP\tBP\tL2\n1\trs2\t20\t") + l2 + "\n1\trs1\t10\t0.5\n");
}

TEST(LdscoreCache, ReusesNamedFilesetsOnly) {
  const std::string dir = MakeScratchDir();
  Write(dir, "a", "1");
  Write(dir, "b", "2");
  Write(dir, "c", "3");
  const std::string a = dir + "/a", b = dir + "/b", c = dir + "/c";
  TessarLdscoreCacheStruct cache;
  TessarScoresStruct first, plain;
  ASSERT_EQ(TessarReadLdscoresCached((a + "," + b).c_str(), 0, &cache, &first), 0);
  ASSERT_EQ(TessarReadLdscores((a + "," + b).c_str(), 0, &plain), 0);
  EXPECT_EQ(first.ids, plain.ids);
  EXPECT_EQ(first.ld_scores, plain.ld_scores);
  EXPECT_EQ(first.annot_names, plain.annot_names);
  EXPECT_EQ(first.fileset_annot_cts, plain.fileset_annot_cts);
  ASSERT_EQ(cache.filesets, std::vector<std::string>{b});  // the first is moved out

  Write(dir, "b", "7");  // b is still served from the cache
  TessarScoresStruct second;
  ASSERT_EQ(TessarReadLdscoresCached((c + "," + b).c_str(), 0, &cache, &second), 0);
  EXPECT_EQ(second.ld_scores, (std::vector<double>{0.5, 0.5, 3, 2}));
  EXPECT_EQ(cache.filesets, std::vector<std::string>{b});

  TessarScoresStruct per_chrom;  // another per-chromosome flag is another fileset
  const Captured miss = CaptureOutput(
      [&] { return TessarReadLdscoresCached((c + "," + b).c_str(), 1, &cache, &per_chrom); });
  EXPECT_EQ(miss.status, 1);
  EXPECT_NE(miss.err.find("No LD Score files found for " + c), std::string::npos);

  TessarScoresStruct third, fourth;
  ASSERT_EQ(TessarReadLdscoresCached((a + "," + c).c_str(), 0, &cache, &third), 0);
  EXPECT_EQ(cache.filesets, std::vector<std::string>{c});  // b dropped
  ASSERT_EQ(TessarReadLdscoresCached((a + "," + b).c_str(), 0, &cache, &fourth), 0);
  EXPECT_EQ(fourth.ld_scores, (std::vector<double>{0.5, 0.5, 1, 7}));
}

}  // namespace
}  // namespace varnel2

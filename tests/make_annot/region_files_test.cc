// Regions from BED files and gene sets: membership against a direct
// computation from the raw regions, the boundaries of both coordinate
// conventions, windows, chr prefixes, and every reader failure.
#include "tessar/genotype/region_files.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tessar/genotype/regions.h"
#include "tests/make_annot/temp_files.h"

namespace varnel2 {
namespace {

// Tests region membership by asking Has about single 1-based positions. In each test, regions are
// first read or added with their window, then merged, and only then looked up. The tests go from
// hand-picked edges, through random regions compared with a direct scan, to the text readers,
// their error messages and damaged input. Has gives false for a chromosome that has no list, so a
// position on an unused chromosome counts as outside.
bool Has(const TessarRegionSetStruct& set, const std::string& chrom, int64_t bp) {
  const auto* list = TessarRegionList(set, chrom);
  return list && TessarRegionHas(*list, bp);
}

// One BED region [start, end) and one gene start..end, 100 and 200, with a
// window: the first and last position inside, and the neighbours outside.
TEST(RegionsTest, BoundariesOfBothConventions) {
  struct Case {
    const char* text;
    bool gene;
    int64_t window;
    std::vector<int64_t> in, out;
  };
  // A BED start is 0-based and its end exclusive, so 100 200 covers 101..200, or 91..210 with a
  // window of 10. Both ends of a gene are inclusive: 100..200, or 90..210. An empty BED region
  // still gets its window: 100 100 covers nothing alone, but 96..105 with a window of 5.
  const Case cases[] = {
      {"chr1\t100\t200\n", false, 0, {101, 150, 200}, {100, 201}},
      {"chr1\t100\t200\n", false, 10, {91, 210}, {90, 211}},
      {"chr1\t100\t100\n", false, 0, {}, {100, 101}},  // empty region
      {"chr1\t100\t100\n", false, 5, {96, 105}, {95, 106}},
      {"chr1\t0\t3\n", false, 7, {1, 10}, {11}},  // window cut at position 1
      {"GENE CHR START END\nG 1 100 200\n", true, 0, {100, 200}, {99, 201}},
      {"GENE CHR START END\nG 1 100 200\n", true, 10, {90, 210}, {89, 211}},
      {"GENE CHR START END\nG chr1 100 100\n", true, 0, {100}, {99, 101}},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " window " + std::to_string(c.window));
    TessarRegionSetStruct set;
    std::string err;
    if (c.gene) {
      TessarGeneCoordMap genes;
      ASSERT_EQ(TessarReadGeneCoords(tmp.Write("g.txt", c.text).c_str(), &genes, &err), 0)
          << err;
      // The result counts the genes found in the coordinates; the unknown name adds nothing and is
      // no error.
      EXPECT_EQ(TessarAddGeneRegions({"G", "absent"}, genes, c.window, &set), 1u);
    } else {
      uint64_t ct = 0;
      ASSERT_EQ(TessarReadBedFile(tmp.Write("r.bed", c.text).c_str(), c.window, &set, &ct,
                                  &err),
                0)
          << err;
      EXPECT_EQ(ct, 1u);
    }
    TessarMergeRegions(&set);
    for (int64_t bp : c.in) EXPECT_TRUE(Has(set, "1", bp)) << bp;
    for (int64_t bp : c.out) EXPECT_FALSE(Has(set, "1", bp)) << bp;
    EXPECT_FALSE(Has(set, "2", 150));
  }
}

TEST(RegionsTest, ChromPrefixes) {
  const char* const same[] = {"chr1", "CHR1", "Chr1", "1"};
  for (const char* name : same) EXPECT_EQ(TessarChromKey(name, strlen(name)), "1");
  EXPECT_EQ(TessarChromKey("chrX", 4), "X");
  // With nothing after the prefix the name stays whole instead of becoming an empty key.
  EXPECT_EQ(TessarChromKey("chr", 3), "chr");
  EXPECT_EQ(TessarChromKey("chr10", 5), "10");
  EXPECT_EQ(TessarChromKey("10", 2), "10");
}

// Many random regions of both kinds on two chromosomes, overlapping,
// adjacent and nested: after merging, membership of every position near
// any region edge equals the direct test over the raw regions.
TEST(RegionsTest, MergedMembershipMatchesRawRegions) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 30; ++round) {
    struct Raw {
      std::string chrom;
      int64_t lo, hi;  // 1-based inclusive after the window
    };
    std::vector<Raw> raw;
    TessarRegionSetStruct set;
    // Windows are 0, 4 or 8. Starts reach 299 and lengths 24, so no region goes past 299 + 24 + 8
    // = 331, and the scan up to 339 passes every upper edge.
    const int64_t window = static_cast<int64_t>(rng() % 3) * 4;
    const int region_ct = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < region_ct; ++i) {
      const std::string chrom = rng() % 2 ? "1" : "2";
      const int64_t a = static_cast<int64_t>(rng() % 300);
      const int64_t b = a + static_cast<int64_t>(rng() % 25);
      if (rng() % 2) {  // BED [a, b): a < bp <= b
        // When a equals b and the window is 0, this passes a first position one above the last, an
        // empty region that the direct test below never matches either.
        TessarAddRegion(chrom, a + 1, b, window, &set);
        raw.push_back({chrom, a + 1 - window, b + window});
      } else {  // gene a..b
        TessarAddRegion(chrom, a, b, window, &set);
        raw.push_back({chrom, a - window, b + window});
      }
    }
    TessarMergeRegions(&set);
    for (const auto& entry : set.by_chrom) {
      for (size_t i = 1; i < entry.second.size(); ++i) {
        // Regions that merely touch, such as 1..5 and 6..9, have to be joined too, so at least one
        // uncovered position lies between neighbours.
        EXPECT_GT(entry.second[i].first, entry.second[i - 1].last + 1);
      }
    }
    for (const char* chrom : {"1", "2"}) {
      for (int64_t bp = 1; bp < 340; ++bp) {
        bool direct = false;
        for (const Raw& r : raw) direct |= r.chrom == chrom && r.lo <= bp && bp <= r.hi;
        ASSERT_EQ(Has(set, chrom, bp), direct) << "round " << round << " chr" << chrom
                                               << ":" << bp;
      }
    }
  }
}

TEST(RegionFilesTest, BedSkipsHeadersCommentsAndBlankLinesAndReadsGzip) {
  TempDir tmp;
  const std::string text =
      "track name=x\nbrowser position chr1:1-10\n# comment\n\n"
      "chr2 10 20 name 0 +\n  \n1\t30\t40\n";
  for (int gz = 0; gz < 2; ++gz) {
    const std::string path = gz ? tmp.WriteGz("r.bed.gz", text) : tmp.Write("r.bed", text);
    TessarRegionSetStruct set;
    uint64_t ct = 0;
    std::string err;
    ASSERT_EQ(TessarReadBedFile(path.c_str(), 0, &set, &ct, &err), 0) << err;
    TessarMergeRegions(&set);
    EXPECT_EQ(ct, 2u);
    EXPECT_TRUE(Has(set, "2", 11));
    EXPECT_TRUE(Has(set, "1", 40));
    // The BED start 30 is 0-based, so the region is 31..40.
    EXPECT_FALSE(Has(set, "1", 30));
  }
}

TEST(RegionFilesTest, GeneSetsAndCoordinates) {
  TempDir tmp;
  std::vector<std::string> names;
  std::string err;
  ASSERT_EQ(TessarReadGeneSet(tmp.Write("s.txt", "# set\nB\nA extra\n\nB\nC\n").c_str(),
                              &names, &err),
            0);
  // The first field of each line, in order of first appearance, with the repeated B dropped.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "A", "C"}));
  // Columns in any order, extra columns, a gene on two loci.
  TessarGeneCoordMap genes;
  // Header names match whatever their case and despite the leading #. The first row reads as gene
  // A on chromosome 3 at 10..50, and the last gives A a second locus at 70..80.
  ASSERT_EQ(TessarReadGeneCoords(
                tmp.Write("c.txt",
                          "#end strand Chr gene Start\n50 + chr3 A 10\n9 - 4 B 1\n"
                          "80 + 3 A 70\n").c_str(),
                &genes, &err),
            0)
      << err;
  TessarRegionSetStruct set;
  // A counts once despite its two loci, B once, and C has no coordinates: 2.
  EXPECT_EQ(TessarAddGeneRegions(names, genes, 0, &set), 2u);
  TessarMergeRegions(&set);
  for (int64_t bp : {10, 50, 70, 80}) EXPECT_TRUE(Has(set, "3", bp)) << bp;
  for (int64_t bp : {9, 51, 69, 81}) EXPECT_FALSE(Has(set, "3", bp)) << bp;
  EXPECT_TRUE(Has(set, "4", 1));
  // Only the last extension goes, after any .gz, so the dot inside Brain.Cortex stays; a leading
  // dot does not start an extension.
  EXPECT_EQ(TessarNameFromPath("sets/Brain.Cortex.txt"), "Brain.Cortex");
  EXPECT_EQ(TessarNameFromPath("regions/DHS.bed.gz"), "DHS");
  EXPECT_EQ(TessarNameFromPath("DHS"), "DHS");
  EXPECT_EQ(TessarNameFromPath(".hidden"), ".hidden");
}

TEST(RegionFilesTest, BadInputNamesFileAndLine) {
  struct Case {
    int kind;  // 0 BED, 1 gene coordinates, 2 gene set
    std::string text;
    std::string message;  // "@" stands for the path
  };
  const Case cases[] = {
      {0, "chr1 10 20\nchr1 30 25\n", "Error: Line 2 of @: start 30 is after end 25.\n"},
      {0, "\nchr1 1e3 2000\n", "Error: Line 2 of @: start '1e3' is not a whole number.\n"},
      {0, "chr1 -5 20\n", "Error: Line 1 of @: start '-5' is not a whole number.\n"},
      {0, "chr1 5 NA\n", "Error: Line 1 of @: end 'NA' is not a whole number.\n"},
      {0, "chrom start end\n", "Error: Line 1 of @: start 'start' is not a whole number.\n"},
      {0, "chr1 10 20\nchr1 30\n",
       "Error: Line 2 of @ has fewer than 3 fields; a BED line is\n"
       "<chromosome> <start> <end>.\n"},
      {0, "track x\n# nothing\n\n", "Error: @ holds no regions.\n"},
      {0, "", "Error: @ holds no regions.\n"},
      {1, "GENE CHR BEGIN END\nA 1 1 2\n",
       "Error: @ must have GENE, CHR, START and END columns; START is missing.\n"},
      {1, "SYMBOL CHR START END\n",
       "Error: @ must have GENE, CHR, START and END columns; GENE is missing.\n"},
      {1, "GENE CHR START END\nA 1 5 4\n", "Error: Line 2 of @: START 5 is after END 4.\n"},
      {1, "GENE CHR START END\nA 1 x 4\n",
       "Error: Line 2 of @: START 'x' is not a whole number.\n"},
      {1, "GENE CHR START END\nA 1 5\n", "Error: Line 2 of @ has 3 fields; its columns need 4.\n"},
      {1, "GENE CHR START END\n\n", "Error: @ lists no genes.\n"},
      {1, "\n\n", "Error: @ is empty.\n"},
      {2, "# only a comment\n\n", "Error: @ lists no genes.\n"},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = tmp.Write("in.txt", c.text);
    std::string err;
    int rc;
    if (c.kind == 0) {
      TessarRegionSetStruct set;
      uint64_t ct = 0;
      rc = TessarReadBedFile(path.c_str(), 0, &set, &ct, &err);
    } else if (c.kind == 1) {
      TessarGeneCoordMap genes;
      rc = TessarReadGeneCoords(path.c_str(), &genes, &err);
    } else {
      std::vector<std::string> names;
      rc = TessarReadGeneSet(path.c_str(), &names, &err);
    }
    EXPECT_EQ(rc, 1);
    std::string want = c.message;
    // Replaces the first @ only. Each message needs one: without it find returns npos and replace
    // throws.
    want.replace(want.find('@'), 1, path);
    EXPECT_EQ(err, want);
  }
}

// A gzip file cut short is a read failure, never the end of the regions;
// a missing file fails to open.
TEST(RegionFilesTest, CutAndMissingFiles) {
  TempDir tmp;
  std::string text;
  // Enough lines that half of the compressed file still unpacks to many valid regions, so the
  // failure cannot come from an empty result.
  for (int i = 0; i < 20000; ++i) text += "chr1\t" + std::to_string(i * 10) + "\t" +
                                          std::to_string(i * 10 + 5) + "\n";
  const std::string path = tmp.WriteGz("r.bed.gz", text);
  FILE* f = fopen(path.c_str(), "r+");
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fclose(f);
  // zlib's gzread hands out what it unpacked before the cut and reports the truncation through
  // gzerror or gzclose, so reaching the end of the data does not by itself prove that the file was
  // whole.
  ASSERT_EQ(truncate(path.c_str(), size / 2), 0);
  TessarRegionSetStruct set;
  uint64_t ct = 0;
  std::string err;
  EXPECT_EQ(TessarReadBedFile(path.c_str(), 0, &set, &ct, &err), 1);
  EXPECT_EQ(err, "Error: Failed to read " + path + ".\n");
  std::vector<std::string> names;
  const std::string missing = tmp.dir() + "/none.txt";
  EXPECT_EQ(TessarReadGeneSet(missing.c_str(), &names, &err), 1);
  EXPECT_EQ(err, "Error: Failed to open " + missing + ".\n");
}

}  // namespace
}  // namespace varnel2

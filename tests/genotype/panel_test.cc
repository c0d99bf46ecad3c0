// The genotype panel readers: the binary fileset and VCF, good and bad.
#include "tessar/genotype/panel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tessar/genotype/vcf.h"

namespace varnel2 {
namespace {

// Each test writes small input files into its own temporary directory, runs a reader on them and
// compares the decoded variants, samples and packed genotype rows, or the error text, with values
// worked out by hand. The readers return 0 on success and 1 on failure, with the reason in err.
// For VCF records the end of the file is not a failure: it returns 0 with a count of 0.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/panel_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { system(("rm -rf " + dir_).c_str()); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // reader opens the path. An existing file is overwritten, which lets the case loops reuse
    // names.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

// Mixes spaces with tabs and ends with a surplus seventh field, all of which the reader must
// accept.
const char kBim[] = "1 rs1 0.1 100 A G\n1\trs2\t0.2\t200\tC\tT\n2 rs3 0 50 A C extra\n";
const char kFam[] = "f1 i1 0 0 1 -9\nf2 i2 0 0 2 -9\nf3 i3 0 0 1 1\nf4 i4 0 0 1 1\nf5 i5 0 0 1 1\n";

std::string Bed(size_t rows, size_t row_bytes) {
  std::string b = "\x6c\x1b\x01";
  // Bytes count up from 0x1b, so each place in the file has its own value and a row read from the
  // wrong offset shows.
  for (size_t i = 0; i != rows * row_bytes; ++i) b += static_cast<char>(0x1b + i);
  return b;
}

TEST_F(PanelTest, ReadsTheBinaryFileset) {
  Write("p.bim", kBim);
  Write("p.fam", kFam);
  // Five samples need two bytes per variant, so three variants make six bytes after the three of
  // the header.
  Write("p.bed", Bed(3, 2));
  TessarPanelVariantsStruct v;
  TessarPanelSamplesStruct s;
  TessarBedStruct bed;
  std::string err;
  ASSERT_EQ(TessarOpenBinaryFileset(dir_ + "/p", &v, &s, &bed, &err), 0) << err;
  ASSERT_EQ(TessarPanelVariantCt(v), 3u);
  EXPECT_EQ(TessarPanelId(v, 1), "rs2");
  EXPECT_EQ(TessarPanelChr(v, 2), "2");
  EXPECT_EQ(v.cm[1], 0.2);
  EXPECT_EQ(v.bp[2], 50);
  EXPECT_EQ(s.iids[4], "i5");
  EXPECT_EQ(s.fids[0], "f1");
  std::vector<unsigned char> rows(6);
  ASSERT_EQ(TessarBedRead(&bed, 3, rows.data(), &err), 0);
  EXPECT_EQ(rows[0], 0x1b);
  // The sixth data byte, 0x1b + 5.
  EXPECT_EQ(rows[5], 0x20);
  // All three rows have been read, so asking for one more must fail.
  EXPECT_EQ(TessarBedRead(&bed, 1, rows.data(), &err), 1);
  TessarBedClose(&bed);
  // A second close of the same struct must do no harm.
  TessarBedClose(&bed);
}

TEST_F(PanelTest, BadFilesetsFailNamingTheFile) {
  struct Case {
    const char* what;
    std::string bim, fam, bed;
    const char* message;
  };
  // 3 + 3 * 2 = 9 bytes, hence the 8 and 10 bytes in the messages for the cut and the lengthened
  // file.
  const std::string good_bed = Bed(3, 2);
  const Case cases[] = {
      {"bed cut", kBim, kFam, good_bed.substr(0, 8), "p.bed has 8 bytes, but 3 variants"},
      {"bed long", kBim, kFam, good_bed + "x", "p.bed has 10 bytes"},
      {"bed magic", kBim, kFam, "\x6c\x1b\x00" + good_bed.substr(3), "not a variant-major"},
      {"bed empty", kBim, kFam, "", "Failed to read"},
      {"bim short row", "1 rs1 0 100 A\n", kFam, good_bed, "Line 1 of"},
      {"bim cm", "1 rs1 x 100 A G\n", kFam, good_bed, "Line 1 of"},
      {"bim bp", "1 rs1 0 1e5 A G\n1 rs2 0 1 A G\n", kFam, good_bed, "Line 1 of"},
      {"bim empty", "", kFam, good_bed, "p.bim is empty"},
      {"fam short", kBim, "f1 i1 0 0 1\n", good_bed, "fewer than six fields"},
      {"fam empty", kBim, "\n", good_bed, "p.fam is empty"},
      {"bim gzip cut", "", kFam, good_bed, "Failed to read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("p.bim", c.bim);
    Write("p.fam", c.fam);
    Write("p.bed", c.bed);
    // This input is built here, replacing the empty .bim just written: 20000 rows are compressed
    // and the file is cut in half. The stream then stops before its end marker, and the reader
    // must report that rather than accept the rows it could decode.
    if (std::string(c.what) == "bim gzip cut") {
      gzFile gz = gzopen((dir_ + "/p.bim").c_str(), "wb");
      std::string big;
      for (int i = 0; i != 20000; ++i) big += "1 rs" + std::to_string(i) + " 0 " + std::to_string(i) + " A G\n";
      gzwrite(gz, big.data(), static_cast<unsigned>(big.size()));
      // Closing flushes what zlib still buffers, so it has to come before the file is read back.
      gzclose(gz);
      std::ifstream in(dir_ + "/p.bim", std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Write("p.bim", bytes.substr(0, bytes.size() / 2));
    }
    TessarPanelVariantsStruct v;
    TessarPanelSamplesStruct s;
    TessarBedStruct bed;
    std::string err;
    EXPECT_EQ(TessarOpenBinaryFileset(dir_ + "/p", &v, &s, &bed, &err), 1);
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
    // Runs after a failed open, so the close must cope with a struct that was never fully opened.
    TessarBedClose(&bed);
  }
}

TEST_F(PanelTest, VcfGenotypesAndSkippedRecords) {
  // Three of the five records must be skipped: one has two ALT alleles, one a two-base REF and one
  // no GT in its FORMAT. A lower-case SNP and a GT that is not the first key are among the inputs.
  const std::string path = Write(
      "v.vcf",
      "##fileformat=VCFv4.2\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\tS4\tS5\n"
      "1\t10\trs1\tA\tG\t.\t.\t.\tGT\t0/0\t0|1\t1/0\t1|1\t./.\n"
      "1\t11\trs2\tA\tG,T\t.\t.\t.\tGT\t0/0\t0/0\t0/0\t0/0\t0/0\n"
      "1\t12\trs3\tAT\tG\t.\t.\t.\tGT\t0/0\t0/0\t0/0\t0/0\t0/0\n"
      "1\t13\trs4\tc\tt\t.\t.\t.\tDP\t3\t3\t3\t3\t3\n"
      "2\t14\t.\tC\tT\t.\t.\t.\tDP:GT\t3:1/1\t4:.\t5:0\t6:.|1\t7:0/0\n");
  TessarVcfStruct vcf;
  std::string err;
  ASSERT_EQ(TessarVcfOpen(path.c_str(), &vcf, &err), 0) << err;
  EXPECT_EQ(vcf.samples.size(), 5u);
  TessarVcfRecordStruct rec;
  uint32_t got = 0;
  ASSERT_EQ(TessarVcfNext(&vcf, &rec, &got, &err), 0) << err;
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(rec.id, "rs1");
  // 0/0 -> 0, 0|1 -> 2, 1/0 -> 2, 1|1 -> 3, ./. -> 1.
  EXPECT_EQ(rec.row, (std::vector<unsigned char>{0 | 2 << 2 | 2 << 4 | 3 << 6, 1}));
  // This one call passes over all three unusable records and stops at the last.
  ASSERT_EQ(TessarVcfNext(&vcf, &rec, &got, &err), 0) << err;
  ASSERT_EQ(got, 1u);
  // A record whose ID is a dot is named by chromosome and position.
  EXPECT_EQ(rec.id, "2:14");
  EXPECT_EQ(rec.bp, 14);
  // GT is the second key here. 1/1 gives 3; a lone dot, the haploid 0 and the half-missing .|1 all
  // give 1, missing; the fifth sample, 0/0, starts the second byte.
  EXPECT_EQ(rec.row, (std::vector<unsigned char>{3 | 1 << 2 | 1 << 4 | 1 << 6, 0}));
  ASSERT_EQ(TessarVcfNext(&vcf, &rec, &got, &err), 0) << err;
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(vcf.skipped_ct, 3u);
}

TEST_F(PanelTest, BadVcfFailsNamingTheLine) {
  const std::string head =
      "##x\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"##only meta\n", "has no #CHROM header"},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\n", "names no samples"},
      {head + "1\t5\trs1\tA\tG\t.\t.\t.\tGT\t0/0\n", "Line 3 of"},
      {head + "1\t5\trs1\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\n", "more samples"},
      {head + "1\t5\trs1\tA\tG\t.\t.\t.\tGT\t0/2\t0/1\n", "other than 0, 1"},
      {head + "1\tx5\trs1\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n", "malformed POS"},
      {head + "1\t5\trs1\tA\n", "fewer than the nine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = Write("bad.vcf", c.text);
    TessarVcfStruct vcf;
    std::string err;
    int rc = TessarVcfOpen(path.c_str(), &vcf, &err);
    // Some inputs may fail on opening and others only at a record, so both routes lead to the same
    // checks.
    if (rc == 0) {
      TessarVcfRecordStruct rec;
      // Starts at 1 so that the loop is entered. A bad file read to its end without complaint
      // leaves rc at 0 and fails the check below.
      uint32_t got = 1;
      while (rc == 0 && got) rc = TessarVcfNext(&vcf, &rec, &got, &err);
    }
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("bad.vcf"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace varnel2

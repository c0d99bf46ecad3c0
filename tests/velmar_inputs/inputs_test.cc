// velmar's input readers on small fixtures: the summary-statistics reader
// (columns, Z and N sources, skip rules), the merge (allele alignment,
// strand-ambiguous and irreconcilable drops), the --zn, --ldscore and
// --sigma readers, every message of these readers, and damaged input, which
// must fail rather than yield the rows read before the damage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/fields.h"
#include "tests/tessar_cli/capture.h"
#include "tests/text_stream/fixtures.h"
#include "velmar/phases.h"
#include "velmar/sigma_inputs.h"
#include "velmar/sumstats.h"
#include "velmar/zn.h"

namespace varnel2 {
namespace {

using testing_fixtures::GzipMembers;
using testing_fixtures::WriteFile;

// A scratch directory for the fixtures of one test binary run, removed at
// exit.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/velmar_inputs_XXXXXX";
    const char* d = mkdtemp(tmpl);
    path = d ? d : "/tmp/velmar_inputs_fallback";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string Dir() {
  static ScratchDir dir;
  return dir.path;
}

std::string Fixture(const std::string& name, const std::string& text) {
  const std::string path = Dir() + "/" + name;
  WriteFile(path, text);
  return path;
}

// The gzip form of text cut short in the middle of its compressed data.
std::string TruncatedGzip(const std::string& name, const std::string& text) {
  std::string gz = GzipMembers(text, 1, 7);
  gz.resize(gz.size() / 2);
  return Fixture(name, gz);
}

// Many rows of a summary-statistics table, so that a cut in the middle of
// the compressed data leaves whole rows before it.
std::string ManyRows(const std::string& header, const std::string& row_tail,
                     uint32_t row_ct) {
  std::string text = header;
  for (uint32_t i = 0; i < row_ct; ++i) {
    text += "rs" + std::to_string(i * 7919 % 1000003) + row_tail;
  }
  return text;
}

// ---- summary-statistics reader ---------------------------------------------

struct SumstatsCase {
  const char* name;
  const char* text;
  double default_n;
  int status;
  const char* err;  // with %s for the path
  // Expected accepted rows "ID z n a1a2;..." (z and n to 6 digits), and the
  // summary counts.
  const char* rows;
  unsigned long accepted;
  unsigned long skipped;
};

std::string Fmt(const char* format, const std::string& path) {
  char buf[512];
  snprintf(buf, sizeof(buf), format, path.c_str());
  return buf;
}

std::string TableRows(const VelmarIdTableStruct& t) {
  std::string s;
  for (uint64_t e = 0; e < t.ids.ct; ++e) {
    if (!t.alleles[2 * e]) continue;  // a repeated ID
    char buf[160];
    snprintf(buf, sizeof(buf), "%s %.6g %.6g %c%c;", t.ids.keys[e], t.z[e], t.n[e],
             t.alleles[2 * e], t.alleles[2 * e + 1]);
    s += buf;
  }
  return s;
}

const SumstatsCase kSumstatsCases[] = {
    {"snp_before_id", "SNP ID A1 A2 Z N\nrs1 x1 A G 1.5 100\n", 0, 0, "",
     "rs1 1.5 100 AG;", 1, 0},
    {"aliases_mixed_case", "MarkerName effect_allele nea zscore samplesize\n"
     "rs1 a g -2 50\n", 0, 0, "", "rs1 -2 50 AG;", 1, 0},
    {"bad_alleles", "SNP A1 A2 Z N\nrs1 AT G 1 100\nrs2 N G 1 100\nrs3 - G 1 100\n"
     "rs4 A A 1 100\nrs5 c t 1 100\n", 0, 0, "", "rs5 1 100 CT;", 1, 4},
    {"beta_or_se", "SNP A1 A2 BETA OR SE N\nrs1 A G 0.2 5 0.1 100\n", 0, 0, "",
     "rs1 2 100 AG;", 1, 0},
    {"z_wins", "SNP A1 A2 BETA OR SE Z N\nrs1 A G 0.2 5 -1 0.7 100\n", 0, 0, "",
     "rs1 0.7 100 AG;", 1, 0},
    {"or_se", "SNP A1 A2 OR SE N\nrs1 A G 2.718281828459045 0.5 100\n"
     "rs2 A G 0 0.5 100\nrs3 A G -1 0.5 100\nrs4 A G 2 0 100\nrs5 A G 2 -1 100\n",
     0, 0, "", "rs1 2 100 AG;", 1, 4},
    {"n_na_with_default", "SNP A1 A2 Z N\nrs1 A G 1 NA\n", 5000, 0, "",
     "rs1 1 5000 AG;", 1, 0},
    {"n_na_without_default", "SNP A1 A2 Z N\nrs1 A G 1 NA\nrs2 A G 1 2\n", 0, 0, "",
     "", 0, 2},
    {"cases_controls", "SNP A1 A2 Z N_CAS N_CON\nrs1 A G 1 1000 2000\n"
     "rs2 A G 1 NA 2000\n", 7, 0, "", "rs1 1 3000 AG;rs2 1 7 AG;", 2, 0},
    {"default_n_only", "SNP A1 A2 Z\nrs1 A G 1\n", 4000, 0, "", "rs1 1 4000 AG;", 1, 0},
    {"short_rows", "SNP A1 A2 Z N\nrs1 A\nrs2 A G\nrs3 A G 1\nrs4 A G x 100\n", 0, 0,
     "", "", 0, 4},
    {"duplicate_id", "SNP A1 A2 Z N\nrs1 A G 1 100\nrs1 C T 2 200\n", 0, 0, "",
     "rs1 1 100 AG;", 2, 0},
    {"empty_line_ends", "SNP A1 A2 Z N\nrs1 A G 1 100\n \t\nrs2 A G 1 100\n", 0, 0, "",
     "rs1 1 100 AG;", 1, 0},
    {"no_id", "A1 A2 Z N\nA G 1 100\n", 0, 1, "Error: %s has no variant ID column.\n",
     "", 0, 0},
    {"no_a2", "SNP A1 Z N\nrs1 A 1 100\n", 0, 1,
     "Error: %s needs A1 and A2 columns; VELMAR cannot align effect directions "
     "without them.\n", "", 0, 0},
    {"no_effect", "SNP A1 A2 BETA N\nrs1 A G 1 100\n", 0, 1,
     "Error: %s needs a Z column, or BETA and SE, or OR and SE.\n", "", 0, 0},
    {"no_sample_size", "SNP A1 A2 Z N_CAS\nrs1 A G 1 100\n", 0, 1,
     "Error: %s has no sample size column; supply one with --n.\n", "", 0, 0},
    {"empty_file", "", 0, 1, "Error: %s is empty.\n", "", 0, 0},
    {"blank_first_line", " \t\nSNP A1 A2 Z N\n", 0, 1, "Error: %s is empty.\n", "", 0, 0},
    {"long_header_name", "SNP A1 A2 Z N_COMPLETE_SAMPLES_XXXXXXXXXXXXXXXXXX\n"
     "rs1 A G 1 100\n", 0, 1,
     "Error: %s has no sample size column; supply one with --n.\n", "", 0, 0},
    // The standard tabular format: rsid is the ID beside variant_id, which
    // is the ID only alone.
    {"standard_format", "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\t"
     "standard_error\tvariant_id\trsid\tn\n1\t10\tA\tG\t0.2\t0.1\t1_10_G_A\trs1\t100\n",
     0, 0, "", "rs1 2 100 AG;", 1, 0},
    {"variant_id_alone", "variant_id effect_allele other_allele odds_ratio standard_error n\n"
     "1_10_G_A A G 2.718281828459045 0.5 100\n", 0, 0, "", "1_10_G_A 2 100 AG;", 1, 0},
    // GWAS VCF: A1 = ALT, Z from EZ or else ES / SE, N from SS or --n;
    // several ALT alleles, a missing effect and an indel are skipped.
    {"vcf", "##fileformat=VCFv4.2\n##FORMAT=<ID=ES,Number=A>\n##FORMAT=<ID=SE,Number=A>\n"
     "##FORMAT=<ID=EZ,Number=A>\n##FORMAT=<ID=SS,Number=A>\n"
     "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT s1\n"
     "1 10 rs1 G A . PASS . ES:SE:SS 0.2:0.1:100\n1 11 rs2 G A,T . PASS . ES:SE:SS 0.2:0.1:100\n"
     "1 12 rs3 G A . PASS . ES:SE:SS .:0.1:100\n1 13 rs4 C t . PASS . EZ:SS -1.5:50\n"
     "1 14 rs5 C TA . PASS . EZ:SS -1.5:50\n", 0, 0, "", "rs1 2 100 AG;rs4 -1.5 50 TC;", 2, 3},
    {"vcf_default_n", "##fileformat=VCFv4.2\n##FORMAT=<ID=EZ>\n"
     "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT s1\n1 10 rs1 G A . PASS . EZ 3\n", 300, 0,
     "", "rs1 3 300 AG;", 1, 0},
    {"vcf_no_effect", "##fileformat=VCFv4.2\n##FORMAT=<ID=ES>\n##FORMAT=<ID=SS>\n"
     "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT s1\n", 0, 1,
     "Error: %s needs EZ, or ES and SE, among its FORMAT fields.\n", "", 0, 0},
    {"vcf_no_sample_size", "##fileformat=VCFv4.2\n##FORMAT=<ID=EZ>\n"
     "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT s1\n", 0, 1,
     "Error: %s has no sample size field (SS); supply one with --n.\n", "", 0, 0},
    {"vcf_no_columns_line", "##fileformat=VCFv4.2\n1 10 rs1 G A . PASS . EZ 3\n", 0, 1,
     "Error: %s has no #CHROM line with a study column.\n", "", 0, 0},
    {"vcf_no_study", "##fileformat=VCFv4.2\n#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT\n",
     0, 1, "Error: %s has no #CHROM line with a study column.\n", "", 0, 0},
};

TEST(VelmarReadSumstats, Table) {
  for (const SumstatsCase& c : kSumstatsCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(std::string(c.name) + ".txt", c.text);
    VelmarIdTableStruct table;
    VelmarIdTablePreinit(1, &table);
    Captured got = CaptureOutput(
        [&] { return VelmarReadSumstats(path.c_str(), 0, c.default_n, &table); });
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, Fmt(c.err, path));
    if (c.status == 0) {
      char line[512];
      snprintf(line, sizeof(line), "  %s: %lu variants (%lu skipped)\n", path.c_str(),
               c.accepted, c.skipped);
      EXPECT_EQ(got.out, line);
      EXPECT_EQ(TableRows(table), c.rows);
    } else {
      EXPECT_EQ(got.out, "");
    }
    VelmarIdTableCleanup(&table);
  }
}

// A column after the 64th header field is never found in a row; one within
// the first 64 is.
TEST(VelmarReadSumstats, SixtyFourFieldLimit) {
  for (uint32_t pad : {59u, 60u}) {
    std::string header = "SNP A1 A2 Z", row = "rs1 A G 1";
    for (uint32_t i = 0; i < pad; ++i) {
      header += " X" + std::to_string(i);
      row += " 0";
    }
    header += " N\n";
    row += " 100\n";
    const std::string path = Fixture("wide.txt", header + row);
    VelmarIdTableStruct table;
    VelmarIdTablePreinit(1, &table);
    Captured got = CaptureOutput(
        [&] { return VelmarReadSumstats(path.c_str(), 0, 0, &table); });
    EXPECT_EQ(got.status, 0);
    // With 60 fillers, N is field 65 and every row lacks it.
    EXPECT_EQ(table.ids.ct, pad == 59u ? 1u : 0u) << pad;
    VelmarIdTableCleanup(&table);
  }
}

// ---- merge ---------------------------------------------------------------

struct MergeOutcome {
  Captured captured;
  std::vector<std::string> ids;
  std::vector<double> z;
  std::vector<double> n;
};

// Reads the traits (one row text each, after a common header) and merges.
MergeOutcome Merge(const std::vector<std::string>& trait_rows, bool keep_palindromic) {
  MergeOutcome o;
  VelmarIdTableStruct table;
  const uint32_t trait_ct = static_cast<uint32_t>(trait_rows.size());
  VelmarIdTablePreinit(trait_ct, &table);
  VelmarDataStruct data;
  VelmarDataPreinit(&data);
  std::vector<std::string> paths;
  for (uint32_t t = 0; t < trait_ct; ++t) {
    paths.push_back(Fixture("merge" + std::to_string(t) + ".txt",
                            "SNP A1 A2 Z N\n" + trait_rows[t]));
  }
  o.captured = CaptureOutput([&] {
    for (uint32_t t = 0; t < trait_ct; ++t) {
      if (VelmarReadSumstats(paths[t].c_str(), t, 0, &table)) return 1;
    }
    return VelmarMergeTraits(&table, keep_palindromic ? 1 : 0, &data);
  });
  for (uint64_t r = 0; r < data.variant_ct; ++r) {
    o.ids.push_back(data.ids[r]);
    for (uint32_t t = 0; t < trait_ct; ++t) {
      o.z.push_back(data.z[r * trait_ct + t]);
      o.n.push_back(data.n[r * trait_ct + t]);
    }
  }
  VelmarDataCleanup(&data);
  VelmarIdTableCleanup(&table);
  return o;
}

std::string Tail(const std::string& out) {
  // The lines after the per-file summaries.
  std::string tail;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start + 1);
    if (line.compare(0, 2, "  ") != 0) tail += line;
    start = end + 1;
  }
  return tail;
}

TEST(VelmarMergeTraits, AlignsAllelesToTraitOne) {
  MergeOutcome o = Merge({"rs1 A C 1 100\nrs2 A C 1 100\nrs3 A C 1 100\n"
                          "rs4 A C 1 100\nrs5 A C 1 100\n",
                          "rs5 T G 6 500\nrs4 C A 4 400\nrs3 G T 3 300\n"
                          "rs2 A G 2 200\nrs1 A C 1 101\n"},
                         false);
  EXPECT_EQ(o.captured.status, 0);
  // rs1 same alleles; rs3 G/T is the other strand swapped, rs4 C/A swapped,
  // rs5 T/G the other strand (sign kept); rs2 A/G cannot be reconciled.
  EXPECT_EQ(o.ids, (std::vector<std::string>{"rs1", "rs3", "rs4", "rs5"}));
  EXPECT_EQ(o.z, (std::vector<double>{1, 1, 1, -3, 1, -4, 1, 6}));
  EXPECT_EQ(o.n, (std::vector<double>{100, 101, 100, 300, 100, 400, 100, 500}));
  EXPECT_EQ(Tail(o.captured.out), "1 variants dropped for irreconcilable alleles.\n");
}

TEST(VelmarMergeTraits, StrandAmbiguous) {
  const std::vector<std::string> rows = {
      "rs1 A T 1 100\nrs2 A C 2 100\nrs3 G C 3 100\n",
      "rs1 T A 5 100\nrs2 A C 6 100\n"};
  MergeOutcome dropped = Merge(rows, false);
  // rs3 is counted although trait 2 lacks it: only trait 1 is looked at.
  EXPECT_EQ(dropped.ids, (std::vector<std::string>{"rs2"}));
  EXPECT_EQ(Tail(dropped.captured.out), "2 strand-ambiguous variants dropped.\n");
  MergeOutcome kept = Merge(rows, true);
  // T/A against A/T is the swap (sign -1), never the other strand.
  EXPECT_EQ(kept.ids, (std::vector<std::string>{"rs1", "rs2"}));
  EXPECT_EQ(kept.z, (std::vector<double>{1, -5, 2, 6}));
  EXPECT_EQ(Tail(kept.captured.out), "");
}

// A variant missing from trait 2 is dropped uncounted, and trait 3 is then
// not consulted (its irreconcilable alleles are not counted); the merged
// order is trait 1's file order, whatever the other files' order.
TEST(VelmarMergeTraits, MissingTraitStopsTheChecks) {
  MergeOutcome o = Merge({"rs9 A C 1 100\nrs1 A C 1 100\nrs5 A C 1 100\n",
                          "rs5 A C 2 100\nrs1 A C 2 100\nrs9 A C 2 100\n",
                          "rs1 A C 3 100\nrs9 A C 3 100\nrs5 A G 3 100\n"},
                         false);
  EXPECT_EQ(o.ids, (std::vector<std::string>{"rs9", "rs1"}));
  EXPECT_EQ(Tail(o.captured.out), "1 variants dropped for irreconcilable alleles.\n");
  o = Merge({"rs1 A C 1 100\nrs2 A C 1 100\n", "rs1 A C 2 100\n",
             "rs1 A C 3 100\nrs2 A G 3 100\n"},
            false);
  EXPECT_EQ(o.ids, (std::vector<std::string>{"rs1"}));
  EXPECT_EQ(Tail(o.captured.out), "");
}

TEST(VelmarMergeTraits, AlleleHelpers) {
  EXPECT_EQ(VelmarAcgtComplement('A'), 'T');
  EXPECT_EQ(VelmarAcgtComplement('G'), 'C');
  EXPECT_EQ(VelmarAcgtComplement('a'), '\0');
  EXPECT_EQ(VelmarAcgtComplement('N'), '\0');
  EXPECT_TRUE(VelmarIsPalindromic('C', 'G'));
  EXPECT_TRUE(VelmarIsPalindromic('T', 'A'));
  EXPECT_FALSE(VelmarIsPalindromic('A', 'G'));
}

// With the extras kept: trait 1 a table with CHR, BP and FRQ (a repeated
// ID, a row another trait lacks, a BP and a FRQ that do not read), trait 2
// a GWAS VCF (CHROM, POS, AF; one record swapped, one on the other strand
// and swapped), trait 3 without the columns. The merged rows keep each
// trait's own values, FRQ as the frequency of trait 1's A1.
TEST(VelmarMergeTraits, KeepsChrBpFrqInTraitOnesOrientation) {
  const std::string paths[3] = {
      Fixture("extras1.txt", "SNP CHR BP A1 A2 Z N FRQ\n"
                             "rs1 1 100 A C 1 100 0.2\nrs2 1 200 A C 1 100 0.9999\n"
                             "rs1 2 300 A C 1 100 0.5\nrs3 1 NA A G 1 100 0.3\n"
                             "rs4 X 400 G T 1 100 NA\nrs5 X 500 A G 1 100 0.1\n"),
      Fixture("extras2.vcf", "##fileformat=VCFv4.2\n##FORMAT=<ID=EZ>\n##FORMAT=<ID=SS>\n"
                             "##FORMAT=<ID=AF>\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n"
                             "chr1\t101\trs1\tC\tA\t.\t.\t.\tEZ:SS:AF\t2:200:0.21\n"
                             "chr1\t201\trs2\tA\tC\t.\t.\t.\tEZ:SS:AF\t2:200:0.0001\n"
                             "chr1\t301\trs3\tT\tC\t.\t.\t.\tEZ:SS:AF\t2:200:0.75\n"
                             "chrX\t401\trs4\tG\tT\t.\t.\t.\tEZ:SS\t2:200\n"),
      Fixture("extras3.txt", "SNP A1 A2 Z N\nrs4 G T 3 300\nrs3 A G 3 300\n"
                             "rs2 A C 3 300\nrs1 A C 3 300\n")};
  VelmarIdTableStruct table;
  VelmarIdTablePreinit(3, &table);
  ASSERT_EQ(VelmarIdTableKeepExtras(&table), 0);
  VelmarDataStruct data;
  VelmarDataPreinit(&data);
  const Captured c = CaptureOutput([&] {
    for (uint32_t t = 0; t < 3; ++t) {
      if (VelmarReadSumstats(paths[t].c_str(), t, 0, &table)) return 1;
    }
    return VelmarMergeTraits(&table, 0, &data);
  });
  ASSERT_EQ(c.status, 0) << c.err;
  ASSERT_EQ(data.variant_ct, 4u);
  const VelmarTraitExtrasStruct* x = data.extras;
  ASSERT_NE(x, nullptr);
  auto chr = [&](uint32_t t) {
    std::string s;
    for (uint64_t r = 0; r < data.variant_ct; ++r) {
      s += std::string(x->pool.names[x->chr[t][r] - 1]) + ",";
    }
    return s;
  };
  EXPECT_EQ(chr(0), "1,1,1,X,");
  EXPECT_EQ(chr(1), "chr1,chr1,chr1,chrX,");
  EXPECT_EQ(std::vector<uint32_t>(x->bp[0], x->bp[0] + 4),
            (std::vector<uint32_t>{100, 200, kVelmarNoBp, 400}));
  EXPECT_EQ(std::vector<uint32_t>(x->bp[1], x->bp[1] + 4),
            (std::vector<uint32_t>{101, 201, 301, 401}));
  // rs1 and rs4 as trait 1; rs2 swapped (1 - 0.0001); rs3 C/T is G/A on
  // the other strand, swapped (1 - 0.75); rs4's record has no AF.
  EXPECT_EQ(x->frq[0][0], 0.2);
  EXPECT_EQ(x->frq[0][1], 0.9999);
  EXPECT_EQ(x->frq[0][2], 0.3);
  EXPECT_TRUE(std::isnan(x->frq[0][3]));
  EXPECT_EQ(x->frq[1][0], 0.21);
  EXPECT_EQ(x->frq[1][1], 0.9999);
  EXPECT_EQ(x->frq[1][2], 0.25);
  EXPECT_TRUE(std::isnan(x->frq[1][3]));
  EXPECT_EQ(x->has[2], 0);
  EXPECT_TRUE(x->chr[2] == nullptr && x->bp[2] == nullptr && x->frq[2] == nullptr);
  // Trait 3 shows trait 1's positions.
  EXPECT_EQ(VelmarTraitChr(x, 3, 2), x->chr[0]);
  EXPECT_EQ(VelmarTraitBp(x, 3, 2), x->bp[0]);
  VelmarDataCleanup(&data);
  VelmarIdTableCleanup(&table);
}

// Chromosome names are 16-bit codes: a file with more than 65535 distinct
// ones fails when the columns are kept, and is read when they are not.
TEST(VelmarReadSumstats, TooManyChromosomeNames) {
  std::string text = "SNP CHR A1 A2 Z N\n";
  for (uint32_t i = 0; i <= 65535; ++i) {
    text += "rs" + std::to_string(i) + " c" + std::to_string(i) + " A G 1 100\n";
  }
  const std::string path = Fixture("many_chroms.txt", text);
  for (const bool keep : {true, false}) {
    VelmarIdTableStruct table;
    VelmarIdTablePreinit(1, &table);
    if (keep) {
      ASSERT_EQ(VelmarIdTableKeepExtras(&table), 0);
    }
    const Captured c =
        CaptureOutput([&] { return VelmarReadSumstats(path.c_str(), 0, 0, &table); });
    EXPECT_EQ(c.status, keep ? 1 : 0);
    EXPECT_EQ(c.err, keep ? Fmt("Error: %s has more than 65535 distinct chromosome names.\n",
                                path)
                          : "");
    VelmarIdTableCleanup(&table);
  }
}

// Against a slower, obviously correct merge of per-trait tables: random
// traits of up to 150000 rows (enough for the ID index to grow several
// times) with repeated IDs, IDs missing from some traits, and alleles that
// are the same, swapped, on the other strand, strand-ambiguous or not
// reconcilable, merged with and without --keep-palindromic.
// ordered: the later traits mostly list trait 1's rows in its order (its
// repeated IDs too), as files from one pipeline do, so that most IDs are
// found at the entry after the last one found.
void MergeAgreesWithPerTraitTables(bool ordered) {
  const char kBases[] = "ACGT";
  testing_fixtures::Rng rng{ordered ? 54321u : 12345u};
  std::vector<std::string> trait1_rows;
  const uint32_t trait_ct = 3;
  std::vector<std::string> texts(trait_ct);
  // Per trait: ID -> first accepted row (z, n, a1, a2).
  std::vector<std::unordered_map<std::string, SumstatRowStruct>> tables(trait_ct);
  std::vector<std::string> order;  // trait 1's IDs in file order
  for (uint32_t t = 0; t < trait_ct; ++t) {
    const uint32_t rows = t == 0 ? 150000 : 120000;
    for (uint32_t r = 0; r < rows; ++r) {
      std::string id = "rs" + std::to_string(rng.Below(t == 0 ? 140000 : 160000));
      if (t == 0) trait1_rows.push_back(id);
      if (ordered && t > 0 && rng.Below(10) < 8) id = trait1_rows[r];
      const char a1 = kBases[rng.Below(4)];
      char a2 = kBases[rng.Below(4)];
      if (a2 == a1) a2 = kBases[(rng.Below(3) + 1 + (strchr(kBases, a1) - kBases)) % 4];
      char z_text[16];
      snprintf(z_text, sizeof(z_text), "%.2f", static_cast<double>(rng.Below(2001)) / 100 - 10);
      double z;  // as the reader's scanner reads it
      ScanadvDouble(z_text, &z);
      const double n = static_cast<double>(1000 + rng.Below(9000));
      char line[96];
      snprintf(line, sizeof(line), "%s %c %c %s %.0f\n", id.c_str(), a1, a2, z_text, n);
      texts[t] += line;
      if (tables[t].emplace(id, SumstatRowStruct{z, n, a1, a2, 0, 0, 0}).second && t == 0) {
        order.push_back(id);
      }
    }
  }
  for (bool keep_palindromic : {false, true}) {
    std::vector<std::string> ids;
    std::vector<double> z, n;
    unsigned long strand_ct = 0, irreconcilable_ct = 0;
    for (const std::string& id : order) {
      const SumstatRowStruct& ref = tables[0].at(id);
      if (!keep_palindromic && VelmarIsPalindromic(ref.a1, ref.a2)) {
        ++strand_ct;
        continue;
      }
      std::vector<double> zs, ns;
      bool keep = true;
      for (uint32_t t = 0; t < trait_ct && keep; ++t) {
        auto it = tables[t].find(id);
        if (it == tables[t].end()) {
          keep = false;
          break;
        }
        const SumstatRowStruct& row = it->second;
        const char c1 = VelmarAcgtComplement(row.a1), c2 = VelmarAcgtComplement(row.a2);
        double sign = 0;
        if (row.a1 == ref.a1 && row.a2 == ref.a2) sign = 1;
        else if (row.a1 == ref.a2 && row.a2 == ref.a1) sign = -1;
        else if (c1 == ref.a1 && c2 == ref.a2) sign = 1;
        else if (c1 == ref.a2 && c2 == ref.a1) sign = -1;
        if (sign == 0) {
          ++irreconcilable_ct;
          keep = false;
          break;
        }
        zs.push_back(row.z * sign);
        ns.push_back(row.n);
      }
      if (!keep) continue;
      ids.push_back(id);
      z.insert(z.end(), zs.begin(), zs.end());
      n.insert(n.end(), ns.begin(), ns.end());
    }
    MergeOutcome o = Merge(texts, keep_palindromic);
    ASSERT_EQ(o.captured.status, 0) << o.captured.err;
    EXPECT_EQ(o.ids, ids);
    EXPECT_EQ(o.z, z);
    EXPECT_EQ(o.n, n);
    std::string tail;
    char buf[128];
    if (strand_ct) {
      snprintf(buf, sizeof(buf), "%lu strand-ambiguous variants dropped.\n", strand_ct);
      tail += buf;
    }
    snprintf(buf, sizeof(buf), "%lu variants dropped for irreconcilable alleles.\n",
             irreconcilable_ct);
    tail += buf;
    EXPECT_EQ(Tail(o.captured.out), tail);
    EXPECT_GT(ids.size(), 1000u);
    EXPECT_EQ(strand_ct == 0, keep_palindromic);
  }
}

TEST(VelmarMergeTraits, AgreesWithPerTraitTables) { MergeAgreesWithPerTraitTables(false); }

TEST(VelmarMergeTraits, AgreesWithPerTraitTablesInFileOrder) {
  MergeAgreesWithPerTraitTables(true);
}

// ---- --zn ----------------------------------------------------------------

struct ZnCase {
  const char* name;
  const char* text;
  int status;
  const char* err;
  const char* rows;  // "ID z n z n ...;" of the kept rows
};

const ZnCase kZnCases[] = {
    {"one_trait", "ID Z1 N1\nrs1 1.5 100\n  rs2\t-2 3\n", 0, "",
     "rs1 1.5 100;rs2 -2 3;"},
    {"unusable_rows", "ID Z1 N1 Z2 N2\nrs1 1 100 2 200\nrs2 1 2 2 200\n"
     "rs3 1 100 x 200\nrs4 1 100 2\nrs5 1 100 2 200 extra\n", 0, "",
     "rs1 1 100 2 200;rs5 1 100 2 200;"},
    {"four_fields", "ID Z1 N1 Z2\nrs1 1 100 2\n", 1,
     "Error: %s header must be 'ID Z1 N1 Z2 N2 ...'.\n", ""},
    {"two_fields", "ID Z1\nrs1 1\n", 1,
     "Error: %s header must be 'ID Z1 N1 Z2 N2 ...'.\n", ""},
    {"empty", "", 1, "Error: %s is empty.\n", ""},
    {"blank_header", "\nID Z1 N1\n", 1, "Error: %s is empty.\n", ""},
    {"no_rows", "ID Z1 N1\n", 1, "Error: no rows in %s.\n", ""},
    {"no_rows_before_blank", "ID Z1 N1\n\nrs1 1 100\n", 1, "Error: no rows in %s.\n", ""},
    {"no_usable_rows", "ID Z1 N1\nrs1 1 2\n", 1, "Error: no usable rows in %s.\n", ""},
};

std::string DataRows(const VelmarDataStruct& d) {
  std::string s;
  for (uint64_t r = 0; r < d.variant_ct; ++r) {
    s += d.ids[r];
    for (uint32_t t = 0; t < d.trait_ct; ++t) {
      char buf[64];
      snprintf(buf, sizeof(buf), " %.6g %.6g", d.z[r * d.trait_ct + t],
               d.n[r * d.trait_ct + t]);
      s += buf;
    }
    s += ";";
  }
  return s;
}

TEST(VelmarReadZn, Table) {
  for (const ZnCase& c : kZnCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(std::string(c.name) + ".zn", c.text);
    VelmarDataStruct data;
    VelmarDataPreinit(&data);
    Captured got = CaptureOutput([&] { return VelmarReadZn(path.c_str(), 1, &data); });
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, Fmt(c.err, path));
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(DataRows(data), c.rows);
    VelmarDataCleanup(&data);
  }
}

// Over 4096 rows, some unusable: the parse gives the same data set with 1,
// 2, 4 and 7 threads, equal to a direct reading of the text.
TEST(VelmarReadZn, ThreadCountsAgree) {
  std::string text = "ID Z1 N1 Z2 N2\n";
  std::string expected;
  for (uint32_t i = 0; i < 10007; ++i) {
    const std::string id = "v" + std::to_string(i);
    const double z1 = (static_cast<double>(i % 97) - 48.5) / 8;  // never 0
    const double n2 = (i % 13 == 0) ? 2 : 1000 + i;
    char row[128];
    snprintf(row, sizeof(row), "%s\t%.6g %u %g %.6g\n", id.c_str(), z1, 500 + i,
             -z1, n2);
    text += row;
    if (n2 >= 3) {
      snprintf(row, sizeof(row), "%s %.6g %.6g %.6g %.6g;", id.c_str(), z1,
               static_cast<double>(500 + i), -z1, n2);
      expected += row;
    }
  }
  const std::string path = Fixture("threads.zn", text);
  for (uint32_t threads : {1u, 2u, 4u, 7u}) {
    VelmarDataStruct data;
    VelmarDataPreinit(&data);
    ASSERT_EQ(VelmarReadZn(path.c_str(), threads, &data), 0);
    EXPECT_EQ(DataRows(data), expected) << threads;
    VelmarDataCleanup(&data);
  }
}

// ---- --ldscore -------------------------------------------------------------

struct LdCase {
  const char* name;
  const char* text;
  int status;
  const char* err;
  uint64_t distinct_ct;  // distinct IDs of the file's used rows
  const char* rows;      // "ID l2;" for each merged row with an LD Score
};

// The merged IDs the file is read against: rs1 twice (the --zn route keeps
// repeated IDs), x1 and rs9 never in a used row.
const char* const kLdMergedIds[] = {"rs1", "rs2", "rs3", "rs4", "x1", "rs9", "rs1"};

const LdCase kLdCases[] = {
    {"snp_replaces_id", "ID SNP L2\nx1 rs1 1.5\n", 0, "", 1, "rs1 1.5;rs1 1.5;"},
    {"id_then_id", "ID CHR ID L2\nrs1 1 x1 2\n", 0, "", 1, "rs1 2;rs1 2;"},
    {"later_l2_wins", "SNP L2 BP L2\nrs1 1 5 9\n", 0, "", 1, "rs1 9;rs1 9;"},
    // Rows without an L2 number are not used; the first row of an ID wins;
    // IDs that are not merged count once each.
    {"rows_used_or_ignored", "CHR SNP BP L2\n1 rs1 10 2.5\n1 rs2 11 NA\n1 rs3\n"
     "1 rs7 14 1\n1 rs1 12 7\n1 rs4 13 -3e-1x\n1 rs7 15 2\n1 rs8 16 1\n", 0, "", 4,
     "rs1 2.5;rs4 -0.3;rs1 2.5;"},
    {"case_sensitive", "snp L2\nrs1 1\n", 1,
     "Error: %s must have SNP (or ID) and L2 columns.\n", 0, ""},
    {"no_l2", "SNP LDSCORE\nrs1 1\n", 1,
     "Error: %s must have SNP (or ID) and L2 columns.\n", 0, ""},
    {"empty", "", 1, "Error: %s is empty.\n", 0, ""},
    {"blank_first_line", "\t\nSNP L2\n", 1, "Error: %s is empty.\n", 0, ""},
};

TEST(VelmarReadLdscores, Table) {
  const uint64_t id_ct = sizeof(kLdMergedIds) / sizeof(kLdMergedIds[0]);
  for (const LdCase& c : kLdCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(std::string(c.name) + ".l2", c.text);
    VelmarLdscoreTableStruct table;
    VelmarLdscoreTablePreinit(&table);
    Captured got = CaptureOutput([&] {
      return VelmarReadLdscores(path.c_str(), const_cast<char* const*>(kLdMergedIds),
                                id_ct, &table);
    });
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, Fmt(c.err, path));
    EXPECT_EQ(got.out, "");
    std::string rows;
    for (uint64_t r = 0; c.status == 0 && r < id_ct; ++r) {
      const double* l2 = VelmarLdscoreOfRow(&table, r);
      if (!l2) continue;
      char buf[64];
      snprintf(buf, sizeof(buf), "%s %.6g;", kLdMergedIds[r], *l2);
      rows += buf;
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(table.distinct_ct, c.distinct_ct);
    VelmarLdscoreTableCleanup(&table);
  }
}

// Many IDs, repeated among the merged ones and in the file, some merged IDs
// absent from the file and many file IDs not merged: every row's LD Score
// and the file's distinct count agree with a plain map of the file.
// ordered: the file mostly lists the merged IDs in their order, with other
// IDs between them.
void LdscoresAgreeWithAMapOfTheFile(bool ordered) {
  testing_fixtures::Rng rng{ordered ? 778u : 777u};
  std::vector<std::string> merged;
  for (uint32_t r = 0; r < 60000; ++r) merged.push_back("rs" + std::to_string(rng.Below(70000)));
  std::string text = "CHR SNP BP L2\n";
  std::unordered_map<std::string, double> first;  // the file's ID -> first L2
  for (uint32_t r = 0, next = 0; r < 90000; ++r) {
    std::string id = "rs" + std::to_string(35000 + rng.Below(80000));
    if (ordered && next < merged.size() && rng.Below(3) == 0) id = merged[next++];
    const double l2 = static_cast<double>(rng.Below(100000)) / 8;
    char line[64];
    snprintf(line, sizeof(line), "1 %s %u %.3f\n", id.c_str(), r, l2);
    text += line;
    first.emplace(id, l2);
  }
  const std::string path = Fixture("many.l2", text);
  std::vector<char*> ids;
  for (std::string& id : merged) ids.push_back(&id[0]);
  VelmarLdscoreTableStruct table;
  VelmarLdscoreTablePreinit(&table);
  ASSERT_EQ(VelmarReadLdscores(path.c_str(), ids.data(), ids.size(), &table), 0);
  EXPECT_EQ(table.distinct_ct, first.size());
  uint64_t with_ct = 0;
  for (uint64_t r = 0; r < merged.size(); ++r) {
    const auto it = first.find(merged[r]);
    const double* l2 = VelmarLdscoreOfRow(&table, r);
    ASSERT_EQ(l2 != nullptr, it != first.end()) << merged[r];
    if (l2) {
      EXPECT_EQ(*l2, it->second) << merged[r];
      ++with_ct;
    }
  }
  EXPECT_GT(with_ct, 20000u);
  EXPECT_LT(with_ct, merged.size());
  VelmarLdscoreTableCleanup(&table);
}

TEST(VelmarReadLdscores, AgreesWithAMapOfTheFile) { LdscoresAgreeWithAMapOfTheFile(false); }

TEST(VelmarReadLdscores, AgreesWithAMapOfTheFileInOrder) {
  LdscoresAgreeWithAMapOfTheFile(true);
}

// ---- --sigma ---------------------------------------------------------------

struct MatrixCase {
  const char* name;
  const char* text;
  int status;
  const char* err;
};

const MatrixCase kMatrixCases[] = {
    {"ok", "1 0.5 ignored\n\t0.5 2\n", 0, ""},
    {"ok_then_blank", "1 0.5\n0.5 2\n\n3 3\n", 0, ""},
    {"three_rows", "1 0\n0 1\n0 0\n", 1, "Error: %s has more rows than traits.\n"},
    {"short_row", "1 0\n1\n", 1, "Error: %s row 2 has fewer than 2 numeric entries.\n"},
    {"comma_row", "1,0\n0 1\n", 1, "Error: %s row 1 has fewer than 2 numeric entries.\n"},
    {"one_row", "1 0\n", 1, "Error: %s has 1 rows, expected 2.\n"},
    {"empty", "", 1, "Error: %s has 0 rows, expected 2.\n"},
};

TEST(VelmarReadMatrix, Table) {
  for (const MatrixCase& c : kMatrixCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(std::string(c.name) + ".sigma", c.text);
    double m[4] = {-9, -9, -9, -9};
    Captured got = CaptureOutput([&] { return VelmarReadMatrix(path.c_str(), 2, m); });
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, Fmt(c.err, path));
    if (c.status == 0) {
      EXPECT_EQ(m[0], 1);
      EXPECT_EQ(m[1], 0.5);
      EXPECT_EQ(m[2], 0.5);
      EXPECT_EQ(m[3], 2);
    }
  }
}

// ---- open failures and damaged input, for every reader -----------------------

struct ReaderFn {
  const char* name;
  int (*read)(const char* path);
};

int ReadSumstatsOnce(const char* path) {
  VelmarIdTableStruct t;
  VelmarIdTablePreinit(1, &t);
  const int rc = VelmarReadSumstats(path, 0, 0, &t);
  VelmarIdTableCleanup(&t);
  return rc;
}

int ReadZnOnce(const char* path) {
  VelmarDataStruct d;
  VelmarDataPreinit(&d);
  const int rc = VelmarReadZn(path, 2, &d);
  VelmarDataCleanup(&d);
  return rc;
}

int ReadLdscoresOnce(const char* path) {
  VelmarLdscoreTableStruct t;
  VelmarLdscoreTablePreinit(&t);
  const int rc = VelmarReadLdscores(path, nullptr, 0, &t);
  VelmarLdscoreTableCleanup(&t);
  return rc;
}

int ReadMatrixOnce(const char* path) {
  std::vector<double> matrix(40 * 40);
  return VelmarReadMatrix(path, 40, matrix.data());
}

// Per reader: a text whose compressed form, cut in half, still holds whole
// rows that the reader would accept.
std::string DamageText(const std::string& reader) {
  if (reader == "sumstats") return ManyRows("SNP A1 A2 Z N\n", " A G 1.25 1000\n", 40000);
  if (reader == "zn") return ManyRows("ID Z1 N1\n", " 1.25 1000\n", 40000);
  if (reader == "ldscores") return ManyRows("SNP L2\n", " 3.5\n", 40000);
  std::string text;
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 40; ++c) text += std::to_string((r * 40 + c) * 7919 % 1009) + " ";
    text += std::string(4000, ' ') + "\n";
  }
  return text;
}

const ReaderFn kReaders[] = {
    {"sumstats", ReadSumstatsOnce},
    {"zn", ReadZnOnce},
    {"ldscores", ReadLdscoresOnce},
    {"matrix", ReadMatrixOnce},
};

TEST(VelmarReaders, MissingFile) {
  for (const ReaderFn& r : kReaders) {
    const std::string path = Dir() + "/no_such_file";
    Captured got = CaptureOutput([&] { return r.read(path.c_str()); });
    EXPECT_EQ(got.status, 1) << r.name;
    EXPECT_EQ(got.err, "Error: Failed to open " + path + ".\n") << r.name;
  }
}

// A truncated gzip file fails with the read message; the whole file reads.
TEST(VelmarReaders, TruncatedGzipFails) {
  for (const ReaderFn& r : kReaders) {
    SCOPED_TRACE(r.name);
    const std::string text = DamageText(r.name);
    const std::string whole = Fixture(std::string(r.name) + "_whole.gz", GzipMembers(text, 1, 3));
    Captured ok = CaptureOutput([&] { return r.read(whole.c_str()); });
    EXPECT_EQ(ok.status, 0) << ok.err;
    const std::string cut = TruncatedGzip(std::string(r.name) + "_cut.gz", text);
    Captured got = CaptureOutput([&] { return r.read(cut.c_str()); });
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "Error: Failed to read " + cut + ".\n");
    EXPECT_EQ(got.out, "");
  }
}

// A plain input that cannot be read (a directory opens, and every read of
// it fails) is a read failure too, for every reader.
TEST(VelmarReaders, UnreadablePlainInputFails) {
  for (const ReaderFn& r : kReaders) {
    const std::string path = Dir();
    Captured got = CaptureOutput([&] { return r.read(path.c_str()); });
    EXPECT_EQ(got.status, 1) << r.name;
    EXPECT_TRUE(got.err == "Error: Failed to read " + path + ".\n" ||
                got.err == "Error: Failed to open " + path + ".\n")
        << r.name << ": " << got.err;
  }
}

}  // namespace
}  // namespace varnel2

// Runs the built velmar program for the outputs beside <prefix>.velmar:
// --ref-ld-chr gives the estimates of the same LD Scores concatenated into
// one --ldscore file; a run given its own <prefix>.sigma repeats its
// estimates byte for byte; the per-trait files hold the p-value of their
// multi-trait Z and do not depend on the thread count, and carry the
// inputs' CHR, BP and FRQ (FRQ of trait 1's A1); the log is what the run
// printed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tessar_cli/capture.h"

namespace {

const std::string kExamples = VARNEL_SOURCE_DIR "/examples/simdata";

std::string ReadWhole(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s = varnel2::SlurpFile(f);
  fclose(f);
  return s;
}

void WriteWhole(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

struct Result {
  int status;
  std::string out, err;
};

Result RunVelmar(const std::string& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir + "' && '" VARNEL_BINARY_DIR "/velmar/velmar' " +
                          args + " >stdout.txt 2>stderr.txt";
  const int raw = system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadWhole(dir + "/stdout.txt");
  r.err = ReadWhole(dir + "/stderr.txt");
  return r;
}

std::string MakeDir() {
  char tmpl[] = "/tmp/velmar_outputs_prog_XXXXXX";
  return mkdtemp(tmpl);
}

std::string ExampleTraits(int ct) {
  std::string s;
  for (int t = 1; t <= ct; ++t) {
    s += (t > 1 ? "," : "") + kExamples + "/multi/trait" + std::to_string(t) + ".txt.gz";
  }
  return "--sumstats " + s;
}

// Every output a run leaves under prefix but its log.
std::vector<std::string> Outputs(const std::string& dir, const std::string& prefix,
                                 int trait_ct) {
  std::vector<std::string> files = {ReadWhole(dir + "/" + prefix + ".velmar"),
                                    ReadWhole(dir + "/" + prefix + ".sigma"),
                                    ReadWhole(dir + "/" + prefix + ".omega")};
  for (int t = 1; t <= trait_ct; ++t) {
    files.push_back(ReadWhole(dir + "/" + prefix + ".trait" + std::to_string(t) + ".txt"));
  }
  return files;
}

// A per-chromosome fileset in the LD Score file format, with a "#" before
// its header, a lower-case ID column name, columns velmar does not read,
// an ID on two chromosomes, rows without an L2 value, and its .l2.M_5_50
// files; and the same rows, one file after another, as one --ldscore file.
TEST(VelmarRefLdChr, EqualsTheConcatenatedFile) {
  const std::string dir = MakeDir();
  std::string concat = "CHR\tSNP\tBP\tL2\n";
  double m_total = 0;
  for (int chrom = 1; chrom <= 3; ++chrom) {
    const std::string src = kExamples + "/ld/ref." + std::to_string(chrom) + ".l2.ldscore.gz";
    FILE* p = popen(("zcat '" + src + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    const std::string text = varnel2::SlurpFile(p);
    pclose(p);
    std::istringstream in(text);
    std::string line, chr, snp, bp, cm, maf, l2;
    std::getline(in, line);  // CHR SNP BP CM MAF L2
    std::string out = "#CHR\tsnp\tBP\tbaseL2\tMAF\tL2\n";
    for (int row = 0; in >> chr >> snp >> bp >> cm >> maf >> l2; ++row) {
      if (row == 5) l2 = "NA";  // not a number: the row is skipped
      out += chr + "\t" + snp + "\t" + bp + "\t0.5\t" + maf + "\t" + l2 + "\n";
      concat += chr + "\t" + snp + "\t" + bp + "\t" + l2 + "\n";
    }
    if (chrom == 3) {  // chromosome 1's first ID again, with another L2
      out += "3\trs10001451\t1\t0.5\t0.3\t99\n";
      concat += "3\trs10001451\t1\t99\n";
    }
    const std::string prefix = dir + "/set.chr" + std::to_string(chrom);
    WriteWhole(prefix + ".l2.ldscore", out);
    const double m = 1000.0 * chrom + 0.5;
    m_total += m;
    WriteWhole(prefix + ".l2.M_5_50", "7\t" + std::to_string(m) + "\n");
  }
  WriteWhole(dir + "/concat.txt", concat);
  char m_arg[64];
  snprintf(m_arg, sizeof(m_arg), "%.17g", m_total);
  const std::string traits = ExampleTraits(3);
  Result a = RunVelmar(dir, traits + " --ref-ld-chr set.chr --per-trait --out a");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find("Read M = 6001.5 from the .l2.M_5_50 files next to --ref-ld-chr.\n"),
            std::string::npos);
  Result b = RunVelmar(dir, traits + " --ldscore concat.txt --m " + m_arg +
                                " --per-trait --threads 3 --out b");
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(Outputs(dir, "a", 3) == Outputs(dir, "b", 3));
  // "@" takes the chromosome number in place of appending it.
  Result c = RunVelmar(dir, traits + " --ref-ld-chr set.chr@ --per-trait --out c");
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(Outputs(dir, "a", 3) == Outputs(dir, "c", 3));
  Result d = RunVelmar(dir, traits + " --ref-ld-chr nosuch. --out d");
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "Error: No LD Score files found for nosuch. (expected\n"
                   "nosuch.<chr>.l2.ldscore[.gz]).\n");
  system(("rm -rf '" + dir + "'").c_str());
}

// Sigma estimated by LD Score regression (every merged variant has an LD
// Score), then given back with --sigma: the same estimates, byte for byte.
TEST(VelmarSigmaFile, RoundTripGivesTheSameEstimates) {
  const std::string dir = MakeDir();
  const std::string traits = ExampleTraits(3);
  Result a = RunVelmar(dir, traits + " --ref-ld-chr " + kExamples + "/ld/ref. --per-trait --out a");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(a.out.find("have an LD Score"), std::string::npos);  // nothing dropped
  Result b = RunVelmar(dir, traits + " --sigma a.sigma --per-trait --out b");
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(Outputs(dir, "a", 3) == Outputs(dir, "b", 3));
  system(("rm -rf '" + dir + "'").c_str());
}

// The per-trait rows against <prefix>.velmar and the normal tail, and the
// files at one and at four threads.
TEST(VelmarPerTrait, RowsMatchTheVelmarFileAndTheirP) {
  const std::string dir = MakeDir();
  const std::string args = ExampleTraits(2) + " --sigma " VARNEL_SOURCE_DIR
                           "/tests/data/velmar/sigma2.txt --no-maxfdr --per-trait";
  Result one = RunVelmar(dir, args + " --out one");
  ASSERT_EQ(one.status, 0) << one.err;
  Result four = RunVelmar(dir, args + " --threads 4 --out four");
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_TRUE(Outputs(dir, "one", 2) == Outputs(dir, "four", 2));
  std::istringstream velmar(ReadWhole(dir + "/one.velmar"));
  std::istringstream trait2(ReadWhole(dir + "/one.trait2.txt"));
  std::string vline, tline;
  std::getline(velmar, vline);
  std::getline(trait2, tline);
  EXPECT_EQ(tline, "SNP\tA1\tA2\tinput_z\tN\tvelmar_beta\tvelmar_se\tvelmar_z\tvelmar_p");
  uint64_t rows = 0;
  while (std::getline(velmar, vline) && std::getline(trait2, tline)) {
    std::istringstream v(vline), t(tline);
    std::string id, b1, s1, z1, b2, s2, z2;
    v >> id >> b1 >> s1 >> z1 >> b2 >> s2 >> z2;
    std::string snp, a1, a2, zin, n, beta, se, z, p;
    t >> snp >> a1 >> a2 >> zin >> n >> beta >> se >> z >> p;
    ASSERT_EQ(snp, id);
    ASSERT_EQ(beta + " " + se + " " + z, b2 + " " + s2 + " " + z2);
    const double want = std::erfc(std::fabs(std::stod(z)) / std::sqrt(2.0));
    ASSERT_NEAR(std::stod(p), want, 1e-6 * want + 1e-300) << tline;
    ++rows;
  }
  EXPECT_EQ(rows, 11677u);
  EXPECT_FALSE(std::getline(trait2, tline));
  system(("rm -rf '" + dir + "'").c_str());
}

// A gzip table's rows by ID (its first column): each row's fields by
// header name.
std::map<std::string, std::map<std::string, std::string>> ReadTable(const std::string& path) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  FILE* f = popen(("gzip -dc '" + path + "'").c_str(), "r");
  if (!f) return rows;
  std::istringstream text(varnel2::SlurpFile(f));
  pclose(f);
  std::string line, field;
  std::getline(text, line);
  std::vector<std::string> names;
  for (std::istringstream h(line); h >> field;) names.push_back(field);
  while (std::getline(text, line)) {
    std::istringstream r(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && r >> field; ++i) row[names[i]] = field;
    rows[row[names[0]]] = row;
  }
  return rows;
}

// The simulated raw files give each variant one frequency, written as the
// frequency of each file's own first allele, and trait 3's file lists
// some variants' alleles the other way round. Run on files 1 and 3, trait
// 1's CHR, BP and FRQ must be its file's values, and trait 2's (file 3's)
// FRQ, turned to trait 1's A1, must read exactly as trait 1's.
TEST(VelmarPerTrait, PositionsAndFrequenciesOfTheInputs) {
  const std::string dir = MakeDir();
  const std::string raw = kExamples + "/raw/trait";
  Result r = RunVelmar(dir, "--sumstats " + raw + "1.txt.gz," + raw + "3.txt.gz --n 3000"
                            " --sigma " VARNEL_SOURCE_DIR "/tests/data/velmar/sigma2.txt"
                            " --no-maxfdr --per-trait --out o");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto in1 = ReadTable(raw + "1.txt.gz");
  const auto in3 = ReadTable(raw + "3.txt.gz");
  std::istringstream out1(ReadWhole(dir + "/o.trait1.txt"));
  std::istringstream out3(ReadWhole(dir + "/o.trait2.txt"));
  std::string l1, l3;
  std::getline(out1, l1);
  std::getline(out3, l3);
  const std::string header =
      "SNP\tCHR\tBP\tA1\tA2\tinput_z\tN\tFRQ\tvelmar_beta\tvelmar_se\tvelmar_z\tvelmar_p";
  EXPECT_EQ(l1, header);
  EXPECT_EQ(l3, header);
  uint64_t rows = 0, swapped = 0, na = 0;
  while (std::getline(out1, l1) && std::getline(out3, l3)) {
    std::istringstream f1(l1), f3(l3);
    std::string snp, chr, bp, a1, a2, z, n, frq, snp3, chr3, bp3, a13, a23, z3, n3, frq3;
    f1 >> snp >> chr >> bp >> a1 >> a2 >> z >> n >> frq;
    f3 >> snp3 >> chr3 >> bp3 >> a13 >> a23 >> z3 >> n3 >> frq3;
    ASSERT_EQ(snp3, snp);
    const auto& raw1 = in1.at(snp);
    const auto& raw3 = in3.at(snp);
    ASSERT_EQ(chr + " " + bp, raw1.at("CHR") + " " + raw1.at("BP"));
    ASSERT_EQ(chr3 + " " + bp3, raw3.at("chromosome") + " " + raw3.at("position"));
    // The simulator writes a missing value as ".".
    if (raw1.at("FRQ") == ".") {
      ASSERT_EQ(frq, "NA");
    } else {
      ASSERT_EQ(std::stod(frq), std::stod(raw1.at("FRQ"))) << l1;
    }
    ASSERT_EQ(frq3 == "NA", raw3.at("eaf") == ".") << l3;
    if (frq == "NA" || frq3 == "NA") {
      ++na;
    } else {
      ASSERT_EQ(frq3, frq) << l1 << "\n" << l3;
    }
    swapped += raw3.at("allele1") != a1;
    ++rows;
  }
  EXPECT_FALSE(std::getline(out1, l1) || std::getline(out3, l3));
  EXPECT_GT(rows, 18000u);
  EXPECT_GT(swapped, rows / 4);
  EXPECT_GT(na, 0u);
  system(("rm -rf '" + dir + "'").c_str());
}

// The log holds the lines of standard output and the warnings, in order;
// a failed run keeps what it printed, and no log is written without a line.
TEST(VelmarLog, HoldsWhatTheRunPrinted) {
  const std::string dir = MakeDir();
  Result r = RunVelmar(dir, "--zn " VARNEL_SOURCE_DIR "/tests/data/velmar_core/zn_singular.txt"
                            " --sigma " VARNEL_SOURCE_DIR "/tests/data/velmar_core/sigma2.txt"
                            " --no-maxfdr --out s");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.err.substr(0, 9), "Warning: ");
  const std::string log = ReadWhole(dir + "/s.log");
  const size_t at = r.out.find("Mean chi^2");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log, r.out.substr(0, at) + r.err + r.out.substr(at));
  r = RunVelmar(dir, ExampleTraits(2) + " --sigma nosuch.txt --out f");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Failed to open nosuch.txt.\n");
  EXPECT_EQ(ReadWhole(dir + "/f.log"), r.out);
  EXPECT_EQ(ReadWhole(dir + "/f.sigma"), "<missing>");
  r = RunVelmar(dir, "--sumstats a --sigma s --out g");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadWhole(dir + "/g.log"), "<missing>");
  system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

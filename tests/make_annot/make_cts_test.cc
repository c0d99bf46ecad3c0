// --make-cts at the library level: each gene set's (and the control's)
// annotation and LD Scores equal what --make-annot and then LD Scores from
// that .annot file give; the cell-type list; and failures that leave no
// output behind.
#include "tessar/genotype/make_cts.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tessar/genotype/l2.h"
#include "tessar/genotype/make_annot.h"
#include "tests/make_annot/temp_files.h"

namespace varnel2 {
namespace {

// Writes small PLINK panels and gene files and runs the make-cts entry points on them. WritePanel
// and WriteGenes fill a TempDir and draw from one seeded generator, so the order of their calls
// fixes the data. The first test rebuilds every set's files through make-annot and the LD Score
// writer and compares the text; the second checks error messages and an empty output directory;
// the third feeds argument lists to the option parser. ListDir skips names with a leading dot and
// gives an empty list for a directory it cannot open.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// A random panel of one chromosome: variant_ct variants 1000 bp and
// 0.01 cM apart, sample_ct samples, a few per cent missing genotypes.
void WritePanel(TempDir* tmp, const std::string& prefix, int chrom, int variant_ct,
                int sample_ct, std::mt19937_64* rng) {
  std::string bim, fam, bed = "\x6c\x1b\x01";
  for (int i = 0; i < sample_ct; ++i) {
    fam += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0 0 1 -9\n";
  }
  // Each sample's last genotype, carried across variants. One time in four a new value is drawn,
  // which may repeat the old one.
  std::vector<int> prev(static_cast<size_t>(sample_ct), 0);
  for (int v = 0; v < variant_ct; ++v) {
    // Chromosome 2 is written as chr2 and chromosome 1 as plain 1, so both spellings are
    // exercised. IDs start at rs1000 and rs2000 and stay distinct across panels up to 1000
    // variants each.
    bim += (chrom == 2 ? "chr" : "") + std::to_string(chrom) + "\trs" +
           std::to_string(chrom * 1000 + v) + "\t" + std::to_string(v * 0.01) + "\t" +
           std::to_string(1000 * (v + 1)) + "\tA\tG\n";
    // Two bits per sample, padded to whole bytes: 40 samples take 10 bytes, 41 would take 11.
    std::string row(static_cast<size_t>((sample_ct + 3) / 4), '\0');
    for (int i = 0; i < sample_ct; ++i) {
      // Neighbouring variants mostly share a sample's genotype: LD.
      int g = (*rng)() % 4 == 0 ? static_cast<int>((*rng)() % 3) : prev[i];
      prev[i] = g;
      // PLINK's codes are 0 and 3 for the homozygotes, 2 for the heterozygote and 1 for missing.
      // prev already holds g, so a missing call does not break the run of equal genotypes.
      const int code = (*rng)() % 30 == 0 ? 1 : (g == 0 ? 0 : g == 1 ? 2 : 3);
      // Samples fill a byte from its low bits up: sample 5 goes to byte 1, shifted left by 2.
      row[i / 4] = static_cast<char>(row[i / 4] | (code << (2 * (i % 4))));
    }
    bed += row;
  }
  tmp->Write(prefix + ".bim", bim);
  tmp->Write(prefix + ".fam", fam);
  tmp->Write(prefix + ".bed", bed);
}

// Genes over both chromosomes and three sets (one lists an unknown gene).
struct GeneInputs {
  std::string coords, sets_dir;
  std::vector<std::string> set_names{"Alpha", "Beta", "Gamma"};
  std::string all_genes;  // a gene-set file of every gene: the control
};

GeneInputs WriteGenes(TempDir* tmp, std::mt19937_64* rng) {
  GeneInputs in;
  std::string coords = "GENE CHR START END\n";
  std::vector<std::string> sets(3);
  for (int g = 0; g < 24; ++g) {
    // Parity picks the chromosome and the remainder by three the set, so each set gets four genes
    // on each chromosome.
    const int chrom = 1 + g % 2;
    const int64_t start = 1 + static_cast<int64_t>((*rng)() % 150000);
    const int64_t end = start + static_cast<int64_t>((*rng)() % 20000);
    const std::string name = "G" + std::to_string(g);
    // Genes of the first set have a bare chromosome number, the others a chr prefix. Both mix with
    // the two .bim spellings, so matching has to ignore the prefix.
    coords += name + " " + (g % 3 ? "chr" : "") + std::to_string(chrom) + " " +
              std::to_string(start) + " " + std::to_string(end) + "\n";
    sets[g % 3] += name + "\n";
    in.all_genes += name + "\n";
  }
  sets[0] += "NOT_A_GENE\n";
  in.coords = tmp->Write("genes.txt", coords);
  mkdir(tmp->Path("sets").c_str(), 0755);
  for (int s = 0; s < 3; ++s) tmp->Write("sets/" + in.set_names[s] + ".txt", sets[s]);
  in.sets_dir = tmp->Path("sets");
  // all_genes holds the list's text up to here and its path afterwards; Write has used the text
  // before the assignment replaces it.
  in.all_genes = tmp->Write("all.txt", in.all_genes);
  return in;
}

// Runs an entry point with both output streams captured. *err is overwritten with the stderr text
// on success too, so callers can show it in an assertion or compare it.
int Quiet(int (*fn)(const TessarMakeAnnotOptsStruct&), const TessarMakeAnnotOptsStruct& o,
          std::string* err) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int rc = fn(o);
  testing::internal::GetCapturedStdout();
  *err = testing::internal::GetCapturedStderr();
  return rc;
}

int QuietCts(const TessarMakeCtsOptsStruct& o, std::string* err) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int rc = TessarMakeCtsRun(o);
  testing::internal::GetCapturedStdout();
  *err = testing::internal::GetCapturedStderr();
  return rc;
}

TEST(MakeCtsTest, EachSetEqualsMakeAnnotThenLdScores) {
  TempDir tmp;
  std::mt19937_64 rng(3);
  WritePanel(&tmp, "panel1", 1, 180, 40, &rng);
  WritePanel(&tmp, "panel2", 2, 150, 40, &rng);
  const GeneInputs genes = WriteGenes(&tmp, &rng);
  std::string print;
  for (int v = 0; v < 180; v += 3) print += "rs" + std::to_string(1000 + v) + "\n";
  for (int v = 0; v < 150; v += 2) print += "rs" + std::to_string(2000 + v) + "\n";
  const std::string print_path = tmp.Write("print.txt", print);
  const std::string panels = tmp.Path("panel");
  const std::string out = tmp.Path("cts");
  mkdir(out.c_str(), 0755);
  TessarMakeCtsOptsStruct opts;
  opts.gene_sets = genes.sets_dir.c_str();
  opts.gene_coord_file = genes.coords.c_str();
  opts.bfile_chr = panels.c_str();
  opts.gene_window = 5000;
  opts.print_snps = print_path.c_str();
  opts.l2.window_kind = kTessarL2WindowCm;
  // Variants are 0.01 cM apart, so the window reaches about 30 variants to either side, well short
  // of a whole chromosome.
  opts.l2.window = 0.3;
  opts.l2.thread_ct = 2;
  opts.out = out.c_str();
  opts.batch_columns = 3;  // one batch of three sets, split, and one alone
  std::string err;
  ASSERT_EQ(QuietCts(opts, &err), 0) << err;
  // Three sets and Control, two chromosomes, four files each (.annot.gz, .l2.ldscore.gz, .l2.M,
  // .l2.M_5_50), plus cell_types.ldcts: 33.
  EXPECT_EQ(ListDir(out).size(), 4u * 2 * 4 + 1);  // no batch files left
  EXPECT_EQ(ReadGz(out + "/cell_types.ldcts"),
            "Alpha\t" + out + "/Alpha.," + out + "/Control.\n" + "Beta\t" + out +
                "/Beta.," + out + "/Control.\n" + "Gamma\t" + out + "/Gamma.," + out +
                "/Control.\n");
  TessarL2ListsStruct lists;
  ASSERT_EQ(TessarL2ReadLists(nullptr, nullptr, print_path.c_str(), &lists, &err), 0);
  // Copied from the run's own options so that window and thread count agree. lists is held by
  // address and has to outlive every use of l2.
  TessarL2OptionsStruct l2 = opts.l2;
  l2.lists = &lists;
  std::vector<std::string> names = genes.set_names;
  names.push_back("Control");
  for (const std::string& name : names) {
    const std::string set_path =
        name == "Control" ? genes.all_genes : genes.sets_dir + "/" + name + ".txt";
    for (int chrom = 1; chrom <= 2; ++chrom) {
      SCOPED_TRACE(name + " chromosome " + std::to_string(chrom));
      const std::string c = std::to_string(chrom);
      const std::string bim = panels + c + ".bim";
      const std::string direct = tmp.Path("direct_" + name + c);
      TessarMakeAnnotOptsStruct annot;
      annot.bimfile = bim.c_str();
      annot.gene_set_files = set_path.c_str();
      annot.gene_coord_file = genes.coords.c_str();
      annot.annot_names = name.c_str();
      annot.window = 5000;
      annot.out = direct.c_str();
      // Writes the .annot.gz that the LD Score call below reads, so it has to succeed first.
      ASSERT_EQ(Quiet(TessarMakeAnnotRun, annot, &err), 0) << err;
      const std::string made = out + "/" + name + "." + c;
      const std::string made_annot = ReadGz(made + ".annot.gz");
      // ReadGz turns a missing file into text containing its path, so two absent files still
      // compare unequal.
      EXPECT_EQ(made_annot, ReadGz(direct + ".annot.gz"));
      // Neither all in nor all out: the comparison below means something.
      EXPECT_NE(made_annot.find("\n1\n"), std::string::npos);
      // The newline on both sides means the value stands alone on its line, so the header cannot
      // satisfy the search.
      EXPECT_NE(made_annot.find("\n0\n"), std::string::npos);
      TessarL2AnnotInputStruct input;
      const std::string annot_path = direct + ".annot.gz";
      input.annot_path = annot_path.c_str();
      input.thin = 1;
      TessarL2SummaryStruct summary;
      ASSERT_EQ(TessarL2WriteFileset((panels + c).c_str(), nullptr, input, l2,
                                     direct.c_str(), &summary, &err),
                0)
          << err;
      for (const char* suffix : {".l2.ldscore.gz", ".l2.M", ".l2.M_5_50"}) {
        EXPECT_EQ(ReadGz(made + suffix), ReadGz(direct + suffix)) << suffix;
      }
    }
  }
}

// Bad inputs: one message each, and the output directory stays empty.
TEST(MakeCtsTest, FailuresLeaveNoOutput) {
  TempDir tmp;
  std::mt19937_64 rng(4);
  WritePanel(&tmp, "panel1", 1, 60, 20, &rng);
  WritePanel(&tmp, "panel2", 2, 60, 20, &rng);
  const GeneInputs genes = WriteGenes(&tmp, &rng);
  mkdir(tmp.Path("named").c_str(), 0755);
  tmp.Write("named/Control.txt", "G1\n");
  // The coordinate file holds G0 to G23, so neither name is found and the message counts both.
  const std::string none = tmp.Write("none.txt", "X\nY\n");
  // Another extension but the same set name: Alpha.txt and Alpha.bed both reduce to Alpha.
  const std::string twin = tmp.Write("Alpha.bed", "G0\n");
  mkdir(tmp.Path("empty").c_str(), 0755);
  const std::string alpha = genes.sets_dir + "/Alpha.txt";
  struct Case {
    std::string sets, bfile_chr, message;
  };
  const std::string panels = tmp.Path("panel");
  const Case cases[] = {
      {tmp.Path("named") + "/Control.txt", panels,
       "Error: The gene set " + tmp.Path("named") +
           "/Control.txt is named Control, the name of the all-genes\ncontrol; rename the "
           "file.\n"},
      {tmp.Path("empty"), panels, "Error: The directory " + tmp.Path("empty") +
                                      " holds no gene sets.\n"},
      {none, panels, "Error: None of the 2 genes of " + none + " is in " + genes.coords + ".\n"},
      {alpha + "," + twin, panels, "Error: Two gene sets are named Alpha.\n"},
      {alpha, tmp.Path("nopanel"), "Error: No binary filesets found for " +
                                       tmp.Path("nopanel") + " (expected " +
                                       tmp.Path("nopanel") + "<chr>.bed).\n"},
  };
  // One directory serves every case, so a file left behind by one also fails the cases after it.
  const std::string out = tmp.Path("cts");
  mkdir(out.c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TessarMakeCtsOptsStruct opts;
    opts.gene_sets = c.sets.c_str();
    opts.gene_coord_file = genes.coords.c_str();
    opts.bfile_chr = c.bfile_chr.c_str();
    opts.l2.window = 1;
    opts.out = out.c_str();
    std::string err;
    EXPECT_EQ(QuietCts(opts, &err), 1);
    EXPECT_EQ(err, c.message);
    EXPECT_TRUE(ListDir(out).empty());
  }
  // A panel that fails after chromosome 1's files were written: they go.
  tmp.Write("panel2.bed", "\x6c\x1b\x01\x00");
  // With 20 samples a variant takes 5 bytes, so the 60 variants of panel 2 need 300 bytes after
  // the signature, far more than the file now has. Panel 1 is still whole.
  TessarMakeCtsOptsStruct opts;
  opts.gene_sets = genes.sets_dir.c_str();
  opts.gene_coord_file = genes.coords.c_str();
  opts.bfile_chr = panels.c_str();
  opts.l2.window = 0.2;
  opts.out = out.c_str();
  std::string err;
  EXPECT_EQ(QuietCts(opts, &err), 1);
  EXPECT_NE(err.find(panels + "2.bed"), std::string::npos) << err;
  EXPECT_TRUE(ListDir(out).empty());
}

// The command line of the mode: each bad combination has its message; an
// accepted one makes the output directory.
TEST(MakeCtsTest, CommandLine) {
  TempDir tmp;
  const std::string out = tmp.Path("made");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
  };
  const std::vector<std::string> base = {"--make-cts", "--gene-sets", "s", "--gene-coord-file",
                                         "g", "--bfile-chr", "p"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Several cases also lack a window or --out, yet expect the message about a bad value or an
  // unknown argument, so those errors have to come before the checks for missing options.
  const Case cases[] = {
      {with({"--ld-wind-kb", "500", "--windowsize", "10000", "--maf", "0.01", "--threads",
             "3", "--out", out}),
       ""},
      {with({"--ld-wind-cm", "1"}), "Error: --make-cts needs --out, the directory of its outputs.\n"},
      {{"--make-cts", "--bfile-chr", "p", "--ld-wind-cm", "1", "--out", out},
       "Error: --make-cts needs --gene-sets and --gene-coord-file.\n"},
      {with({"--bfile", "q", "--ld-wind-cm", "1", "--out", out}),
       "Error: --make-cts needs one of --bfile and --bfile-chr.\n"},
      {with({"--out", out}),
       "Error: --make-cts needs exactly one of --ld-wind-cm, --ld-wind-kb and\n--ld-wind-snps.\n"},
      {with({"--ld-wind-cm", "1", "--ld-wind-kb", "5", "--out", out}),
       "Error: --make-cts needs exactly one of --ld-wind-cm, --ld-wind-kb and\n--ld-wind-snps.\n"},
      {with({"--ld-wind-snps", "2.5"}),
       "Error: --ld-wind-snps must be a non-negative whole number, not '2.5'.\n"},
      {with({"--maf", "0.7"}), "Error: --maf must be a number from 0 to 0.5, not '0.7'.\n"},
      {with({"--threads", "0"}),
       "Error: --threads must be a whole number from 1 to 512, not '0'.\n"},
      {with({"--annot", "a"}), "Error: unrecognized argument '--annot' for --make-cts.\n"},
      {with({"--ld-wind-cm", "1", "--out", tmp.Path("genes.txt")}),
       "Error: --out " + tmp.Path("genes.txt") + " is not a directory.\n"},
  };
  // The table took only the path. The file has to exist before the loop, so that the last case
  // finds a plain file where --out needs a directory.
  tmp.Write("genes.txt", "x\n");
  for (const Case& c : cases) {
    // Element 0 stands for the program name; the other pointers refer to strings in c.args, which
    // outlive the call.
    std::vector<char*> argv{const_cast<char*>("tessar")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    TessarMakeCtsOptsStruct opts;
    testing::internal::CaptureStderr();
    const int rc = TessarSetUpMakeCts(static_cast<int>(argv.size()), argv.data(), &opts);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.message.empty() ? 0 : 1) << c.message;
    EXPECT_EQ(err, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(opts.l2.window_kind, kTessarL2WindowKb);
      EXPECT_EQ(opts.l2.window, 500);
      EXPECT_EQ(opts.gene_window, 10000);
      EXPECT_EQ(opts.l2.thread_ct, 3u);
      // An empty list does not tell an empty directory from a missing one, hence the separate test
      // that it exists.
      EXPECT_EQ(ListDir(out).size(), 0u);
      EXPECT_EQ(system(("test -d " + out).c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace varnel2

// --make-annot end to end at the library level: random panels and regions
// (BED files and gene sets, several columns, windows, chr prefixes on
// either side, positions on every region edge) against a direct
// computation from the raw regions; per-chromosome panels; and the files a
// failed run leaves (none).
#include "tessar/genotype/make_annot.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/make_annot/temp_files.h"

namespace varnel2 {
namespace {

// A path counts as present only if it opens for reading, so an unreadable file looks absent too.
bool Exists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f) fclose(f);
  return f != nullptr;
}

// A raw region as the direct computation tests it: 1-based lo..hi after
// the window, on chromosome number chrom.
struct RawRegion {
  int chrom;
  // Both ends are inclusive. lo can be zero or negative once the window is taken off; that needs
  // no clipping, because no variant is placed below position 1.
  int64_t lo, hi;
};

// prefixed records whether the .bim row spells the chromosome with "chr". Matching ignores it, but
// the full output must repeat the spelling.
struct Variant {
  int chrom;
  int64_t bp;
  bool prefixed;
};

// Runs --make-annot with the given options (log to a temporary file that
// the test ignores) and returns its status, stderr held in *err.
int RunMakeAnnot(const TessarMakeAnnotOptsStruct& opts, std::string* err) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int rc = TessarMakeAnnotRun(opts);
  // The text is dropped, but the call is still needed: it ends the capture, and gtest aborts if a
  // second stdout capture starts while one is open.
  testing::internal::GetCapturedStdout();
  *err = testing::internal::GetCapturedStderr();
  return rc;
}

// Random BED files and gene sets, random panels whose positions include
// every region edge and its neighbours; the written columns equal the
// direct computation, thin and full.
TEST(MakeAnnotTest, ColumnsMatchDirectComputation) {
  // The seed is fixed and the standard defines this engine's sequence, so a failing round comes
  // back on the next run.
  std::mt19937_64 rng(11);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir tmp;
    const int64_t window = static_cast<int64_t>(rng() % 3) * 5;
    // One entry per output column, BED files first and then gene sets, the same order as the
    // expected header.
    std::vector<std::vector<RawRegion>> raw;
    std::vector<int64_t> edges;
    std::string bed_list;
    const int bed_ct = 1 + static_cast<int>(rng() % 3);
    for (int b = 0; b < bed_ct; ++b) {
      std::string text = "track name=t\n";
      raw.emplace_back();
      // ct is drawn once in the loop's initializer; a draw in the condition would change the limit
      // on each pass.
      for (int r = 0, ct = 1 + static_cast<int>(rng() % 6); r < ct; ++r) {
        const int chrom = 1 + static_cast<int>(rng() % 2);
        const int64_t start = static_cast<int64_t>(rng() % 400);
        // The length may be 0. With no window such a region holds no position (lo is end + 1);
        // with window 5, start = end = 100 gives 96..105.
        const int64_t end = start + static_cast<int64_t>(rng() % 30);
        text += (rng() % 2 ? "chr" : "") + std::to_string(chrom) + "\t" +
                std::to_string(start) + "\t" + std::to_string(end) + "\n";
        // BED intervals are 0-based and half-open, hence the + 1 on start only. Start 9, end 10
        // covers just position 10, and with window 5 it covers 5..15.
        raw.back().push_back({chrom, start + 1 - window, end + window});
        // The last position before the region, its first, its last, and the first one after: 4, 5,
        // 15 and 16 for start 9, end 10, window 5. An off-by-one at either end changes one of
        // these rows.
        edges.insert(edges.end(), {start - window, start + 1 - window, end + window,
                                   end + window + 1});
      }
      const std::string path = tmp.Write("bed" + std::to_string(b) + ".bed", text);
      bed_list += (b ? "," : "") + path;
    }
    // Genes G0..G9; two sets of random members (one name is unknown).
    std::string coords = "GENE\tCHR\tSTART\tEND\n";
    std::vector<RawRegion> gene_loci;
    for (int g = 0; g < 10; ++g) {
      const int chrom = 1 + static_cast<int>(rng() % 2);
      const int64_t start = 1 + static_cast<int64_t>(rng() % 400);
      const int64_t end = start + static_cast<int64_t>(rng() % 20);
      coords += "G" + std::to_string(g) + "\t" + (rng() % 2 ? "chr" : "") +
                std::to_string(chrom) + "\t" + std::to_string(start) + "\t" +
                std::to_string(end) + "\n";
      // Gene coordinates are already 1-based and inclusive, so start gets no + 1 here: 100..110
      // with window 5 becomes 95..115.
      gene_loci.push_back({chrom, start - window, end + window});
      edges.insert(edges.end(), {start - window - 1, start - window, end + window,
                                 end + window + 1});
    }
    std::string set_list;
    for (int s = 0; s < 2; ++s) {
      // This name is not in the coordinate table and adds no region to the expected column, so a
      // partly unknown set must still run.
      std::string text = "UNKNOWN\n";
      raw.emplace_back();
      for (int g = 0; g < 10; ++g) {
        // Other genes are kept about one time in three. Without the guaranteed member a set could
        // hold only the unknown name, and a set with no known gene fails the run.
        if (g != s && rng() % 3) continue;  // gene s is always a member
        text += "G" + std::to_string(g) + "\n";
        raw.back().push_back(gene_loci[g]);
      }
      set_list += (s ? "," : "") + tmp.Write("set" + std::to_string(s) + ".txt", text);
    }
    std::vector<Variant> variants;
    std::string bim;
    for (int64_t bp : edges) {
      // The window can push an edge below the first base: start 3 with window 10 gives -7.
      if (bp < 1) continue;
      // The chromosome is drawn afresh, not taken from the region that gave the edge, so a
      // position can match while its chromosome does not.
      const int chrom = 1 + static_cast<int>(rng() % 2);
      variants.push_back({chrom, bp, rng() % 2 == 0});
      // size() is read after the push, so IDs start at rs1. Rows are neither sorted nor unique by
      // position, and the output has to keep their order.
      bim += (variants.back().prefixed ? "chr" : "") + std::to_string(chrom) + "\trs" +
             std::to_string(variants.size()) + "\t0.5\t" + std::to_string(bp) + "\tA\tG\n";
    }
    TessarMakeAnnotOptsStruct opts;
    const std::string bim_path = tmp.Write("panel.bim", bim);
    const std::string coord_path = tmp.Write("genes.txt", coords);
    const std::string out = tmp.Path("out");
    // opts holds bare pointers into these strings, so they must outlive both runs below.
    opts.bimfile = bim_path.c_str();
    opts.bed_files = bed_list.c_str();
    opts.gene_set_files = set_list.c_str();
    opts.gene_coord_file = coord_path.c_str();
    opts.window = window;
    opts.out = out.c_str();
    // Both runs write the same output path; each result is read back before the next run replaces
    // it.
    for (uint32_t full = 0; full < 2; ++full) {
      opts.full_annot = full;
      std::string err;
      ASSERT_EQ(RunMakeAnnot(opts, &err), 0) << err;
      std::string want = full ? "CHR\tBP\tSNP\tCM\t" : "";
      // No annot_names is set, so each column is named after its file without directory and
      // extension.
      for (int b = 0; b < bed_ct; ++b) want += "bed" + std::to_string(b) + "\t";
      want += "set0\tset1\n";
      for (size_t v = 0; v < variants.size(); ++v) {
        if (full) {
          want += (variants[v].prefixed ? "chr" : "") + std::to_string(variants[v].chrom) +
                  "\t" + std::to_string(variants[v].bp) + "\trs" + std::to_string(v + 1) +
                  "\t0.5\t";
        }
        for (size_t c = 0; c < raw.size(); ++c) {
          bool in = false;
          // Regions may overlap; a variant inside several still gets a single 1.
          for (const RawRegion& r : raw[c]) {
            in |= r.chrom == variants[v].chrom && r.lo <= variants[v].bp &&
                  variants[v].bp <= r.hi;
          }
          want += in ? '1' : '0';
          want += c + 1 < raw.size() ? '\t' : '\n';
        }
      }
      EXPECT_EQ(ReadGz(out + ".annot.gz"), want);
    }
  }
}

// Per-chromosome panels: one file per chromosome whose .bim exists; a bad
// .bim of a later chromosome fails the run and takes the earlier files too.
TEST(MakeAnnotTest, PerChromosomePanels) {
  TempDir tmp;
  tmp.Write("p1.bim", "1 rs1 0 10 A G\n1 rs2 0 20 A G\n");
  tmp.Write("p3.bim", "chr3 rs3 0 15 A G\n");
  // The first region covers only position 10, so rs1 is in and rs2 at 20 is out. The second covers
  // 15 on chromosome 3, with the prefix on the panel's side instead of the BED's.
  const std::string bed = tmp.Write("r.bed", "chr1 9 10\n3 14 15\n");
  const std::string prefix = tmp.Path("p");
  const std::string out = tmp.Path("o.");
  TessarMakeAnnotOptsStruct opts;
  opts.bimfile_chr = prefix.c_str();
  opts.bed_files = bed.c_str();
  opts.annot_names = "DHS";
  opts.out = out.c_str();
  std::string err;
  ASSERT_EQ(RunMakeAnnot(opts, &err), 0) << err;
  EXPECT_EQ(ReadGz(out + "1.annot.gz"), "DHS\n1\n0\n");
  EXPECT_FALSE(Exists(out + "2.annot.gz"));
  EXPECT_EQ(ReadGz(out + "3.annot.gz"), "DHS\n1\n");
  // The first run's files must go, or the checks after the failing run would find them and could
  // not tell whose they are.
  remove((out + "1.annot.gz").c_str());
  remove((out + "3.annot.gz").c_str());
  // The row ends after three fields, with no position. Chromosome 1's panel is still good, so the
  // failure comes from a later chromosome.
  tmp.Write("p3.bim", "3 rs3 0\n");
  EXPECT_EQ(RunMakeAnnot(opts, &err), 1);
  // Only the path is looked for, so the rest of the message may change freely.
  EXPECT_NE(err.find(tmp.Path("p3.bim")), std::string::npos) << err;
  EXPECT_FALSE(Exists(out + "1.annot.gz"));
  EXPECT_FALSE(Exists(out + "3.annot.gz"));
}

// Failures found before any output: each leaves no .annot file.
TEST(MakeAnnotTest, BadInputsWriteNothing) {
  TempDir tmp;
  const std::string bim = tmp.Write("p.bim", "1 rs1 0 10 A G\n");
  const std::string good = tmp.Write("good.bed", "chr1 5 20\n");
  const std::string bad = tmp.Write("bad.bed", "chr1 5 20\nchr1 30 x\n");
  const std::string coords = tmp.Write("genes.txt", "GENE CHR START END\nA 1 5 20\n");
  const std::string none = tmp.Write("none.txt", "B\nC\n");
  const std::string out = tmp.Path("o");
  // An empty sets or names field leaves that option unset.
  struct Case {
    std::string beds, sets, names, message;
  };
  // The first case puts a good file ahead of the bad one, and the fourth passes one file twice so
  // that both annotations take the name "good".
  const Case cases[] = {
      {good + "," + bad, "", "", "Error: Line 2 of " + bad + ": end 'x' is not a whole number.\n"},
      {good, none, "", "Error: None of the 2 genes of " + none + " is in " + coords + ".\n"},
      {good, "", "a,b", "Error: --annot-name gives 2 names for 1 annotations.\n"},
      {good + "," + good, "", "", "Error: Two annotations are named good; set --annot-name.\n"},
      {good, "", "a b",
       "Error: The annotation name 'a b' is empty or holds a space; set\n--annot-name.\n"},
      {tmp.Path("missing.bed"), "", "",
       "Error: Failed to open " + tmp.Path("missing.bed") + ".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TessarMakeAnnotOptsStruct opts;
    opts.bimfile = bim.c_str();
    opts.bed_files = c.beds.c_str();
    if (!c.sets.empty()) {
      opts.gene_set_files = c.sets.c_str();
      opts.gene_coord_file = coords.c_str();
    }
    if (!c.names.empty()) opts.annot_names = c.names.c_str();
    opts.out = out.c_str();
    std::string err;
    EXPECT_EQ(RunMakeAnnot(opts, &err), 1);
    EXPECT_EQ(err, c.message);
    // All cases share one output path, so a file left by one would also fail those after it.
    EXPECT_FALSE(Exists(out + ".annot.gz"));
  }
}

}  // namespace
}  // namespace varnel2

namespace varnel2 {
namespace {

// The command line of the mode: each bad combination has its message.
TEST(MakeAnnotTest, CommandLine) {
  struct Case {
    std::vector<const char*> args;
    const char* message;  // null: accepted
  };
  // The --windowsize cases lack --out and a panel, yet expect the value's own message, so values
  // are checked before missing options. A trailing --out without its value counts as unrecognized.
  const Case cases[] = {
      {{"--make-annot", "--bimfile", "p.bim", "--bed-file", "a.bed", "--windowsize", "500",
        "--full-annot", "--out", "o"},
       nullptr},
      {{"--make-annot", "--bimfile", "p.bim", "--bed-file", "a.bed"},
       "Error: --make-annot needs --out.\n"},
      {{"--make-annot", "--bimfile", "p.bim", "--bimfile-chr", "p", "--bed-file", "a.bed",
        "--out", "o"},
       "Error: --make-annot needs one of --bimfile and --bimfile-chr.\n"},
      {{"--make-annot", "--bimfile", "p.bim", "--out", "o"},
       "Error: --make-annot needs --bed-file or --gene-set-file.\n"},
      {{"--make-annot", "--bimfile", "p.bim", "--gene-set-file", "s.txt", "--out", "o"},
       "Error: --gene-set-file and --gene-coord-file go together.\n"},
      {{"--make-annot", "--windowsize", "-5"},
       "Error: --windowsize '-5' is not a whole number of base pairs.\n"},
      {{"--make-annot", "--windowsize", "1e5"},
       "Error: --windowsize '1e5' is not a whole number of base pairs.\n"},
      {{"--make-annot", "--h2", "x"}, "Error: unrecognized argument '--h2' for --make-annot.\n"},
      {{"--make-annot", "--out"}, "Error: unrecognized argument '--out' for --make-annot.\n"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("tessar")};
    // The casts drop const from string literals, so the parser must not write to its arguments. No
    // null pointer ends the array either; the count is the only limit.
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    TessarMakeAnnotOptsStruct opts;
    testing::internal::CaptureStderr();
    const int rc = TessarParseMakeAnnot(static_cast<int>(argv.size()), argv.data(), &opts);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.message ? 1 : 0) << c.args.back();
    EXPECT_EQ(err, c.message ? c.message : "");
    // Parsed values are checked only for the accepted case; a rejected command line promises
    // nothing about opts.
    if (!c.message) {
      EXPECT_EQ(opts.window, 500);
      EXPECT_EQ(opts.full_annot, 1u);
    }
  }
}

}  // namespace
}  // namespace varnel2

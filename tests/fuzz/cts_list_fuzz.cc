// Fuzz target: the --h2-cts cell-type list. The run around it is fixed and
// small: 400 variants with one baseline annotation, their summary
// statistics and weights, and one cell type whose LD Scores lie at
// /dev/shm/varnel_cts_fuzz/ct (the seeds name it), written once per process.
// The input is the list; the run reads it and fits each cell type it
// names, writing the results to FuzzOutputDir().
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessar/common/options.h"
#include "tessar/readers/ldscore.h"
#include "tessar/runs/runs.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

using namespace varnel2;

constexpr int kVariantCt = 400;
const char kFixtureDir[] = "/dev/shm/varnel_cts_fuzz";

void WriteText(const std::string& path, const std::string& text) {
  const std::string tmp = path + "." + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f)) abort();
  if (rename(tmp.c_str(), path.c_str())) abort();
}

struct Fixture {
  TessarScoresStruct ref;
  TessarWeightMap weights;
  std::vector<double> m{kVariantCt};
  std::string sumstats = std::string(kFixtureDir) + "/trait.sumstats";
  std::string out;
  Fixture() {
    mkdir(kFixtureDir, 0755);
    std::string ss = "SNP A1 A2 Z N\n";
    std::string ct = "SNP L2\n";
    ref.annot_names = {"base"};
    ref.fileset_annot_cts = {1};
    for (int i = 0; i < kVariantCt; ++i) {
      const std::string id = "rs" + std::to_string(i);
      const double l2 = 1.0 + (i * 37 % 101) / 10.0;
      ref.ids.push_back(id);
      ref.ld_scores.push_back(l2);
      TessarIdMapInsert(&weights, id.data(), id.size(), l2);
      ss += id + " A G " + std::to_string(((i * 53 % 97) - 48) / 12.0) + " 1000\n";
      ct += id + " " + std::to_string((i * 11 % 7) / 3.0) + "\n";
    }
    WriteText(sumstats, ss);
    WriteText(std::string(kFixtureDir) + "/ct.l2.ldscore", ct);
    WriteText(std::string(kFixtureDir) + "/ct.l2.M_5_50", "120\n");
    out = FuzzOutputDir() + "/out";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture();
  FuzzFile file(data, size);
  TessarOptsStruct opts;
  opts.ref_ld_chr_cts = file.path;
  opts.print_all_cts = size & 1;
  // The run merges the reference table in place: each input gets a copy.
  TessarScoresStruct ref = fixture->ref;
  TessarEstimateH2Cts(fixture->sumstats.c_str(), &ref, fixture->weights,
                      fixture->m, &opts, fixture->out.c_str());
  unlink((fixture->out + ".cell_type_results.txt").c_str());
  return 0;
}

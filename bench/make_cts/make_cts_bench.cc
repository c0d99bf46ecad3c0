// make_cts_bench: what computing several gene sets' LD Scores in one pass
// over the genotypes saves. Runs --make-cts on a panel and gene sets
// (simgenes output) with one set per pass and with batches of 16, and
// prints both times, their ratio and that the outputs are identical.
//
//   make_cts_bench <simgenes dir> <scratch dir> [threads]
//
// The simgenes directory holds panel.<chr>.bed/.bim/.fam, genes.txt and
// sets/; for example: simgenes --out D --seed 2 --variants 60000
// --chromosomes 2 --cell-types 31 --panel-samples 500. The window is 2000
// variants (--ld-wind-snps), about a 1 cM window at whole-genome density.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessar/genotype/make_cts.h"

namespace {

using namespace varnel2;

double RunOnce(const std::string& in, const std::string& out, uint32_t batch,
               uint32_t threads) {
  mkdir(out.c_str(), 0755);
  const std::string sets = in + "/sets", coords = in + "/genes.txt", panel = in + "/panel.";
  TessarMakeCtsOptsStruct opts;
  opts.gene_sets = sets.c_str();
  opts.gene_coord_file = coords.c_str();
  opts.bfile_chr = panel.c_str();
  opts.l2.window_kind = kTessarL2WindowSnps;
  opts.l2.window = 2000;
  opts.l2.thread_ct = threads;
  opts.out = out.c_str();
  opts.batch_columns = batch;
  const auto start = std::chrono::steady_clock::now();
  if (TessarMakeCtsRun(opts)) exit(1);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: make_cts_bench <simgenes dir> <scratch dir> [threads]\n", stderr);
    return 2;
  }
  const uint32_t threads = argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 2;
  const std::string scratch = argv[2];
  const double one = RunOnce(argv[1], scratch + "/one", 1, threads);
  const double batch = RunOnce(argv[1], scratch + "/batch", 16, threads);
  const std::string diff = "diff -r <(cd " + scratch + "/one && for f in *.gz; do echo $f; " +
                           "zcat $f; done) <(cd " + scratch + "/batch && for f in *.gz; do " +
                           "echo $f; zcat $f; done) >/dev/null";
  const int same = system(("bash -c '" + diff + "'").c_str());
  printf("one set per pass    %8.2f s\n", one);
  printf("16 sets per pass    %8.2f s\n", batch);
  printf("ratio               %8.2fx\n", one / batch);
  printf("outputs identical   %s\n", same == 0 ? "yes" : "NO");
  return same == 0 ? 0 : 1;
}

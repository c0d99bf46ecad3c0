// Fuzz target: --munge over a raw summary-statistics file, the whole run
// from the header to the written .sumstats file; and the same bytes as a
// --merge-alleles list. The input's size picks one of a few option sets so
// that the allele, sample-size and signed-statistic paths all get inputs.
// The output goes to FuzzOutputDir().
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessar/common/options.h"
#include "tessar/munge/munge_merge.h"
#include "tessar/runs/runs.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  MungeMergeListStruct list;
  TessarReadMergeAlleles(file.path, &list);
  if (list.a1s.size() != list.id_to_idx.keys.size() ||
      list.a2s.size() != list.a1s.size()) {
    abort();
  }
  MungeOptsStruct opts;
  opts.sumstats_path = file.path;
  switch (size % 5) {
    case 1: opts.a1_inc = 1; break;
    case 2: opts.no_alleles = 1; opts.n_override = 1000; break;
    case 3: opts.signed_sumstats = "OR,1"; opts.keep_maf = 1; break;
    case 4: opts.daner = 1; break;
    default: break;
  }
  const std::string out = FuzzOutputDir() + "/out";
  TessarMungeSumstats(&opts, out.c_str());
  unlink((out + ".sumstats").c_str());
  return 0;
}

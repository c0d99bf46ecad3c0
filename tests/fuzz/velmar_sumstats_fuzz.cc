// Fuzz target: velmar's per-trait summary-statistics reader, the same file
// read as trait 1 and trait 2 (default N given or not, by the input's
// size), then the merge of the two traits. The merged set must hold one ID,
// two Z and two N per variant.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_file.h"
#include "velmar/phases.h"
#include "velmar/sumstats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  VelmarIdTableStruct table;
  VelmarIdTablePreinit(2, &table);
  VelmarDataStruct merged;
  VelmarDataPreinit(&merged);
  const double default_n = (size & 1) ? 5000.0 : 0.0;
  if (!VelmarReadSumstats(file.path, 0, default_n, &table) &&
      !VelmarReadSumstats(file.path, 1, default_n, &table) &&
      !VelmarMergeTraits(&table, size & 2, &merged)) {
    if (merged.trait_ct != 2) abort();
    for (uint64_t v = 0; v < merged.variant_ct; ++v) {
      if (!merged.ids[v]) abort();
      for (uint32_t t = 0; t < 2; ++t) {
        if (std::isnan(merged.z[v * 2 + t]) || !(merged.n[v * 2 + t] > 0)) abort();
      }
    }
  }
  VelmarDataCleanup(&merged);
  VelmarIdTableCleanup(&table);
  return 0;
}

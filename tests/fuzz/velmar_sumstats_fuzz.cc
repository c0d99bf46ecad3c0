// Fuzz target: velmar's per-trait summary-statistics reader, the same file
// read as trait 1 and trait 2 (default N given or not, and the CHR, BP and
// FRQ columns kept or not, by the input's size), then the merge of the two
// traits. The merged set must hold one ID, two Z and two N per variant, and
// kept extras must name pooled chromosomes and write within their bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/fuzz_file.h"
#include "velmar/phases.h"
#include "velmar/sumstats.h"
#include "velmar/trait_extras.h"

namespace {

// The extras of the merged rows, written as the per-trait files write them.
void CheckExtras(const varnel2::VelmarDataStruct& merged) {
  using namespace varnel2;
  const VelmarTraitExtrasStruct* x = merged.extras;
  char buf[64 + 1024];
  for (uint32_t t = 0; t < 2; ++t) {
    const uint16_t* chr = VelmarTraitChr(x, 2, t);
    const uint32_t* bp = VelmarTraitBp(x, 2, t);
    for (uint64_t v = 0; chr && v < merged.variant_ct; ++v) {
      if (chr[v] > x->pool.ct) abort();
      if (static_cast<uint64_t>(VelmarWriteChr(&x->pool, chr[v], buf) - buf) >
          (x->pool.longest > 2 ? x->pool.longest : 2)) {
        abort();
      }
    }
    for (uint64_t v = 0; bp && v < merged.variant_ct; ++v) {
      if (VelmarWriteBp(bp[v], buf) - buf > 10) abort();
    }
    for (uint64_t v = 0; x->frq[t] && v < merged.variant_ct; ++v) {
      if (VelmarWriteFrq(x->frq[t][v], buf) - buf > 24) abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  VelmarIdTableStruct table;
  VelmarIdTablePreinit(2, &table);
  VelmarDataStruct merged;
  VelmarDataPreinit(&merged);
  const double default_n = (size & 1) ? 5000.0 : 0.0;
  const bool extras = (size & 4) && !VelmarIdTableKeepExtras(&table);
  if (!VelmarReadSumstats(file.path, 0, default_n, &table) &&
      !VelmarReadSumstats(file.path, 1, default_n, &table) &&
      !VelmarMergeTraits(&table, size & 2, &merged)) {
    if (merged.trait_ct != 2 || (merged.extras != nullptr) != extras) abort();
    for (uint64_t v = 0; v < merged.variant_ct; ++v) {
      if (!merged.ids[v]) abort();
      for (uint32_t t = 0; t < 2; ++t) {
        if (std::isnan(merged.z[v * 2 + t]) || !(merged.n[v * 2 + t] > 0)) abort();
      }
    }
    if (extras) CheckExtras(merged);
  }
  VelmarDataCleanup(&merged);
  VelmarIdTableCleanup(&table);
  return 0;
}

// Fuzz target: the --rg run's one-pass join of a further trait's summary
// statistics (read on a read-ahead record, taken, then aligned, as the run
// does) against the plain path it replaces
// (TessarReadSumstats, then TessarMergeSecondTrait). Both must succeed or
// fail together and keep the same rows with the same values bit for bit.
// The first trait is fixed: rs1 to rs256 with alleles from eight pairs,
// then rs7 and rs9 again; one index and one result record serve every
// input, as they serve every pair of a run. The input's size picks whether
// alleles are checked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tessar/readers/sumstats.h"
#include "tessar/runs/rg_join.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

using namespace varnel2;

TessarDataStruct MakeFirstTrait() {
  static const char kPairs[] = "GAAGCTTCACCAGTTG";
  TessarDataStruct first;
  first.annot_ct = 1;
  for (int i = 1; i <= 258; ++i) {
    const int k = i <= 256 ? i : (i == 257 ? 7 : 9);
    first.ids.push_back("rs" + std::to_string(k));
    first.ld_scores.push_back(k);
    first.ld_tot.push_back(k);
    first.w_ld.push_back(1 + k % 5);
    first.z.push_back(0.01 * k - 1);
    first.n.push_back(1000 + k);
    first.a1.push_back(kPairs[2 * (k % 8)]);
    first.a2.push_back(kPairs[2 * (k % 8) + 1]);
  }
  return first;
}

bool SameDoubles(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TessarDataStruct first = MakeFirstTrait();
  static TessarRgIndexStruct index;
  static TessarDataStruct reused;
  static bool index_ready = false;
  if (!index_ready) {
    TessarRgIndexInit(first, &index);
    index_ready = true;
  }
  FuzzFile file(data, size);
  const uint32_t no_check = size & 1;

  TessarDataStruct plain;
  TessarSumstatMap rows;
  uint32_t incomplete = 0;
  const int plain_status = TessarReadSumstats(file.path, 1, &rows, &incomplete) ||
                           TessarMergeSecondTrait(first, rows, no_check, &plain);
  int fast_status = 0;
  {
    TessarRgAheadStruct ahead;
    TessarRgReadAheadStart(file.path, first, no_check, &index, &ahead);
    fast_status = TessarRgReadAheadTake(&ahead) || TessarRgAlignTrait(first, &index, &reused);
  }
  if (plain_status != fast_status) abort();
  if (plain_status) return 0;
  if (reused.annot_ct != plain.annot_ct || !SameDoubles(reused.ld_scores, plain.ld_scores) ||
      !SameDoubles(reused.ld_tot, plain.ld_tot) || !SameDoubles(reused.w_ld, plain.w_ld) ||
      !SameDoubles(reused.z, plain.z) || !SameDoubles(reused.n, plain.n) ||
      !SameDoubles(reused.second_z, plain.second_z) ||
      !SameDoubles(reused.second_n, plain.second_n)) {
    abort();
  }
  return 0;
}

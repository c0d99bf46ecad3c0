// Fuzz target: one LD Score file (read once, or twice as two files of one
// fileset), then sorting and de-duplication; and the same bytes as a
// variant-count file. The tables must stay consistent: one row of scores per
// kept ID.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tessar/readers/ldscore.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  TessarRawScoresStruct raw;
  int ret = TessarReadLdscoreFile(file.path, &raw);
  if (!ret && (size & 1)) ret = TessarReadLdscoreFile(file.path, &raw);
  if (!ret) {
    const size_t cols = raw.annot_names.size();
    if (raw.ld_scores.size() != raw.ids.size() * cols) abort();
    TessarSortAndDedup(&raw);
    if (raw.ld_scores.size() != raw.ids.size() * cols) abort();
  }
  std::vector<double> m;
  const TessarMFileOutcome outcome = TessarReadMFile(file.path, &m);
  if (outcome == kTessarMFileRead && m.empty()) abort();
  return 0;
}

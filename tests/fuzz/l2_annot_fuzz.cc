// Fuzz target: one .annot file of LD Scores from genotypes (full or thin,
// by the input's size), matched row by row against a fixed list of
// variants (chromosome 1, rs<i>, position 10 i) until it fails or the list
// ends, then checked for rows left over.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessar/genotype/l2_annot.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  TessarL2AnnotFileStruct annot;
  std::string err;
  if (TessarL2AnnotOpen(file.path, size & 1, &annot, &err)) return 0;
  if (annot.names.empty() || annot.names.size() > 100000) abort();
  std::vector<double> vals(annot.names.size());
  for (uint32_t i = 0; i != 64; ++i) {
    const std::string id = "rs" + std::to_string(i);
    if (TessarL2AnnotNext(&annot, "1", 10 * i, id, i + 1, vals.data(), &err)) return 0;
  }
  TessarL2AnnotFinish(&annot, &err);
  return 0;
}

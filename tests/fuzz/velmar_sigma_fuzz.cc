// Fuzz target: velmar's --ldscore table and --sigma matrix readers over the
// same bytes; the matrix is read for 1 to 4 traits (by the input's size).
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_file.h"
#include "velmar/sigma_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  VelmarLdscoreTableStruct table;
  VelmarLdscoreTablePreinit(&table);
  static const char* const kMerged[] = {"rs1", "rs2", "1:100", "rs1"};
  VelmarReadLdscores(file.path, const_cast<char* const*>(kMerged), 4, &table);
  VelmarLdscoreTableCleanup(&table);
  const uint32_t traits = static_cast<uint32_t>(size % 4) + 1;
  double sigma[16];
  VelmarReadMatrix(file.path, traits, sigma);
  return 0;
}

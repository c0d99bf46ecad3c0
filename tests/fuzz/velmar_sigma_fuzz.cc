// Fuzz target: velmar's --ldscore table and --sigma matrix readers over the
// same bytes, and the same bytes as the one file of a --ref-ld-chr fileset
// (its header read by the LD Score file format); the matrix is read for 1
// to 4 traits (by the input's size).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_file.h"
#include "velmar/sigma_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  static const char* const kMerged[] = {"rs1", "rs2", "1:100", "rs1"};
  char* const* merged = const_cast<char* const*>(kMerged);
  VelmarLdscoreTableStruct table;
  VelmarLdscoreTablePreinit(&table);
  VelmarReadLdscores(file.path, merged, 4, &table);
  VelmarLdscoreTableCleanup(&table);
  // Chromosome 1 of the fileset <dir>/set is this input.
  const std::string prefix = FuzzOutputDir() + "/set";
  const std::string chrom1 = prefix + "1.l2.ldscore";
  unlink(chrom1.c_str());
  if (symlink(file.path, chrom1.c_str()) != 0) abort();
  VelmarFilesetColsStruct cols;
  VelmarReadLdscoreFileset(prefix.c_str(), merged, 4, &table, &cols);
  VelmarLdscoreTableCleanup(&table);
  unlink(chrom1.c_str());
  const uint32_t traits = static_cast<uint32_t>(size % 4) + 1;
  double sigma[16];
  VelmarReadMatrix(file.path, traits, sigma);
  return 0;
}

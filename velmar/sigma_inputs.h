// The two small inputs behind velmar's Sigma: the --ldscore table (variant
// ID -> LD Score) and the --sigma matrix.
//
// Contract:
// - Both readers print their one "Error: ..." message to standard error and
//   return 1 on failure, 0 on success; they print nothing else. A failure of
//   the line reader (damaged compressed data, an over-long line, a read
//   error) is "Error: Failed to read %s.\n", never the end of the data.
// - The LD Score table owns its IDs and values; the caller owns the table
//   record and releases it with VelmarLdscoreTableCleanup (safe after
//   VelmarLdscoreTablePreinit and twice). VelmarReadMatrix writes the
//   caller's trait_ct x trait_ct array (row-major).
// - Single-threaded readers; a filled table may be read by many threads.
#ifndef VARNEL_VELMAR_SIGMA_INPUTS_H_
#define VARNEL_VELMAR_SIGMA_INPUTS_H_

#include <cstdint>

#include "velmar/id_index.h"

namespace varnel2 {

// Distinct IDs in file order (first occurrence kept): ids.keys[e] and
// l2[e]. ids.ct is the number of distinct IDs.
struct VelmarLdscoreTableStruct {
  VelmarIdIndexStruct ids;
  double* l2;
  uint64_t l2_cap;
};

void VelmarLdscoreTablePreinit(VelmarLdscoreTableStruct* table);
void VelmarLdscoreTableCleanup(VelmarLdscoreTableStruct* table);

// The LD Score of the ID, or null when the table has none.
const double* VelmarLdscoreFind(const VelmarLdscoreTableStruct* table,
                                const char* id, uint32_t len);

// Reads the --ldscore file into table (which must be empty). The header's
// "SNP" (or, when no SNP, "ID") column and its "L2" column, matched exactly.
int VelmarReadLdscores(const char* path, VelmarLdscoreTableStruct* table);

// Reads trait_ct rows of trait_ct numbers from the --sigma file into out.
int VelmarReadMatrix(const char* path, uint32_t trait_ct, double* out);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_SIGMA_INPUTS_H_

// The two small inputs behind velmar's Sigma: the LD Scores of the merged
// variants from the --ldscore file, and the --sigma matrix.
//
// The --ldscore file is read against an index of the merged IDs, built once
// at their known count: an LD Score is kept only for a merged variant (the
// first row of its ID wins). The file's other IDs are not dropped: each is
// copied, without its LD Score, into a second index that lives until their
// distinct count (part of the default M) is known, so while the file is
// read every ID it names is held once. A gzip file is streamed through
// zlib, never held whole, since it is read beside the merged data.
//
// Contract:
// - Both readers print their one "Error: ..." message to standard error and
//   return 1 on failure, 0 on success; they print nothing else. A failure of
//   the line reader (damaged compressed data, an over-long line, a read
//   error) is "Error: Failed to read %s.\n", never the end of the data.
// - The LD Score table owns its arrays and borrows the merged IDs, which
//   must not change or go while it is used; the caller owns the table
//   record and releases it with VelmarLdscoreTableCleanup (safe after
//   VelmarLdscoreTablePreinit and twice). VelmarReadMatrix writes the
//   caller's trait_ct x trait_ct array (row-major).
// - Single-threaded readers; a filled table may be read by many threads.
#ifndef VARNEL_VELMAR_SIGMA_INPUTS_H_
#define VARNEL_VELMAR_SIGMA_INPUTS_H_

#include <cstdint>

#include "velmar/id_index.h"

namespace varnel2 {

// Row r of the merged set (IDs ids[0 .. id_ct)) has an LD Score when
// have[row_entry[r]] is set, and it is l2[row_entry[r]]; row_entry maps rows
// with the same ID to the first of them. distinct_ct counts the distinct IDs
// of the file's used rows, merged or not.
struct VelmarLdscoreTableStruct {
  VelmarIdIndexStruct merged;  // the merged IDs (borrowed), one entry per row
  uint32_t* row_entry;
  double* l2;
  unsigned char* have;
  uint64_t distinct_ct;
};

void VelmarLdscoreTablePreinit(VelmarLdscoreTableStruct* table);
void VelmarLdscoreTableCleanup(VelmarLdscoreTableStruct* table);

// The LD Score of merged row r, or null when the file has none for its ID.
inline const double* VelmarLdscoreOfRow(const VelmarLdscoreTableStruct* table,
                                        uint64_t r) {
  const uint32_t e = table->row_entry[r];
  return table->have[e] ? &table->l2[e] : nullptr;
}

// Reads the --ldscore file into table (which must be empty) for the merged
// IDs ids[0 .. id_ct). The header's "SNP" (or, when no SNP, "ID") column
// and its "L2" column, matched exactly.
int VelmarReadLdscores(const char* path, char* const* ids, uint64_t id_ct,
                       VelmarLdscoreTableStruct* table);

// Reads trait_ct rows of trait_ct numbers from the --sigma file into out.
int VelmarReadMatrix(const char* path, uint32_t trait_ct, double* out);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_SIGMA_INPUTS_H_

// The small inputs behind velmar's Sigma: the LD Scores of the merged
// variants from the --ldscore file or the --ref-ld-chr fileset, the number
// of variants behind a fileset's LD Scores, and the --sigma matrix.
//
// The --ldscore file is read against an index of the merged IDs, built once
// at their known count: an LD Score is kept only for a merged variant (the
// first row of its ID wins). The file's other IDs are not dropped: each is
// copied, without its LD Score, into a second index that lives until their
// distinct count (part of the default M) is known, so while the file is
// read every ID it names is held once. A gzip file is streamed through
// zlib, never held whole, since it is read beside the merged data.
//
// A --ref-ld-chr fileset is the per-chromosome LD Score files that tessar
// reads (file names and variant-count files as foundation/ld_score_files.h
// finds them), read in chromosome order into the same table as one
// --ldscore file holding their rows one file after another would be: the
// first row of an ID wins, and the table, and so every estimate, equals
// that file's. Their headers follow the LD Score file format: one leading
// "#" skipped; the first SNP, ID or RSID column is the ID, CHR / CHROM and
// BP / POS are positions, MAF and CM are ignored, and every other column is
// an LD Score, of which the one named L2 is read (names without regard to
// case). Only the ID and L2 fields of a row are looked at.
//
// Contract:
// - The readers print their one "Error: ..." message to standard error and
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

// Where the L2 column sits among a fileset's LD Score columns, which the
// variant-count files list in order.
struct VelmarFilesetColsStruct {
  uint32_t score_ct;  // LD Score columns of each file
  uint32_t l2_idx;    // the L2 column's place among them
};

// Reads the files <prefix><chr> (chromosomes 1..22; "@" in the prefix takes
// the number) of a --ref-ld-chr fileset into table (which must be empty)
// for the merged IDs; a chromosome without a file is skipped. Every file
// must have the same LD Score columns, with L2 at the same place.
int VelmarReadLdscoreFileset(const char* prefix, char* const* ids, uint64_t id_ct,
                             VelmarLdscoreTableStruct* table,
                             VelmarFilesetColsStruct* cols);

// M for a fileset: the L2 entry of its .l2.M_5_50 files summed over the
// chromosomes, printed as "Read M = %g from the .l2.M_5_50 files next to
// --ref-ld-chr.\n"; with no such file at all, 0 (the caller's default: the
// LD Scores read) and a note saying so. 0, or 1 after an error message.
int VelmarFilesetM(const char* prefix, const VelmarFilesetColsStruct& cols, double* m);

// Reads trait_ct rows of trait_ct numbers from the --sigma file into out.
// The numbers are rounded correctly, so a matrix written with 17
// significant digits reads back bit for bit.
int VelmarReadMatrix(const char* path, uint32_t trait_ct, double* out);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_SIGMA_INPUTS_H_

// Inputs of the overlapping-annotation correction (--overlap-annot): the
// .annot files next to the reference LD Score filesets and, optionally, the
// .frq files that restrict the count to common variants.
//
// Contract:
// - Every function returns 0 on success and 1 on failure after printing one
//   "Error: ..." message to standard error (never to the log).
// - The caller owns every output; annot_overlap is row-major A x A, in the
//   column order of the reference TessarScoresStruct.
// - A reader never yields a result from part of a file: a failure of the line
//   reader (corrupt or truncated compressed data, an over-long line, a read
//   error) is "Error: Failed to read <path>." and the call fails. The first
//   empty line ends a file's data quietly.
// - Memory: rows are added to the overlap as they are read. Only in
//   per-chromosome mode, where chromosomes are read two at a time (the
//   second on a helper thread), the second one's rows wait, as their nonzero
//   values, until the first is in; the sums are added in chromosome and row
//   order whatever the timing. Several filesets' files of a chromosome are
//   read side by side, row by row.
// - Apart from that helper and the line reader's own threads, single-
//   threaded; each call opens and closes its own streams, so independent
//   calls may run on different threads.
#ifndef VARNEL_TESSAR_READERS_ANNOT_H_
#define VARNEL_TESSAR_READERS_ANNOT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessar/common/id_map.h"

namespace varnel2 {

// Variant ID -> frequency of one .frq file (first row of an ID wins).
using TessarFrqMap = TessarIdMapStruct<double>;

// Reads the .annot files of the comma-separated filesets of ref_ld (one file
// per fileset, per chromosome 1..22 when per_chrom is set; "@" in a fileset
// is replaced by the chromosome number, else the number is appended) and
// accumulates annot_overlap[j][k] = sum over counted rows of a_j * a_k and
// *overlap_row_ct = the number of counted rows. With frqfile (null: none), a
// row counts only when its ID has a frequency f with 0.05 < f < 0.95;
// frqfile_chr forms one .frq path per chromosome. fileset_annot_cts gives
// each fileset's annotation count; they must add up to annot_ct.
// In per-chromosome mode a chromosome without its .frq file or without the
// first fileset's .annot file is skipped silently.
int TessarReadAnnot(const char* ref_ld, uint32_t per_chrom, const char* frqfile,
                    uint32_t frqfile_chr, uint32_t annot_ct,
                    const std::vector<uint32_t>& fileset_annot_cts,
                    std::vector<double>* annot_overlap, double* overlap_row_ct);

// Reads one .annot file with fileset_annot_ct annotation columns, which are
// columns col_offset .. col_offset + fileset_annot_ct - 1 of the annot_ct.
// frq_by_id (may be null) filters the rows as above; *row_ct receives the
// number of counted rows of this file.
// rows null: adds each counted row's products to the file's diagonal block of
//   annot_overlap (annot_ct x annot_ct, which must already have that size).
// rows given: the r-th counted row's values are stored at columns col_offset..
//   of row r of *rows (flat, annot_ct doubles per row, new rows zero-filled);
//   annot_overlap is not touched. This combines several filesets' files of
//   one chromosome by row position.
int TessarAccumAnnotFile(const char* path, const TessarFrqMap* frq_by_id,
                         uint32_t fileset_annot_ct, uint32_t col_offset,
                         uint32_t annot_ct, std::vector<double>* annot_overlap,
                         double* row_ct, std::vector<double>* rows);

// Reads a .frq file (SNP/ID and FRQ/MAF columns) into *frq_by_id, which is
// emptied first. Rows with too few fields or a non-numeric frequency are
// skipped.
int TessarReadFrq(const char* path, TessarFrqMap* frq_by_id);

// Adds v[j] * v[k] to overlap[j * annot_ct + k] for every row v of rows (flat,
// annot_ct per row) and every j with v[j] != 0.
void TessarAccumAnnotRows(const std::vector<double>& rows, uint32_t annot_ct,
                          double* overlap);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_READERS_ANNOT_H_

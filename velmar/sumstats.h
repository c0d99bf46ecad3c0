// velmar's --sumstats route: one GWAS summary-statistics file per trait,
// read into one ID table, and the merge of the traits on variant ID with
// the alleles aligned to trait 1.
//
// The ID table holds trait 1's accepted rows in file order and, beside each,
// the row every trait has for that ID: files after the first only fill the
// rows of IDs trait 1 has (their other IDs can never be merged). A row of
// trait 1 whose ID an earlier row has is kept in place but marked, so the
// first row of each ID is the one merged. This gives the merge of separate
// per-trait tables exactly, without holding a table of every trait's
// variants at once; the index of trait 1's IDs is built once, after its
// file, at the size then known.
//
// Contract:
// - VelmarReadSumstats is called once per trait in trait order (trait 0
//   first). It prints "  <path>: <accepted> variants (<skipped> skipped)"
//   on success, or one "Error: ..." message and returns 1. A failure of the
//   line reader is "Error: Failed to read %s.\n", never the end of the data.
// - VelmarMergeTraits gathers the kept rows into the merged data set's
//   row-major matrices (rows in trait 1's file order; each column set is
//   freed as soon as it has been gathered), copies the kept IDs into one
//   allocation, prints the drop counts and empties the table. The caller
//   owns the table record; VelmarIdTableCleanup is safe after
//   VelmarIdTablePreinit and twice.
// - VelmarIdTableKeepExtras, called before the first file, makes the reads
//   keep each file's CHR, BP and FRQ columns (trait_extras.h) and the merge
//   hand them to the merged set, FRQ as the frequency of trait 1's A1 (1 -
//   FRQ where a trait's alleles were swapped).
// - Single-threaded.
#ifndef VARNEL_VELMAR_SUMSTATS_H_
#define VARNEL_VELMAR_SUMSTATS_H_

#include <cstdint>

#include "velmar/id_index.h"
#include "velmar/phases.h"
#include "velmar/trait_extras.h"

namespace varnel2 {

// One accepted summary-statistics row.
struct SumstatRowStruct {
  double z;  // Z statistic of a1
  double n;  // sample size
  char a1;   // effect allele, upper case A, C, G or T
  char a2;   // other allele, upper case, different from a1
  uint16_t chr;  // the extras, when kept: CHR code, BP and FRQ
  uint32_t bp;
  double frq;
};

// One column per trait: entry e (trait 1's e-th accepted row) and trait t
// have z and n at t * stride + e, and alleles a1, a2 at
// 2 * (t * stride + e); a1 is 0 where trait t has no row for the ID, and for
// trait 1 on a row whose ID an earlier row has. While trait 1 is read only
// its column exists (cap rows); once its rows are all in, stride is their
// count and the other columns are added. Column by column, a trait's pages
// are first touched when its own file is read, so that the line reader's
// buffers for that file meet only the columns read before it.
struct VelmarIdTableStruct {
  VelmarIdIndexStruct ids;
  double* z;
  double* n;
  char* alleles;
  uint64_t cap;     // rows allocated for trait 1's column while it is read
  uint64_t stride;  // rows per column once trait 1 is read
  uint32_t trait_ct;
  VelmarTraitExtrasStruct* extras;  // null unless kept; columns as z's
};

void VelmarIdTablePreinit(uint32_t trait_ct, VelmarIdTableStruct* table);
void VelmarIdTableCleanup(VelmarIdTableStruct* table);

// Keeps the CHR, BP and FRQ columns; 1 when out of memory.
int VelmarIdTableKeepExtras(VelmarIdTableStruct* table);

// Reads trait trait_idx's file into table. default_n is the --n value, 0
// when not given.
int VelmarReadSumstats(const char* path, uint32_t trait_idx, double default_n,
                       VelmarIdTableStruct* table);

// Merges the table into data (which must be empty); keep_palindromic keeps
// strand-ambiguous variants. 0, or 1 after printing a message.
int VelmarMergeTraits(VelmarIdTableStruct* table, uint32_t keep_palindromic,
                      VelmarDataStruct* data);

// The complementary base of an upper-case A, C, G or T, else '\0'.
char VelmarAcgtComplement(char base);

// Whether a1/a2 is a strand-ambiguous pair (A/T, T/A, C/G, G/C).
bool VelmarIsPalindromic(char a1, char a2);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_SUMSTATS_H_

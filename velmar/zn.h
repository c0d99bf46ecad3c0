// velmar's --zn route: a pre-merged table with the header
// "ID Z1 N1 Z2 N2 ..." and one row per variant.
//
// The data lines are collected into one buffer on the calling thread and
// then parsed as a parallel phase (rows are independent, so any split gives
// the same result); unusable rows are dropped quietly and the usable ones
// kept in file order.
//
// Contract: VelmarReadZn fills the (empty) merged data set and returns 0, or
// prints one "Error: ..." message and returns 1 with data left empty. A
// failure of the line reader is "Error: Failed to read %s.\n", never the end
// of the data. VelmarParseRange may run on several threads over disjoint
// row ranges: each call writes only its own rows' entries of z, n, ids and
// row_ok and reads the shared, unchanging line buffer.
#ifndef VARNEL_VELMAR_ZN_H_
#define VARNEL_VELMAR_ZN_H_

#include <cstdint>

#include "velmar/phases.h"

namespace varnel2 {

// Context of the row parse.
struct ParseCtxStruct {
  char* lines;             // every data line, each ending with '\n'
  uint64_t* line_starts;   // row_ct offsets into lines
  uint64_t row_ct;
  uint32_t trait_ct;
  double* z;               // out: row_ct x trait_ct, row-major
  double* n;               // out: row_ct x trait_ct
  char** ids;              // out: malloc()ed ID of each usable row
  unsigned char* row_ok;   // out: 1 usable, 0 not
};

// Rows at least this many are parsed in parallel (with --threads 2 or more).
constexpr uint64_t kVelmarParallelRowMin = 4096;

int VelmarReadZn(const char* path, uint32_t thread_ct, VelmarDataStruct* data);

void VelmarParseRange(ParseCtxStruct* ctx, uint64_t first, uint64_t end);

// Worker function of the row parse (parallel.h pattern).
void* VelmarParseThread(void* raw_arg);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_ZN_H_

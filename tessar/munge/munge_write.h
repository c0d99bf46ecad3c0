// Writing the .sumstats file of --munge: one line per kept row, or one per
// --merge-alleles variant in list order with the rows put on its alleles.
//
// Contract: TessarMungeWriteSumstats returns 0 after writing the whole file
// and logging what it wrote; 1 after printing one "Error: ..." message. A
// failed or short write removes the file, so a damaged .sumstats never
// passes for a complete one. TessarMungePutFixed writes what printf's "%.0f"
// or "%.3f" writes, byte for byte, without printf on the common path.
// Lines are those of the rows still kept (rows.keep). Lines are formatted on
// two threads (see TessarMungeRunTwice) and written in order, so the file
// does not depend on thread timing; the caller's structs are only read.
#ifndef VARNEL_TESSAR_MUNGE_MUNGE_WRITE_H_
#define VARNEL_TESSAR_MUNGE_MUNGE_WRITE_H_

#include <cstdint>
#include <string>

#include "tessar/munge/munge_merge.h"
#include "tessar/munge/munge_rows.h"

namespace varnel2 {

// Writes x with decimals (0 or 3) digits after the point at out, which must
// have room for 330 bytes; returns the end written.
char* TessarMungePutFixed(double x, uint32_t decimals, char* out);

struct MungeWriteStruct {
  bool alleles;        // A1 and A2 columns
  bool frq;            // FRQ column (--keep-maf with a frequency column)
  uint32_t n_decimals; // 0 or 3
  const MungeMergeListStruct* list;  // --merge-alleles, or null
};

// True when row alleles (a1, a2) are the list's, swapped, complemented, or
// both.
bool TessarMungeAllelesMatch(char a1, char a2, char list_a1, char list_a2);

int TessarMungeWriteSumstats(const std::string& path, const MungeRowsStruct& rows,
                             const MungeWriteStruct& how);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_MUNGE_MUNGE_WRITE_H_

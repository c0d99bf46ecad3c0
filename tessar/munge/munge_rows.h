// The data rows of --munge: parsing each raw row in place, the row filters
// with their counts, Z from the p-value, and the removal of repeated IDs.
//
// Contract:
// - Rows are kept column by column (MungeRowsStruct): the IDs back to back
//   in one byte array, one value per row that passed the filters in each
//   vector that is in use (empty otherwise). Rows removed later are only
//   cleared in the keep column, never moved. Nothing is allocated per row.
// - TessarMungeReadRows returns kCrxRetSuccess at the end of the data (end
//   of input or the first empty line), else the line reader's failure,
//   which the caller reports: a damaged file never yields a partial result.
// - The caller owns every struct; the layout and list are only read.
//   Reading is single-threaded apart from the line reader's own threads;
//   TessarMungeDedup runs on two threads with results that do not depend
//   on their timing.
#ifndef VARNEL_TESSAR_MUNGE_MUNGE_ROWS_H_
#define VARNEL_TESSAR_MUNGE_MUNGE_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/fields.h"
#include "foundation/run_beside.h"
#include "foundation/text_stream.h"
#include "tessar/common/options.h"
#include "tessar/munge/munge_column.h"
#include "tessar/munge/munge_columns.h"
#include "tessar/munge/munge_merge.h"

namespace varnel2 {

// Where a column's field goes: skipped, the ID, an allele, added to the
// INFO sum, or one of the numbers of MungeRowStruct (kSlotP onwards).
enum MungeSlot : uint8_t {
  kSlotSkip,
  kSlotId,
  kSlotA1,
  kSlotA2,
  kSlotInfo,
  kSlotP,
  kSlotSigned,
  kSlotN,
  kSlotNCas,
  kSlotNCon,
  kSlotFrq,
  kSlotNStudy,
  kSlotNegLog10P,
  kSlotCt,
};

// One raw row as scanned: the ID points into the line buffer.
struct MungeRowStruct {
  const char* id;
  uint32_t id_len;
  char a1;
  char a2;
  double value[kSlotCt];  // indexed by kSlotP .. kSlotNegLog10P
  double info_sum;
};

// The columns a row needs and what each holds; built from the header.
struct MungeLayoutStruct {
  std::vector<uint8_t> slots;  // one per column up to last_col
  uint32_t last_col = 0;
  uint32_t info_ct = 0;
  bool has[kSlotCt] = {};      // a column feeds that slot
  bool alleles = false;        // A1 and A2 are read and checked
  bool keep_frq = false;       // the frequency is written (--keep-maf)
  double null_value = 0;       // the signed statistic meaning no effect
  double info_min = 0;
  double maf_min = 0;
  const MungeMergeListStruct* list = nullptr;  // --merge-alleles, or null
};

constexpr double kMungeExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The field [f, end) as TessarScanDouble reads it. Fast because the usual
// fields of a GWAS file ("-0.0123", "50000") are plain decimals of a few
// digits: their digits form an integer below 2^53 and a power of ten at
// most 10^22, both exact, so one division rounds correctly. Anything else
// (exponents, signs other than '-', long digit runs, trailing text) goes to
// TessarScanDouble.
inline bool TessarMungeScanField(const char* f, const char* end, double* out) {
  const char* p = f + (*f == '-');
  uint64_t digits = 0;
  const char* start = p;
  while (p != end && static_cast<unsigned>(*p - '0') < 10) digits = digits * 10 + (*p++ - '0');
  const char* int_end = p;
  int frac = 0;
  if (p != end && *p == '.') {
    ++p;
    const char* frac_start = p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10) digits = digits * 10 + (*p++ - '0');
    frac = static_cast<int>(p - frac_start);
  }
  const ptrdiff_t n_digits = (int_end - start) + frac;
  if (p != end || n_digits == 0 || n_digits > 19 || frac > 22 || digits >= (1ULL << 53)) {
    return TessarScanDouble(f, out);
  }
  const double v = static_cast<double>(digits) / kMungeExactPow10[frac];
  *out = *f == '-' ? -v : v;
  return true;
}

void TessarMungeLayout(const MungeColumnsStruct& cols, const MungeOptsStruct* opts,
                       const MungeMergeListStruct* list, MungeLayoutStruct* lay);

// De-duplication deals the rows into parts by the top bits of their IDs'
// hashes, so that each part can be de-duplicated with a table that stays in
// the core's cache. The rows keep only their hash's top half (4 bytes a
// row) while they are read; afterwards the parts are listed a group at a
// time (one pass over the hashes per group), so that the lists of only one
// group per thread are held at once.
constexpr uint32_t kMungeDedupPartBits = 9;
constexpr uint32_t kMungeDedupParts = 1U << kMungeDedupPartBits;
constexpr uint32_t kMungeDedupGroupBits = 3;
constexpr uint32_t kMungeDedupGroups = 1U << kMungeDedupGroupBits;
constexpr uint32_t kMungeDedupGroupParts = kMungeDedupParts / kMungeDedupGroups;

// Rows that passed the filters. id_end[i] is the end of row i's ID in
// id_bytes (it starts at id_end[i - 1], or 0). keep[i] is 1 while row i is
// still in (de-duplication and the sample-size filter clear it; rows are
// never moved), kept_ct the number of such rows. z is filled for every row;
// a1/a2 with alleles; signed_stat with a signed column; n, n_cas/n_con,
// nstudy with their columns; frq with --keep-maf; list_idx (the row's place
// in the --merge-alleles list) with a list. Without a list, id_tag[i] is
// the top half of row i's ID hash (its top bits are the row's part) and
// part_ct[p] the number of rows in part p; with a list, list_seen marks the
// list variants met so far and a repeated one is cleared from keep as it is
// stored.
struct MungeRowsStruct {
  MungeColumn<char> id_bytes;
  MungeColumn<uint64_t> id_end;
  MungeColumn<uint8_t> keep;
  uint64_t kept_ct = 0;
  uint64_t dup_ct = 0;
  uint64_t n_fraction_ct = 0;  // rows whose N as read is not a whole number
  MungeColumn<uint32_t> id_tag;
  std::vector<uint64_t> part_ct;
  std::vector<uint8_t> list_seen;
  MungeColumn<char> a1;
  MungeColumn<char> a2;
  MungeColumn<double> z;
  MungeColumn<double> signed_stat;
  MungeColumn<double> n;
  MungeColumn<double> n_cas;
  MungeColumn<double> n_con;
  MungeColumn<double> frq;
  MungeColumn<double> nstudy;
  MungeColumn<uint32_t> list_idx;
};

inline size_t MungeRowCount(const MungeRowsStruct& rows) { return rows.id_end.size(); }
inline uint64_t MungeIdStart(const MungeRowsStruct& rows, size_t r) {
  return r ? rows.id_end[r - 1] : 0;
}

// Rows read and removed by each filter, in the filters' order.
struct MungeCountsStruct {
  uint64_t read = 0;
  uint64_t not_in_list = 0;
  uint64_t missing = 0;
  uint64_t info_outside = 0;  // INFO outside [0, 2] (warned, not removed)
  uint64_t low_info = 0;
  uint64_t frq_outside = 0;   // frequency outside [0, 1] (also in low_maf)
  uint64_t low_maf = 0;
  uint64_t bad_p = 0;
  uint64_t not_snp = 0;
};

CrxErr TessarMungeReadRows(TextStreamStruct* txs, const MungeLayoutStruct& lay,
                           MungeRowsStruct* rows, MungeCountsStruct* counts);

// For readers of other layouts: a row whose values are all in (complete
// is false when a needed value was missing) runs through the filters and
// is stored or counted exactly as a row of the table. TessarMungePrepareIds
// must have run first.
void TessarMungeTakeRow(const MungeRowStruct& row, bool complete, const MungeLayoutStruct& lay,
                        MungeRowsStruct* rows, MungeCountsStruct* counts);

// z of a p-value in (0, 1]: the normal quantile with upper tail p / 2
// (never -0), +infinity for p / 2 <= 0, -infinity for p / 2 >= 1.
double TessarMungeZFromP(double p);

// z of a p-value given as L = -log10 p >= 0: TessarMungeZFromP(10^-L)
// while 10^-L is a normal double, else the quantile of ln(p / 2) = -L ln 10
// - ln 2 itself, so that p far below 1e-308 keeps its exact z.
double TessarMungeZFromNegLog10P(double neg_log10_p);

// Threads the work after the rows may use: 2, or 1 to run everything on the
// calling thread (tests compare the two).
extern uint32_t g_tessar_munge_threads;

// Runs work() on this thread and, when g_tessar_munge_threads and the
// processors allow and a thread can be started, on one helper thread at
// the same time; returns when both are done. work must share its jobs
// through its own synchronisation so that the results do not depend on
// which thread ran which.
template <class Fn>
void TessarMungeRunTwice(Fn& work) {
  RunBeside(g_tessar_munge_threads > 1, work, work);
}

// Sets up the de-duplication of the rows about to be stored: the list
// variants met so far with a list of list_ct variants, else the part counts.
// Called once, before the first TessarMungeStoreId.
void TessarMungePrepareIds(size_t list_ct, MungeRowsStruct* rows);

// Appends a row with the given ID to the rows' ID columns and, without a
// list (list_ct 0), deals it into its part; with a list, a repeated list
// variant is cleared from keep at once. The other columns are the caller's.
void TessarMungeStoreId(const char* id, uint32_t id_len, size_t list_ct, uint32_t list_idx,
                        MungeRowsStruct* rows);

// Clears keep for every row whose ID an earlier row has, so that the first
// row of each ID stays; returns the number of rows so cleared (with a list
// they were cleared as they were stored). Uses a second thread when one
// can be started; which thread takes which part does not change the
// result.
uint64_t TessarMungeDedup(MungeRowsStruct* rows);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_MUNGE_MUNGE_ROWS_H_

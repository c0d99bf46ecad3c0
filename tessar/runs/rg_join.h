// The per-pair join of the --rg run: reads a further trait's summary
// statistics and joins them to the first trait's merged rows in one pass,
// without building a map of the further trait. The result equals
// TessarReadSumstats followed by TessarMergeSecondTrait (the first complete
// row of an ID wins; the same allele rules), except that the pair's ids are
// not filled: nothing downstream of the join reads them.
//
// Contract:
// - TessarRgIndexInit builds the index once per run from the first trait's
//   merged rows; the index and the scratch it owns are reused by every pair
//   and must outlive them. The first trait's data must not change meanwhile.
// - A pair's join is TessarRgReadTrait (or its read-ahead record), then
//   TessarRgAlignTrait, which fills *pair (replacing its rows, reusing its
//   buffers) and index->signs. Each returns 0, or 1 after printing one
//   "Error: ..." message (the reader's messages, or "No variants in
//   common ..."); *pair is then unspecified.
// - Single-threaded apart from the line reader's own threads, except the
//   read-ahead record, which reads one file on a thread of its own.
#ifndef VARNEL_TESSAR_RUNS_RG_JOIN_H_
#define VARNEL_TESSAR_RUNS_RG_JOIN_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tessar/common/id_map.h"
#include "tessar/readers/sumstats.h"

namespace varnel2 {

struct TessarRgIndexStruct {
  // First-trait IDs, one entry per distinct ID in row order (the values
  // are unused).
  TessarIdMapStruct<char> ids;
  // Per map entry, the further trait's row being joined; n = 0 when none.
  std::vector<TessarSumstatRowStruct> second;
  // Map entry of each merged row; empty when the IDs are distinct, so that
  // entry r is row r (the reference LD Scores hold each ID once).
  std::vector<uint32_t> entry_of_row;
  // The first further file joined, as a guide for the others: its IDs in
  // file order (row r is ref_ids[ref_ends[r - 1], ref_ends[r]), with
  // ref_ends[-1] read as 0), the map entry each one found (kRgNoEntry for
  // none), and the guide row of each entry's first occurrence. Files
  // munged against one list of variants list their IDs in the same order,
  // so a row's ID usually equals the guide's ID at a cursor that moves
  // along with the file; its entry is then the guide's, without hashing.
  std::string ref_ids;
  std::vector<uint32_t> ref_ends;
  std::vector<uint32_t> ref_entry;
  std::vector<uint32_t> ref_row_of_entry;
  // Per file: recording the guide (the first file), and the cursor.
  bool recording = false;
  uint32_t cursor = 0;
  // With repeated first-trait IDs: the further trait's row of each merged
  // row, as the last read left them.
  std::vector<TessarSumstatRowStruct> by_row;
  // The last read's decision per merged row of the first trait (0 when the
  // pair leaves it out, else 1, or -1 when the further trait's Z is
  // negated), with the numbers kept and dropped for their alleles; the
  // alignment takes the decisions into signs, which the caller may read
  // until the next alignment.
  std::vector<int8_t> next_signs;
  size_t next_kept = 0;
  uint32_t next_dropped = 0;
  std::vector<int8_t> signs;
};

constexpr uint32_t kRgNoEntry = 0xffffffffu;

void TessarRgIndexInit(const TessarDataStruct& first, TessarRgIndexStruct* index);

// The first half of the join: reads the file, hands each row to its
// first-trait entry and decides each first-trait row by its alleles
// (TessarSecondTraitSigns, into next_signs); logs nothing. A failure's
// message is held in *held when held is given, printed otherwise. Touches
// only the index's row slots, guide and next_* fields (and reads first and
// the ID map), never signs. Once *cancel (when given) is true the read stops
// early and returns 1 with nothing held; the index then serves no further
// join.
int TessarRgReadTrait(const char* path, const TessarDataStruct& first,
                      uint32_t no_check_alleles, TessarRgIndexStruct* index,
                      std::string* held, const std::atomic<bool>* cancel = nullptr);

// The second half: takes the decisions of the last read into signs and
// fills *pair with the kept rows (TessarFillSecondTrait: may log the
// dropped count, prints "No variants in common ..." when nothing remains).
int TessarRgAlignTrait(const TessarDataStruct& first, TessarRgIndexStruct* index,
                       TessarDataStruct* pair);

// A further trait read (TessarRgReadTrait) on a thread of its own while the
// caller fits the pair before it. Meanwhile the caller must not touch the
// index but its signs. The failure message is held until
// TessarRgReadAheadTake, so a failure of the earlier pair is still the only
// one printed, and a read never taken prints nothing. The record must not
// move, and the path, the first trait and the index must live (the first
// trait unchanged), while the read runs. The record's destructor cancels a
// read not taken (a run that failed meanwhile): the thread stops within a
// batch of rows or a piece of the file, and the destructor waits for it.
struct TessarRgAheadStruct {
  const char* path = nullptr;
  const TessarDataStruct* first = nullptr;
  uint32_t no_check_alleles = 0;
  TessarRgIndexStruct* index = nullptr;
  std::thread thread;  // not joinable when no thread could be started
  int failed = 0;      // -1: no thread started, read when taken
  std::string msg;
  std::atomic<bool> cancel{false};
  ~TessarRgAheadStruct();
};

// Starts the read; when no thread can be started, the take reads instead.
void TessarRgReadAheadStart(const char* path, const TessarDataStruct& first,
                            uint32_t no_check_alleles, TessarRgIndexStruct* index,
                            TessarRgAheadStruct* ahead);

// Waits for the read; prints its held message and returns 1 when it failed.
int TessarRgReadAheadTake(TessarRgAheadStruct* ahead);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RUNS_RG_JOIN_H_

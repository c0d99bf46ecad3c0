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
// - TessarRgJoinTrait fills *pair (replacing its rows, reusing its
//   buffers) and index->signs. It returns 0, or 1 after printing one
//   "Error: ..." message (the reader's messages, or "No variants in
//   common ..."); *pair is then unspecified.
// - Single-threaded apart from the line reader's own threads, except the
//   read-ahead record, which reads one file on a thread of its own.
#ifndef VARNEL_TESSAR_RG_JOIN_H_
#define VARNEL_TESSAR_RG_JOIN_H_

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tessar/id_map.h"
#include "tessar/sumstats.h"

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
  // After each join, per merged row of the first trait: 0 when the pair
  // left it out, else 1 (-1 when the further trait's Z was negated).
  std::vector<int8_t> signs;
};

constexpr uint32_t kRgNoEntry = 0xffffffffu;

void TessarRgIndexInit(const TessarDataStruct& first, TessarRgIndexStruct* index);

// TessarRgReadTrait, then TessarRgAlignTrait.
int TessarRgJoinTrait(const char* path, const TessarDataStruct& first,
                      uint32_t no_check_alleles, TessarRgIndexStruct* index,
                      TessarDataStruct* pair);

// The first half of the join: reads the file and hands each row to its
// first-trait entry (index->second); logs nothing. A failure's message is
// held in *held when held is given, printed otherwise. Touches only
// index->second and the guide (and reads the ID map), never signs.
int TessarRgReadTrait(const char* path, TessarRgIndexStruct* index, std::string* held);

// The second half: aligns the alleles of the rows joined by the last read
// into *pair and index->signs (TessarAlignSecondTrait: may log the dropped
// count, prints "No variants in common ..." when nothing remains).
int TessarRgAlignTrait(const TessarDataStruct& first, uint32_t no_check_alleles,
                       TessarRgIndexStruct* index, TessarDataStruct* pair);

// A further trait read (TessarRgReadTrait) on a thread of its own while the
// caller fits the pair before it. Meanwhile the caller must not touch the
// index but its signs. The failure message is held until
// TessarRgReadAheadTake, so a failure of the earlier pair is still the only
// one printed, and a read never taken prints nothing. The record must not
// move, and the path and the index must live, while the read runs; the
// record's destructor waits for the thread.
struct TessarRgAheadStruct {
  const char* path = nullptr;
  TessarRgIndexStruct* index = nullptr;
  std::thread thread;  // not joinable when no thread could be started
  int failed = 0;      // -1: no thread started, read when taken
  std::string msg;
  ~TessarRgAheadStruct();
};

// Starts the read; when no thread can be started, the take reads instead.
void TessarRgReadAheadStart(const char* path, TessarRgIndexStruct* index,
                            TessarRgAheadStruct* ahead);

// Waits for the read; prints its held message and returns 1 when it failed.
int TessarRgReadAheadTake(TessarRgAheadStruct* ahead);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RG_JOIN_H_

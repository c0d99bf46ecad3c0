// Per-pair join of the --rg run (see rg_join.h).
#include "tessar/runs/rg_join.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "tessar/common/table_stream.h"

namespace varnel2 {

namespace {

// Hands a row to map entry idx (kRgNoEntry: not a first-trait ID).
inline void Take(uint32_t idx, const TessarSumstatRowStruct& row, TessarRgIndexStruct* ix) {
  if (idx == kRgNoEntry) return;
  TessarSumstatRowStruct& slot = ix->second[idx];
  // The first complete row of an ID wins, as in the summary-statistics map.
  if (!(slot.n > 0)) slot = row;
}

// Appends a row of the first further file to the guide.
void Record(const char* id, size_t len, uint32_t idx, TessarRgIndexStruct* ix) {
  const uint32_t row = static_cast<uint32_t>(ix->ref_ends.size());
  ix->ref_ids.append(id, len);
  ix->ref_ends.push_back(static_cast<uint32_t>(ix->ref_ids.size()));
  ix->ref_entry.push_back(idx);
  if (idx != kRgNoEntry && ix->ref_row_of_entry[idx] == kRgNoEntry) {
    ix->ref_row_of_entry[idx] = row;
  }
}

// Joins one batch of the first further file by hash lookups, recording it
// as the guide. Why it is fast: the rows arrive in file order, which has
// nothing to do with the order of the merged rows, so every lookup misses
// the cache three times (slot, key, row). The hashes of the batch are
// computed first; then, while row r is looked up, the slot of row
// r + kSlotAhead is prefetched and the key and row of row r + kRowAhead
// (whose slot is on its way by then), so about two dozen misses are in
// flight at a time: more would only queue.
void JoinBatchRecording(const TessarSumstatBatchStruct& batch, TessarRgIndexStruct* ix) {
  constexpr uint32_t kSlotAhead = 16;
  constexpr uint32_t kRowAhead = 8;
  const TessarIdMapStruct<char>& map = ix->ids;
  const uint32_t ct = batch.ct;
  uint64_t hashes[kTessarSumstatBatch];
  for (uint32_t r = 0; r < ct; ++r) hashes[r] = TessarIdHash(batch.ids[r], batch.id_lens[r]);
  for (uint32_t r = 0; r < std::min(ct, kSlotAhead); ++r) TessarIdMapPrefetch(map, hashes[r]);
  for (uint32_t r = 0; r < ct; ++r) {
    if (r + kSlotAhead < ct) TessarIdMapPrefetch(map, hashes[r + kSlotAhead]);
    if (r + kRowAhead < ct) {
      const uint64_t slot = map.slots[hashes[r + kRowAhead] & map.mask];
      if (slot) {
        const uint32_t idx = static_cast<uint32_t>(slot) - 1;
        __builtin_prefetch(&map.keys[idx]);
        __builtin_prefetch(&ix->second[idx]);
      }
    }
    const char* found =
        TessarIdMapFindHashed(map, hashes[r], batch.ids[r], batch.id_lens[r]);
    const uint32_t idx =
        found ? static_cast<uint32_t>(found - map.values.data()) : kRgNoEntry;
    Take(idx, batch.rows[r], ix);
    Record(batch.ids[r], batch.id_lens[r], idx, ix);
  }
}

// Joins one batch of a later file along the guide. Why it is fast: a row
// whose ID equals the guide's at the cursor takes the guide's entry, an
// exact byte comparison of two IDs read in sequence instead of a hash and
// two cache misses; the row of the entry kAhead guide rows on is
// prefetched. Any other row is looked up in the map, and the cursor moves
// to just after that ID's place in the guide, so rows missing from either
// file cost one lookup each and the walk goes on.
void JoinBatchGuided(const TessarSumstatBatchStruct& batch, TessarRgIndexStruct* ix) {
  constexpr uint32_t kAhead = 12;
  const TessarIdMapStruct<char>& map = ix->ids;
  const uint32_t ref_ct = static_cast<uint32_t>(ix->ref_ends.size());
  const char* ref_ids = ix->ref_ids.data();
  const uint32_t* ends = ix->ref_ends.data();
  const uint32_t* entries = ix->ref_entry.data();
  for (uint32_t r = 0; r < batch.ct; ++r) {
    const char* id = batch.ids[r];
    const size_t len = batch.id_lens[r];
    const uint32_t c = ix->cursor;
    if (c + kAhead < ref_ct && entries[c + kAhead] != kRgNoEntry) {
      __builtin_prefetch(&ix->second[entries[c + kAhead]]);
    }
    if (c < ref_ct) {
      const uint32_t begin = c ? ends[c - 1] : 0;
      if (ends[c] - begin == len && memcmp(ref_ids + begin, id, len) == 0) {
        ix->cursor = c + 1;
        Take(entries[c], batch.rows[r], ix);
        continue;
      }
    }
    const char* found = TessarIdMapFindHashed(map, TessarIdHash(id, len), id, len);
    if (!found) continue;
    const uint32_t idx = static_cast<uint32_t>(found - map.values.data());
    const uint32_t at = ix->ref_row_of_entry[idx];
    if (at != kRgNoEntry) ix->cursor = at + 1;
    Take(idx, batch.rows[r], ix);
  }
}

// The further trait's row of each first-trait row, as the last read left
// them.
const TessarSumstatRowStruct* RowsByFirstRow(const TessarRgIndexStruct& ix) {
  return ix.entry_of_row.empty() ? ix.second.data() : ix.by_row.data();
}

void JoinBatch(const TessarSumstatBatchStruct& batch, void* ctx) {
  TessarRgIndexStruct* ix = static_cast<TessarRgIndexStruct*>(ctx);
  if (ix->ids.slots.empty()) return;
  if (ix->recording) {
    JoinBatchRecording(batch, ix);
  } else {
    JoinBatchGuided(batch, ix);
  }
}

// The read of a read-ahead record, on its thread or the caller's. The
// memory the read freed (the line reader's whole-file buffers) is handed
// back: otherwise it stays in this thread's pool of the allocator, beside
// the rows of the pair being fitted.
void ReadAhead(TessarRgAheadStruct* ahead) {
  ahead->failed = TessarRgReadTrait(ahead->path, *ahead->first, ahead->no_check_alleles,
                                    ahead->index, &ahead->msg, &ahead->cancel);
  TessarReleaseFreedMemory();
}

}  // namespace

void TessarRgIndexInit(const TessarDataStruct& first, TessarRgIndexStruct* index) {
  const size_t row_ct = first.ids.size();
  index->ids = TessarIdMapStruct<char>();
  TessarIdMapReserve(&index->ids, row_ct);
  std::vector<uint32_t> entries(row_ct);
  bool distinct = true;
  for (size_t r = 0; r < row_ct; ++r) {
    const std::string& id = first.ids[r];
    if (TessarIdMapInsert(&index->ids, id.data(), id.size(), '\0')) {
      entries[r] = static_cast<uint32_t>(index->ids.keys.size() - 1);
    } else {
      distinct = false;
      entries[r] = static_cast<uint32_t>(TessarIdMapFind(index->ids, id) -
                                         index->ids.values.data());
    }
  }
  index->entry_of_row.clear();
  if (!distinct) index->entry_of_row = std::move(entries);
  index->second.assign(index->ids.keys.size(), TessarSumstatRowStruct{0, 0, 0, 0});
  index->ref_ids.clear();
  index->ref_ends.clear();
  index->ref_entry.clear();
  index->ref_row_of_entry.assign(index->ids.keys.size(), kRgNoEntry);
}

int TessarRgReadTrait(const char* path, const TessarDataStruct& first,
                      uint32_t no_check_alleles, TessarRgIndexStruct* index,
                      std::string* held, const std::atomic<bool>* cancel) {
  std::fill(index->second.begin(), index->second.end(),
            TessarSumstatRowStruct{0, 0, 0, 0});
  index->recording = index->ref_ends.empty();
  index->cursor = 0;
  uint32_t incomplete = 0;
  if (TessarVisitSumstatsHeld(path, 1, JoinBatch, index, &incomplete, held, cancel)) {
    return 1;
  }
  if (!index->entry_of_row.empty()) {
    index->by_row.resize(index->entry_of_row.size());
    for (size_t r = 0; r < index->by_row.size(); ++r) {
      index->by_row[r] = index->second[index->entry_of_row[r]];
    }
  }
  index->next_kept = TessarSecondTraitSigns(first, RowsByFirstRow(*index), no_check_alleles,
                                            &index->next_signs, &index->next_dropped);
  return 0;
}

int TessarRgAlignTrait(const TessarDataStruct& first, TessarRgIndexStruct* index,
                       TessarDataStruct* pair) {
  index->signs.swap(index->next_signs);
  // The pair's vectors are filled in place: when a pair keeps as many rows
  // as the one before, nothing is allocated or cleared.
  pair->a1.clear();
  pair->a2.clear();
  return TessarFillSecondTrait(first, RowsByFirstRow(*index), index->signs, index->next_kept,
                               index->next_dropped, 0, pair);
}

TessarRgAheadStruct::~TessarRgAheadStruct() {
  if (!thread.joinable()) return;
  cancel.store(true, std::memory_order_relaxed);
  thread.join();
}

void TessarRgReadAheadStart(const char* path, const TessarDataStruct& first,
                            uint32_t no_check_alleles, TessarRgIndexStruct* index,
                            TessarRgAheadStruct* ahead) {
  ahead->path = path;
  ahead->first = &first;
  ahead->no_check_alleles = no_check_alleles;
  ahead->index = index;
  ahead->failed = 0;
  ahead->msg.clear();
  ahead->cancel.store(false, std::memory_order_relaxed);
  try {
    ahead->thread = std::thread([ahead] { ReadAhead(ahead); });
  } catch (const std::system_error&) {
    ahead->failed = -1;  // read when the trait is taken
  }
}

int TessarRgReadAheadTake(TessarRgAheadStruct* ahead) {
  if (ahead->thread.joinable()) {
    ahead->thread.join();
  } else if (ahead->failed < 0) {
    ReadAhead(ahead);
  }
  if (ahead->failed) {
    fputs(ahead->msg.c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace varnel2

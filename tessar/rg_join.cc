// Per-pair join of the --rg run (see rg_join.h).
#include "tessar/rg_join.h"

#include <algorithm>
#include <string>

namespace varnel2 {

namespace {

// Joins one batch of the further trait's rows. Why it is fast: the rows
// arrive in file order, which has nothing to do with the order of the
// merged rows, so every lookup misses the cache three times (slot, key,
// row). The hashes of the batch are computed first; then, while row r is
// looked up, the slot of row r + kSlotAhead is prefetched and the key and
// row of row r + kRowAhead (whose slot is on its way by then), so about
// two dozen misses are in flight at a time: more would only queue.
void JoinBatch(const TessarSumstatBatchStruct& batch, void* ctx) {
  constexpr uint32_t kSlotAhead = 16;
  constexpr uint32_t kRowAhead = 8;
  TessarRgIndexStruct* ix = static_cast<TessarRgIndexStruct*>(ctx);
  const TessarIdMapStruct<char>& map = ix->ids;
  if (map.slots.empty()) return;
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
    if (!found) continue;
    TessarSumstatRowStruct& slot = ix->second[found - map.values.data()];
    // The first complete row of an ID wins, as in the summary-statistics map.
    if (!(slot.n > 0)) slot = batch.rows[r];
  }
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
}

int TessarRgJoinTrait(const char* path, const TessarDataStruct& first,
                      uint32_t no_check_alleles, TessarRgIndexStruct* index,
                      TessarDataStruct* pair) {
  std::fill(index->second.begin(), index->second.end(),
            TessarSumstatRowStruct{0, 0, 0, 0});
  uint32_t incomplete = 0;
  if (TessarVisitSumstats(path, 1, JoinBatch, index, &incomplete)) return 1;
  pair->ld_scores.clear();
  pair->ld_tot.clear();
  pair->w_ld.clear();
  pair->z.clear();
  pair->n.clear();
  pair->second_z.clear();
  pair->second_n.clear();
  pair->a1.clear();
  pair->a2.clear();
  pair->ids.clear();
  if (index->entry_of_row.empty()) {
    return TessarAlignSecondTrait(first, index->second.data(), no_check_alleles, 0, pair);
  }
  std::vector<TessarSumstatRowStruct> by_row(index->entry_of_row.size());
  for (size_t r = 0; r < by_row.size(); ++r) by_row[r] = index->second[index->entry_of_row[r]];
  return TessarAlignSecondTrait(first, by_row.data(), no_check_alleles, 0, pair);
}

}  // namespace varnel2

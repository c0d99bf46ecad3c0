// An insertion-ordered hash index of variant IDs: velmar's ID tables (the
// merge's table of trait 1's variants, the LD Score table).
//
// Contract:
// - Entries are numbered 0 .. ct - 1 in insertion order; keys[i] is entry
//   i's ID, a NUL-terminated copy that the index owns (packed in 1 MiB
//   blocks: a separate allocation per ID would cost 32 bytes for an rsID)
//   until VelmarIdIndexCleanup. Callers keep their per-entry values in their
//   own arrays indexed by entry number, and grow them when VelmarIdIndexAdd
//   reports a new entry at their capacity.
// - The first insertion of a key wins: a key already present is reported
//   with its entry number and nothing changes. Keys are compared byte for
//   byte.
// - Why it is fast: the slot table is one array of 64-bit slots (open
//   addressing, linear probing, load at most one half) holding a 32-bit hash
//   tag and the entry number, so a lookup costs one cache miss in the table
//   and usually one in the key; a new key is a copy into a block. Callers that
//   look up many keys in a row hash them first (TessarIdHash) and prefetch
//   their slots (VelmarIdIndexPrefetch), so that the misses overlap.
// - Not thread-safe for writers; concurrent readers are fine.
// - Failure: VelmarIdIndexAdd returns 1 when an allocation fails (the index
//   is unchanged). VelmarIdIndexCleanup frees everything still owned and is
//   safe after VelmarIdIndexPreinit and twice.
#ifndef VARNEL_VELMAR_ID_INDEX_H_
#define VARNEL_VELMAR_ID_INDEX_H_

#include <cstdint>

#include "foundation/id_hash.h"

namespace varnel2 {

constexpr uint64_t kVelmarIdAbsent = ~0ULL;

struct VelmarIdIndexStruct {
  char** keys;      // ct entries, capacity key_cap
  uint64_t* slots;  // 0 empty, else (hash >> 32) << 32 | (entry + 1)
  uint64_t slot_mask;
  uint64_t ct;
  uint64_t key_cap;
  char* block_free;  // room left in the newest key block: [block_free, block_end)
  char* block_end;
  void* blocks;      // newest key block; each block starts with a link to the previous
};

void VelmarIdIndexPreinit(VelmarIdIndexStruct* index);
void VelmarIdIndexCleanup(VelmarIdIndexStruct* index);

// Looks key (len bytes) up; adds a copy of it as entry ct when absent.
// Returns 0 with *entry its entry number and *added 1 for a new entry, 0 for
// one already present; 1 when out of memory.
int VelmarIdIndexAdd(VelmarIdIndexStruct* index, const char* key, uint32_t len,
                     uint64_t* entry, uint32_t* added);

// Entry number of key, or kVelmarIdAbsent.
uint64_t VelmarIdIndexFind(const VelmarIdIndexStruct* index, const char* key,
                           uint32_t len);

// The same, for a key whose TessarIdHash is hash.
int VelmarIdIndexAddHashed(VelmarIdIndexStruct* index, uint64_t hash,
                           const char* key, uint32_t len, uint64_t* entry,
                           uint32_t* added);
uint64_t VelmarIdIndexFindHashed(const VelmarIdIndexStruct* index, uint64_t hash,
                                 const char* key, uint32_t len);

// Starts loading the slot where a key with this hash is looked for.
inline void VelmarIdIndexPrefetch(const VelmarIdIndexStruct* index, uint64_t hash) {
  if (index->slots) __builtin_prefetch(&index->slots[hash & index->slot_mask]);
}

// Hands the array of ct key pointers to the caller (who frees it) and
// empties the index but for the strings, which stay until its cleanup.
char** VelmarIdIndexTakeKeyArray(VelmarIdIndexStruct* index);

// A batch of keys waiting to be added or looked up, each with the caller's
// payload: the slot of each key is prefetched when it joins the batch, and
// the caller files the whole batch later, so that the cache misses of the
// batch overlap instead of stalling one lookup at a time. The keys point
// into the caller's line buffer, so a batch is filed before that moves.
template <class Payload>
struct VelmarIdBatchStruct {
  static constexpr uint32_t kCap = 32;
  struct Item {
    const char* id;
    uint32_t id_len;
    uint64_t hash;
    Payload payload;
  };
  Item items[kCap];
  uint32_t ct = 0;

  // The item to fill next; it joins the batch only through Commit.
  Item& Next() { return items[ct]; }
  // Hashes the next item's ID and prefetches its slot; true when full.
  bool Commit(const VelmarIdIndexStruct* index, const char* id, uint32_t id_len) {
    Item& item = items[ct++];
    item.id = id;
    item.id_len = id_len;
    item.hash = TessarIdHash(id, id_len);
    VelmarIdIndexPrefetch(index, item.hash);
    return ct == kCap;
  }
};

// The next capacity for an array of per-entry values that is full at cap.
uint64_t VelmarGrowCap(uint64_t cap);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_ID_INDEX_H_

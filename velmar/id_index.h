// An insertion-ordered hash index of variant IDs: velmar's ID tables (the
// merge's table of trait 1's variants, the LD Score table).
//
// Contract:
// - Entries are numbered 0 .. ct - 1 in the order they were appended;
//   keys[i] is entry i's ID, NUL-terminated. The index owns copies of the
//   keys it was given (packed in 1 MiB blocks: a separate allocation per ID
//   would cost 32 bytes for an rsID) until VelmarIdIndexCleanup, or borrows
//   the caller's array of keys (VelmarIdIndexBorrow), which must then
//   outlive the index. Callers keep their per-entry values in their own
//   arrays indexed by entry number.
// - Keys are appended first and the slot table is built once, for the count
//   then known (VelmarIdIndexBuild): it never grows and never rehashes, so
//   its memory is touched once. The first entry of a key wins; later entries
//   with the same key stay numbered but are not in the slot table, and the
//   build reports them. Keys are compared byte for byte.
// - Why it is fast: the slot table is one array of 64-bit slots (open
//   addressing, linear probing, load at most 3/4) holding a 32-bit hash tag
//   and the entry number, so a lookup costs one cache miss in the table and
//   usually one in the key. Callers that look up many keys in a row hash
//   them first (TessarIdHash) and prefetch their slots
//   (VelmarIdIndexPrefetch), so that the misses overlap; the build does the
//   same.
// - Not thread-safe for writers; concurrent readers are fine.
// - Failure: VelmarIdIndexAppend and VelmarIdIndexBuild return 1 when an
//   allocation fails or the entry numbers would not fit 32 bits (the index
//   is then fit only for cleanup). VelmarIdIndexCleanup frees everything
//   still owned and is safe after VelmarIdIndexPreinit and twice.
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
  uint32_t keys_borrowed;  // keys is the caller's array
};

void VelmarIdIndexPreinit(VelmarIdIndexStruct* index);
void VelmarIdIndexCleanup(VelmarIdIndexStruct* index);

// Adds a copy of key (len bytes) as entry ct, without looking it up; 0, or
// 1 when out of memory.
int VelmarIdIndexAppend(VelmarIdIndexStruct* index, const char* key, uint32_t len);

// Makes the ct keys of the caller's array the entries of an empty index.
void VelmarIdIndexBorrow(char* const* keys, uint64_t ct, VelmarIdIndexStruct* index);

// Builds the slot table for the ct entries present, in entry order. An
// entry whose key equals an earlier entry's is left out; first_of (ct
// entries, may be null) receives for every entry the number of the first
// entry with its key (the entry itself for a first one), and *distinct_ct
// (may be null) the number of distinct keys. 0, or 1 when out of memory.
int VelmarIdIndexBuild(VelmarIdIndexStruct* index, uint32_t* first_of,
                       uint64_t* distinct_ct);

// Entry number of a key whose TessarIdHash is hash, or kVelmarIdAbsent;
// only entries of the last build are found.
uint64_t VelmarIdIndexFindHashed(const VelmarIdIndexStruct* index, uint64_t hash,
                                 const char* key, uint32_t len);

// The same, hashing the key here.
uint64_t VelmarIdIndexFind(const VelmarIdIndexStruct* index, const char* key,
                           uint32_t len);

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

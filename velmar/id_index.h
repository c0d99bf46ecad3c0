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
#include <cstring>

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
  unsigned char* dup;      // ct flags: entry left out of the slot table; null when none is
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

// Whether entry e is in the slot table (the first entry of its key) with
// key key (len bytes): then a lookup of key would give e.
inline bool VelmarIdIndexEntryIs(const VelmarIdIndexStruct* index, uint64_t e,
                                 const char* key, uint32_t len) {
  if (e >= index->ct || (index->dup && index->dup[e])) return false;
  const char* stored = index->keys[e];
  return strncmp(stored, key, len) == 0 && stored[len] == '\0';
}

// A batch of keys waiting to be looked up, each with the caller's payload:
// the slot of each key is prefetched when it joins the batch, and the
// caller files the whole batch later, so that the cache misses of the
// batch overlap instead of stalling one lookup at a time. The keys point
// into the caller's line buffer, so a batch is filed before that moves.
// Files often list their IDs in the same order as the index's entries, so
// a key is first compared with the entry after the last one found (the
// guide); when it is that entry, it needs no hash and no lookup. Either
// way the entry is the one a lookup gives, and items are filed in order.
template <class Payload>
struct VelmarIdBatchStruct {
  static constexpr uint32_t kCap = 32;
  struct Item {
    const char* id;
    uint32_t id_len;
    uint64_t entry;  // kVelmarIdAbsent until known
    uint64_t hash;   // when entry is not yet known
    Payload payload;
  };
  Item items[kCap];
  uint32_t ct = 0;
  uint64_t guide = 0;

  // The item to fill next; it joins the batch only through Commit.
  Item& Next() { return items[ct]; }
  // Takes the next item's ID: the guide's entry when it has that key, else
  // hashed with its slot prefetched; true when the batch is full.
  bool Commit(const VelmarIdIndexStruct* index, const char* id, uint32_t id_len) {
    Item& item = items[ct++];
    item.id = id;
    item.id_len = id_len;
    if (VelmarIdIndexEntryIs(index, guide, id, id_len)) {
      item.entry = guide++;
    } else {
      item.entry = kVelmarIdAbsent;
      item.hash = TessarIdHash(id, id_len);
      VelmarIdIndexPrefetch(index, item.hash);
    }
    return ct == kCap;
  }
  // The entry of a committed item's ID, or kVelmarIdAbsent; a key found by
  // lookup moves the guide past its entry.
  uint64_t Entry(const VelmarIdIndexStruct* index, const Item& item) {
    if (item.entry != kVelmarIdAbsent) return item.entry;
    const uint64_t e = VelmarIdIndexFindHashed(index, item.hash, item.id, item.id_len);
    if (e != kVelmarIdAbsent) guide = e + 1;
    return e;
  }
};

// The next capacity for an array of per-entry values that is full at cap.
uint64_t VelmarGrowCap(uint64_t cap);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_ID_INDEX_H_

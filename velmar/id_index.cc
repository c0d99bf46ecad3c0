// Insertion-ordered ID hash index; see id_index.h.
#include "velmar/id_index.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "foundation/id_hash.h"

namespace varnel2 {

namespace {

// The key has no NUL byte, so strncmp stops at the stored key's end.
bool KeyIs(const char* stored, const char* key, uint32_t len) {
  return strncmp(stored, key, len) == 0 && stored[len] == '\0';
}

// A zeroed slot table. Tables of 2 MiB or more sit on 2 MiB boundaries and
// ask for huge pages: every lookup lands on a random slot, and with 4 KiB
// pages nearly every one would also miss the TLB.
uint64_t* AllocSlots(uint64_t slot_ct) {
  const size_t bytes = slot_ct * sizeof(uint64_t);
  constexpr size_t kHugePage = 2097152;
  if (bytes < kHugePage) {
    return static_cast<uint64_t*>(calloc(slot_ct, sizeof(uint64_t)));
  }
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, bytes)) return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);
  memset(p, 0, bytes);
  return static_cast<uint64_t*>(p);
}

// Rebuilds the slot table with slot_ct slots (a power of two) from the keys.
// The hashes run kAhead entries ahead of the placements, with the slot of
// each prefetched, so that the random writes into the new table overlap.
int Rehash(VelmarIdIndexStruct* index, uint64_t slot_ct) {
  uint64_t* slots = AllocSlots(slot_ct);
  if (!slots) return 1;
  const uint64_t mask = slot_ct - 1;
  constexpr uint64_t kAhead = 16;
  uint64_t ahead[kAhead];
  for (uint64_t e = 0; e < index->ct + kAhead; ++e) {
    const uint64_t pos = e % kAhead;
    if (e >= kAhead) {  // place entry e - kAhead before its hash is replaced
      const uint64_t h = ahead[pos];
      uint64_t i = h & mask;
      while (slots[i]) i = (i + 1) & mask;
      slots[i] = ((h >> 32) << 32) | (e - kAhead + 1);
    }
    if (e < index->ct) {
      const char* k = index->keys[e];
      const uint64_t h = TessarIdHash(k, strlen(k));
      ahead[pos] = h;
      __builtin_prefetch(&slots[h & mask], 1);
    }
  }
  free(index->slots);
  index->slots = slots;
  index->slot_mask = mask;
  return 0;
}

constexpr size_t kKeyBlockBytes = 1048576;

// Room for a key of bytes bytes (NUL included) in the newest key block, or
// in a new one; null when out of memory.
char* KeyRoom(VelmarIdIndexStruct* index, size_t bytes) {
  if (static_cast<size_t>(index->block_end - index->block_free) < bytes) {
    const size_t block_bytes =
        bytes + sizeof(void*) > kKeyBlockBytes ? bytes + sizeof(void*) : kKeyBlockBytes;
    char* block = static_cast<char*>(malloc(block_bytes));
    if (!block) return nullptr;
    memcpy(block, &index->blocks, sizeof(void*));
    index->blocks = block;
    index->block_free = block + sizeof(void*);
    index->block_end = block + block_bytes;
  }
  char* room = index->block_free;
  index->block_free += bytes;
  return room;
}

}  // namespace

uint64_t VelmarGrowCap(uint64_t cap) { return cap < 65536 ? 65536 : cap * 2; }

void VelmarIdIndexPreinit(VelmarIdIndexStruct* index) {
  index->keys = nullptr;
  index->slots = nullptr;
  index->slot_mask = 0;
  index->ct = 0;
  index->key_cap = 0;
  index->block_free = nullptr;
  index->block_end = nullptr;
  index->blocks = nullptr;
}

void VelmarIdIndexCleanup(VelmarIdIndexStruct* index) {
  free(index->keys);
  free(index->slots);
  while (index->blocks) {
    void* previous;
    memcpy(&previous, index->blocks, sizeof(void*));
    free(index->blocks);
    index->blocks = previous;
  }
  VelmarIdIndexPreinit(index);
}

int VelmarIdIndexAdd(VelmarIdIndexStruct* index, const char* key, uint32_t len,
                     uint64_t* entry, uint32_t* added) {
  return VelmarIdIndexAddHashed(index, TessarIdHash(key, len), key, len, entry, added);
}

int VelmarIdIndexAddHashed(VelmarIdIndexStruct* index, uint64_t h, const char* key,
                           uint32_t len, uint64_t* entry, uint32_t* added) {
  if ((index->ct + 1) * 2 > index->slot_mask + 1 || !index->slots) {
    if (Rehash(index, index->slots ? (index->slot_mask + 1) * 2 : 131072)) {
      return 1;
    }
  }
  const uint64_t tag = h >> 32;
  uint64_t i = h & index->slot_mask;
  for (;; i = (i + 1) & index->slot_mask) {
    const uint64_t slot = index->slots[i];
    if (!slot) break;
    const uint64_t e = static_cast<uint32_t>(slot) - 1;
    if ((slot >> 32) == tag && KeyIs(index->keys[e], key, len)) {
      *entry = e;
      *added = 0;
      return 0;
    }
  }
  if (index->ct == 0xffffffffULL) return 1;  // entry numbers fit 32 bits
  if (index->ct == index->key_cap) {
    const uint64_t cap = VelmarGrowCap(index->key_cap);
    char** keys = static_cast<char**>(realloc(index->keys, cap * sizeof(char*)));
    if (!keys) return 1;
    index->keys = keys;
    index->key_cap = cap;
  }
  char* copy = KeyRoom(index, len + 1);
  if (!copy) return 1;
  memcpy(copy, key, len);
  copy[len] = '\0';
  index->keys[index->ct] = copy;
  index->slots[i] = (tag << 32) | (index->ct + 1);
  *entry = index->ct++;
  *added = 1;
  return 0;
}

uint64_t VelmarIdIndexFind(const VelmarIdIndexStruct* index, const char* key,
                           uint32_t len) {
  return VelmarIdIndexFindHashed(index, TessarIdHash(key, len), key, len);
}

uint64_t VelmarIdIndexFindHashed(const VelmarIdIndexStruct* index, uint64_t h,
                                 const char* key, uint32_t len) {
  if (!index->slots) return kVelmarIdAbsent;
  const uint64_t tag = h >> 32;
  for (uint64_t i = h & index->slot_mask;; i = (i + 1) & index->slot_mask) {
    const uint64_t slot = index->slots[i];
    if (!slot) return kVelmarIdAbsent;
    const uint64_t e = static_cast<uint32_t>(slot) - 1;
    if ((slot >> 32) == tag && KeyIs(index->keys[e], key, len)) return e;
  }
}

char** VelmarIdIndexTakeKeyArray(VelmarIdIndexStruct* index) {
  char** keys = index->keys;
  index->keys = nullptr;
  index->key_cap = 0;
  index->ct = 0;
  free(index->slots);  // no lookups follow
  index->slots = nullptr;
  index->slot_mask = 0;
  return keys;
}

}  // namespace varnel2

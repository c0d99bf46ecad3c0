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

// Slots for ct entries: a power of two, at least 4/3 ct, so that the load
// stays at most 3/4.
uint64_t SlotCount(uint64_t ct) {
  uint64_t slot_ct = 1024;
  while (slot_ct / 4 * 3 < ct) slot_ct *= 2;
  return slot_ct;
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
  index->keys_borrowed = 0;
  index->dup = nullptr;
}

void VelmarIdIndexCleanup(VelmarIdIndexStruct* index) {
  if (!index->keys_borrowed) free(index->keys);
  free(index->slots);
  free(index->dup);
  while (index->blocks) {
    void* previous;
    memcpy(&previous, index->blocks, sizeof(void*));
    free(index->blocks);
    index->blocks = previous;
  }
  VelmarIdIndexPreinit(index);
}

int VelmarIdIndexAppend(VelmarIdIndexStruct* index, const char* key, uint32_t len) {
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
  index->keys[index->ct++] = copy;
  return 0;
}

void VelmarIdIndexBorrow(char* const* keys, uint64_t ct, VelmarIdIndexStruct* index) {
  index->keys = const_cast<char**>(keys);
  index->ct = ct;
  index->keys_borrowed = 1;
}

// The hashes run kAhead entries ahead of the placements, with the slot of
// each prefetched, so that the random probes of the build overlap.
int VelmarIdIndexBuild(VelmarIdIndexStruct* index, uint32_t* first_of,
                       uint64_t* distinct_ct) {
  if (index->ct >= 0xffffffffULL) return 1;
  free(index->slots);
  free(index->dup);
  index->dup = nullptr;
  const uint64_t slot_ct = SlotCount(index->ct);
  uint64_t* slots = AllocSlots(slot_ct);
  index->slots = slots;
  if (!slots) return 1;
  const uint64_t mask = slot_ct - 1;
  index->slot_mask = mask;
  char* const* keys = index->keys;
  constexpr uint64_t kAhead = 16;
  uint64_t ahead[kAhead];
  uint32_t lens[kAhead];
  uint64_t distinct = 0;
  for (uint64_t e = 0; e < index->ct + kAhead; ++e) {
    const uint64_t pos = e % kAhead;
    if (e >= kAhead) {  // place entry e - kAhead before its hash is replaced
      const uint64_t placed = e - kAhead;
      const uint64_t h = ahead[pos];
      const uint64_t tag = h >> 32;
      uint64_t i = h & mask;
      uint64_t first = placed;
      for (; slots[i]; i = (i + 1) & mask) {
        const uint64_t other = static_cast<uint32_t>(slots[i]) - 1;
        if ((slots[i] >> 32) == tag && KeyIs(keys[other], keys[placed], lens[pos])) {
          first = other;
          break;
        }
      }
      if (first == placed) {
        slots[i] = (tag << 32) | (placed + 1);
        ++distinct;
      } else {
        if (!index->dup) {
          index->dup = static_cast<unsigned char*>(calloc(index->ct, 1));
          if (!index->dup) return 1;
        }
        index->dup[placed] = 1;
      }
      if (first_of) first_of[placed] = static_cast<uint32_t>(first);
    }
    if (e < index->ct) {
      const uint32_t len = static_cast<uint32_t>(strlen(keys[e]));
      const uint64_t h = TessarIdHash(keys[e], len);
      ahead[pos] = h;
      lens[pos] = len;
      __builtin_prefetch(&slots[h & mask], 1);
    }
  }
  if (distinct_ct) *distinct_ct = distinct;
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

// A flat hash map from variant ID to a value, for the joins of millions of
// variants by ID.
//
// Contract:
// - Keys are byte strings compared byte for byte; the first insertion of a
//   key wins (TessarIdMapInsert returns false and leaves the map unchanged for a
//   key already present). Iteration order is insertion order (the keys and
//   values vectors).
// - Why it is fast: the table is one array of 64-bit slots (open addressing,
//   linear probing, load at most one half) holding a 32-bit hash tag and the
//   entry's index, so a lookup costs one cache miss in the table and one in
//   the entry arrays, which are in insertion order and are read nearly in
//   sequence when both sides of a join are sorted alike. No allocation per
//   entry beyond an ID longer than the string's inline buffer. Callers that
//   look up many keys in a row can prefetch the slot of a later key.
// - Not thread-safe for writers; concurrent readers are fine.
// - Allocation failures inside the vectors are not handled (as for every
//   standard container of this program).
#ifndef VARNEL_TESSAR_ID_MAP_H_
#define VARNEL_TESSAR_ID_MAP_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/id_hash.h"

namespace varnel2 {

// Entries in insertion order (keys[i], values[i], hashes[i]) and the slot
// table: 0 for an empty slot, else (hash >> 32) << 32 | (entry index + 1).
template <class V>
struct TessarIdMapStruct {
  std::vector<std::string> keys;
  std::vector<V> values;
  std::vector<uint64_t> hashes;
  std::vector<uint64_t> slots;
  size_t mask = 0;
};

template <class V>
bool TessarIdMapKeyIs(const TessarIdMapStruct<V>& m, uint32_t idx, const char* key,
                      size_t len) {
  const std::string& k = m.keys[idx];
  return k.size() == len && memcmp(k.data(), key, len) == 0;
}

// Rebuilds the slot table with at least want slots (a power of two).
template <class V>
void TessarIdMapRehash(TessarIdMapStruct<V>* m, size_t want) {
  size_t cap = 64;
  while (cap < want) cap *= 2;
  m->slots.assign(cap, 0);
  m->mask = cap - 1;
  for (size_t idx = 0; idx < m->hashes.size(); ++idx) {
    const uint64_t h = m->hashes[idx];
    size_t i = h & m->mask;
    while (m->slots[i]) i = (i + 1) & m->mask;
    m->slots[i] = ((h >> 32) << 32) | (idx + 1);
  }
}

// Makes room for n entries without a rehash.
template <class V>
void TessarIdMapReserve(TessarIdMapStruct<V>* m, size_t n) {
  m->keys.reserve(n);
  m->values.reserve(n);
  m->hashes.reserve(n);
  if (n * 2 > m->slots.size()) TessarIdMapRehash(m, n * 2);
}

// Inserts (key, value) unless key is present; true when inserted.
template <class V>
bool TessarIdMapInsert(TessarIdMapStruct<V>* m, const char* key, size_t len,
                       const V& value) {
  if ((m->keys.size() + 1) * 2 > m->slots.size()) {
    TessarIdMapRehash(m, m->slots.empty() ? 64 : m->slots.size() * 2);
  }
  const uint64_t h = TessarIdHash(key, len);
  const uint64_t tag = h >> 32;
  size_t i = h & m->mask;
  for (;; i = (i + 1) & m->mask) {
    const uint64_t slot = m->slots[i];
    if (!slot) break;
    if ((slot >> 32) == tag &&
        TessarIdMapKeyIs(*m, static_cast<uint32_t>(slot) - 1, key, len)) {
      return false;
    }
  }
  m->slots[i] = (tag << 32) | (m->keys.size() + 1);
  m->keys.emplace_back(key, len);
  m->values.push_back(value);
  m->hashes.push_back(h);
  return true;
}

// The value of key (whose hash is h), or null.
template <class V>
const V* TessarIdMapFindHashed(const TessarIdMapStruct<V>& m, uint64_t h,
                               const char* key, size_t len) {
  if (m.slots.empty()) return nullptr;
  const uint64_t tag = h >> 32;
  for (size_t i = h & m.mask;; i = (i + 1) & m.mask) {
    const uint64_t slot = m.slots[i];
    if (!slot) return nullptr;
    const uint32_t idx = static_cast<uint32_t>(slot) - 1;
    if ((slot >> 32) == tag && TessarIdMapKeyIs(m, idx, key, len)) {
      return &m.values[idx];
    }
  }
}

template <class V>
const V* TessarIdMapFind(const TessarIdMapStruct<V>& m, const std::string& key) {
  return TessarIdMapFindHashed(m, TessarIdHash(key.data(), key.size()), key.data(),
                               key.size());
}

// Starts loading the slot of a key with hash h, so that a loop over many
// keys overlaps the table's cache misses.
template <class V>
void TessarIdMapPrefetch(const TessarIdMapStruct<V>& m, uint64_t h) {
  if (!m.slots.empty()) __builtin_prefetch(&m.slots[h & m.mask]);
}

}  // namespace varnel2

#endif  // VARNEL_TESSAR_ID_MAP_H_

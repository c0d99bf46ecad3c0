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
#ifndef VARNEL_TESSAR_COMMON_ID_MAP_H_
#define VARNEL_TESSAR_COMMON_ID_MAP_H_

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

// Builds the map from keys and their values, taking both vectors over
// (they are left empty) instead of copying every key: the result equals
// inserting them in order, a repeated key keeping its first value. Cheaper
// than inserting one by one: no string is built, the table is filled once
// at its final size, and the slot of the key kAhead places on is
// prefetched while the current one is placed.
template <class V>
void TessarIdMapAdopt(TessarIdMapStruct<V>* m, std::vector<std::string>* keys,
                      std::vector<V>* values) {
  constexpr size_t kAhead = 16;
  *m = TessarIdMapStruct<V>();
  m->keys.swap(*keys);
  m->values.swap(*values);
  const size_t n = m->keys.size();
  m->hashes.resize(n);
  for (size_t i = 0; i < n; ++i) {
    m->hashes[i] = TessarIdHash(m->keys[i].data(), m->keys[i].size());
  }
  size_t cap = 64;
  while (cap < n * 2) cap *= 2;
  m->slots.assign(cap, 0);
  m->mask = cap - 1;
  size_t kept = 0;
  for (size_t idx = 0; idx < n; ++idx) {
    if (idx + kAhead < n) __builtin_prefetch(&m->slots[m->hashes[idx + kAhead] & m->mask]);
    const uint64_t h = m->hashes[idx];
    const uint64_t tag = h >> 32;
    const std::string& key = m->keys[idx];
    size_t i = h & m->mask;
    bool repeated = false;
    for (uint64_t slot; (slot = m->slots[i]) != 0; i = (i + 1) & m->mask) {
      if ((slot >> 32) == tag &&
          TessarIdMapKeyIs(*m, static_cast<uint32_t>(slot) - 1, key.data(), key.size())) {
        repeated = true;
        break;
      }
    }
    if (repeated) continue;
    if (kept != idx) {
      m->keys[kept] = std::move(m->keys[idx]);
      m->values[kept] = m->values[idx];
      m->hashes[kept] = h;
    }
    m->slots[i] = (tag << 32) | (kept + 1);
    ++kept;
  }
  m->keys.resize(kept);
  m->values.resize(kept);
  m->hashes.resize(kept);
}

// Inserts (key, value) unless key is present; true when inserted. h is
// TessarIdHash of the key.
template <class V>
bool TessarIdMapInsertHashed(TessarIdMapStruct<V>* m, uint64_t h, const char* key,
                             size_t len, const V& value) {
  if ((m->keys.size() + 1) * 2 > m->slots.size()) {
    TessarIdMapRehash(m, m->slots.empty() ? 64 : m->slots.size() * 2);
  }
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

template <class V>
bool TessarIdMapInsert(TessarIdMapStruct<V>* m, const char* key, size_t len,
                       const V& value) {
  return TessarIdMapInsertHashed(m, TessarIdHash(key, len), key, len, value);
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

// Starts loading the key and value of the entry in the first slot a key
// with hash h probes, once that slot is in the cache (see
// TessarIdMapPrefetch): the second stage of a lookup pipeline.
template <class V>
void TessarIdMapPrefetchEntry(const TessarIdMapStruct<V>& m, uint64_t h) {
  if (m.slots.empty()) return;
  const uint64_t slot = m.slots[h & m.mask];
  if (!slot) return;
  const uint32_t idx = static_cast<uint32_t>(slot) - 1;
  __builtin_prefetch(&m.keys[idx]);
  __builtin_prefetch(&m.values[idx]);
}

}  // namespace varnel2

#endif  // VARNEL_TESSAR_COMMON_ID_MAP_H_

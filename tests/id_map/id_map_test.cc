// The flat ID map against std::unordered_map as the reference: first
// insertion wins, lookups of present and absent keys, keys of every length,
// growth across many rehashes, insertion order kept.
#include "tessar/common/id_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnel2 {
namespace {

TEST(TessarIdMap, MatchesUnorderedMapOnRandomKeys) {
  std::mt19937_64 rng(7);
  for (size_t n : {0u, 1u, 31u, 32u, 33u, 1000u, 200000u}) {
    TessarIdMapStruct<uint64_t> m;
    if (n == 1000) TessarIdMapReserve(&m, n);  // reserved and grown alike
    std::unordered_map<std::string, uint64_t> ref;
    std::vector<std::string> order;
    for (size_t i = 0; i < n; ++i) {
      // Keys of 0 to 40 bytes over a small alphabet, so repeats occur, with
      // bytes of every value (a zero byte included).
      std::string key(rng() % 41, '\0');
      for (char& c : key) c = static_cast<char>("ab\0\xff"[rng() % 4]);
      const uint64_t value = rng();
      const bool inserted = TessarIdMapInsert(&m, key.data(), key.size(), value);
      const bool ref_inserted = ref.emplace(key, value).second;
      ASSERT_EQ(inserted, ref_inserted) << n << " " << i;
      if (inserted) order.push_back(key);
    }
    ASSERT_EQ(m.keys, order);
    for (const auto& kv : ref) {
      const uint64_t* v = TessarIdMapFind(m, kv.first);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, kv.second);
    }
    for (int i = 0; i < 1000; ++i) {
      std::string absent = "absent" + std::to_string(i);
      EXPECT_EQ(TessarIdMapFind(m, absent), nullptr);
    }
  }
}

TEST(TessarIdMap, TypicalVariantIds) {
  TessarIdMapStruct<double> m;
  for (int i = 0; i < 100000; ++i) {
    std::string id = "rs" + std::to_string(i * 7);
    ASSERT_TRUE(TessarIdMapInsert(&m, id.data(), id.size(), i * 0.5));
  }
  std::string again = "rs70";
  EXPECT_FALSE(TessarIdMapInsert(&m, again.data(), again.size(), -1.0));
  EXPECT_EQ(*TessarIdMapFind(m, again), 5.0);
  EXPECT_EQ(TessarIdMapFind(m, std::string("rs71")), nullptr);
  EXPECT_EQ(TessarIdMapFind(m, std::string("rs8")), nullptr);
  EXPECT_EQ(TessarIdMapFind(TessarIdMapStruct<double>(), again), nullptr);
}

// Taking over a key vector equals inserting its keys in order: a repeated
// key keeps its first value, the order is the first occurrences' order.
TEST(TessarIdMap, AdoptEqualsInsertingInOrder) {
  std::mt19937_64 rng(11);
  for (size_t n : {0u, 1u, 2u, 100u, 50000u}) {
    std::vector<std::string> keys;
    std::vector<uint64_t> values;
    TessarIdMapStruct<uint64_t> inserted;
    for (size_t i = 0; i < n; ++i) {
      std::string key = "rs" + std::to_string(rng() % (n + 1));
      keys.push_back(key);
      values.push_back(rng());
      TessarIdMapInsert(&inserted, key.data(), key.size(), values.back());
    }
    TessarIdMapStruct<uint64_t> adopted;
    TessarIdMapAdopt(&adopted, &keys, &values);
    EXPECT_TRUE(keys.empty());
    ASSERT_EQ(adopted.keys, inserted.keys);
    ASSERT_EQ(adopted.values, inserted.values);
    for (const std::string& key : inserted.keys) {
      ASSERT_EQ(*TessarIdMapFind(adopted, key), *TessarIdMapFind(inserted, key));
    }
    EXPECT_EQ(TessarIdMapFind(adopted, std::string("absent")), nullptr);
    // Still a map one can insert into.
    EXPECT_TRUE(TessarIdMapInsert(&adopted, "new", 3, uint64_t{1}));
    EXPECT_FALSE(TessarIdMapInsert(&adopted, "new", 3, uint64_t{2}));
  }
}

// The ID hash reads an ID's last bytes with overlapping word loads; the
// values must stay those of the plain definition below (tables and their
// orders depend on them), for every length and every byte value, reading
// nothing outside the ID (exactly sized buffers, for the sanitizer runs).
uint64_t PlainIdHash(const char* s, size_t len) {
  const uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  uint64_t h = len * kMul;
  for (; len >= 8; s += 8, len -= 8) {
    uint64_t w;
    memcpy(&w, s, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (len) {
    uint64_t w = 0;
    memcpy(&w, s, len);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  return h ^ (h >> 32);
}

TEST(TessarIdHash, EqualsThePlainDefinition) {
  std::mt19937_64 rng(11);
  for (size_t len = 0; len <= 40; ++len) {
    for (int rep = 0; rep < 200; ++rep) {
      std::vector<char> id(len);
      for (char& c : id) c = static_cast<char>(rng());
      ASSERT_EQ(TessarIdHash(id.data(), len), PlainIdHash(id.data(), len))
          << "length " << len;
    }
  }
}

}  // namespace
}  // namespace varnel2

// The hash of variant IDs that both programs' ID tables use.
//
// Contract: a pure function of the bytes; thread-safe; nothing allocated.
// Why it is fast: 8 bytes at a time through one multiply and xor-shift each,
// so hashing an rsID costs a few cycles, and the final avalanche spreads the
// short IDs' few differing bits over the whole word (tables use the low bits
// for the slot and the high 32 as a tag).
#ifndef VARNEL_FOUNDATION_ID_HASH_H_
#define VARNEL_FOUNDATION_ID_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnel2 {

// 64-bit hash of a byte string: 8 bytes at a time through a multiply and
// xor-shift mix, then a final avalanche.
inline uint64_t TessarIdHash(const char* s, size_t len) {
  const uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  uint64_t h = len * kMul;
  while (len >= 8) {
    uint64_t w;
    memcpy(&w, s, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
    s += 8;
    len -= 8;
  }
  if (len) {
    uint64_t w = 0;
    memcpy(&w, s, len);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_ID_HASH_H_

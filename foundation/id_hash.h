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

// The last 1 to 7 bytes of an ID as a little-endian word padded with
// zeros. A memcpy of a variable length compiles to byte stores followed by
// a word load, which cannot be forwarded and stalls every hash by about a
// dozen cycles; two overlapping loads and shifts make the same word.
inline uint64_t IdHashTail(const char* s, size_t len) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  if (len >= 4) {
    uint32_t lo;
    uint32_t hi;
    memcpy(&lo, s, 4);
    memcpy(&hi, s + len - 4, 4);
    return lo | (static_cast<uint64_t>(hi) << (8 * (len - 4)));
  }
  return u[0] | (static_cast<uint64_t>(u[len / 2]) << (8 * (len / 2))) |
         (static_cast<uint64_t>(u[len - 1]) << (8 * (len - 1)));
#else
  uint64_t w = 0;
  memcpy(&w, s, len);
  return w;
#endif
}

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
    h = (h ^ IdHashTail(s, len)) * kMul;
  }
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_ID_HASH_H_

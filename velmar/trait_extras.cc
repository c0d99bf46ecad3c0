// The CHR, BP and FRQ columns of the per-trait files; see trait_extras.h.
#include "velmar/trait_extras.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/id_hash.h"

namespace varnel2 {

namespace {

constexpr uint32_t kMaxChromNames = 65535;

template <class T>
int ResizeArray(T** array, uint64_t rows) {
  T* bigger = static_cast<T*>(realloc(*array, (rows ? rows : 1) * sizeof(T)));
  if (!bigger) return 1;
  *array = bigger;
  return 0;
}

template <class T>
void ShrinkSlot(T** array, uint64_t rows) {
  if (!*array || !rows) return;
  T* smaller = static_cast<T*>(realloc(*array, rows * sizeof(T)));
  if (smaller) *array = smaller;
}

// x * 10^15 as a whole number, when x (in [0, 1]) is the double nearest
// that many 10^-15ths: a frequency of at most 15 decimal places, as read.
// x * 10^15 is within 0.12 of the whole number then, so rounding finds it,
// and one division, correctly rounded, tells whether x is its double.
constexpr double kPow15 = 1e15;
bool FifteenPlaces(double x, uint64_t* r) {
  const double m = std::floor(x * kPow15 + 0.5);
  *r = static_cast<uint64_t>(m);
  return m / kPow15 == x;
}

uint32_t SlotOf(const char* name, uint32_t len, uint32_t slot_ct) {
  return static_cast<uint32_t>(TessarIdHash(name, len)) & (slot_ct - 1);
}

bool NameIs(const VelmarChromPoolStruct* pool, uint32_t code, const char* token,
            uint32_t len) {
  const char* name = pool->names[code - 1];
  return strncmp(name, token, len) == 0 && name[len] == '\0';
}

// Doubles the hash when it is half full; 1 when out of memory.
int GrowSlots(VelmarChromPoolStruct* pool) {
  if (2 * (pool->ct + 1) <= pool->slot_ct) return 0;
  const uint32_t slot_ct = pool->slot_ct ? 2 * pool->slot_ct : 64;
  uint32_t* slots = static_cast<uint32_t*>(calloc(slot_ct, sizeof(uint32_t)));
  char** names = static_cast<char**>(realloc(pool->names, (slot_ct / 2) * sizeof(char*)));
  if (names) pool->names = names;
  if (!slots || !names) {
    free(slots);
    return 1;
  }
  for (uint32_t code = 1; code <= pool->ct; ++code) {
    const char* name = pool->names[code - 1];
    uint32_t s = SlotOf(name, static_cast<uint32_t>(strlen(name)), slot_ct);
    while (slots[s]) s = (s + 1) & (slot_ct - 1);
    slots[s] = code;
  }
  free(pool->slots);
  pool->slots = slots;
  pool->slot_ct = slot_ct;
  return 0;
}

// Trait t's own column, else the first trait's that has one.
template <class T>
const T* OwnOrFirst(T* const* columns, uint32_t trait_ct, uint32_t t) {
  if (columns[t]) return columns[t];
  for (uint32_t k = 0; k < trait_ct; ++k) {
    if (columns[k]) return columns[k];
  }
  return nullptr;
}

}  // namespace

void VelmarTraitExtrasPreinit(VelmarTraitExtrasStruct* x) {
  memset(x, 0, sizeof(*x));
}

void VelmarTraitExtrasCleanup(VelmarTraitExtrasStruct* x) {
  for (uint32_t code = 1; code <= x->pool.ct; ++code) free(x->pool.names[code - 1]);
  free(x->pool.names);
  free(x->pool.slots);
  for (uint32_t t = 0; t < kVelmarMaxExtrasTraits; ++t) {
    free(x->chr[t]);
    free(x->bp[t]);
    free(x->frq[t]);
  }
  VelmarTraitExtrasPreinit(x);
}

int VelmarTraitExtrasResize(VelmarTraitExtrasStruct* x, uint32_t t, uint64_t rows) {
  const uint8_t has = x->has[t];
  if ((has & kVelmarHasChr) && ResizeArray(&x->chr[t], rows)) return 1;
  if ((has & kVelmarHasBp) && ResizeArray(&x->bp[t], rows)) return 1;
  if ((has & kVelmarHasFrq) && ResizeArray(&x->frq[t], rows)) return 1;
  return 0;
}

void VelmarTraitExtrasMoveRow(VelmarTraitExtrasStruct* x, uint64_t to, uint64_t from) {
  for (uint32_t t = 0; t < kVelmarMaxExtrasTraits; ++t) {
    if (x->chr[t]) x->chr[t][to] = x->chr[t][from];
    if (x->bp[t]) x->bp[t][to] = x->bp[t][from];
    if (x->frq[t]) x->frq[t][to] = x->frq[t][from];
  }
}

void VelmarTraitExtrasShrink(VelmarTraitExtrasStruct* x, uint64_t rows) {
  for (uint32_t t = 0; t < kVelmarMaxExtrasTraits; ++t) {
    ShrinkSlot(&x->chr[t], rows);
    ShrinkSlot(&x->bp[t], rows);
    ShrinkSlot(&x->frq[t], rows);
  }
}

int VelmarChromCode(VelmarChromPoolStruct* pool, const char* token, uint32_t len,
                    uint16_t* code) {
  if (pool->last && pool->last_len == len &&
      memcmp(pool->names[pool->last - 1], token, len) == 0) {
    *code = static_cast<uint16_t>(pool->last);
    return 0;
  }
  if (GrowSlots(pool)) return 1;
  uint32_t s = SlotOf(token, len, pool->slot_ct);
  for (; pool->slots[s]; s = (s + 1) & (pool->slot_ct - 1)) {
    if (NameIs(pool, pool->slots[s], token, len)) {
      pool->last = pool->slots[s];
      pool->last_len = len;
      *code = static_cast<uint16_t>(pool->last);
      return 0;
    }
  }
  if (pool->ct == kMaxChromNames) return 2;
  char* name = static_cast<char*>(malloc(len + 1));
  if (!name) return 1;
  memcpy(name, token, len);
  name[len] = '\0';
  pool->names[pool->ct++] = name;
  pool->slots[s] = pool->ct;
  pool->last = pool->ct;
  pool->last_len = len;
  if (len > pool->longest) pool->longest = len;
  *code = static_cast<uint16_t>(pool->ct);
  return 0;
}

uint32_t VelmarParseBp(const char* field) {
  uint64_t v = 0;
  const char* p = field;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v >= kVelmarNoBp) return kVelmarNoBp;
  }
  if (p == field || static_cast<unsigned char>(*p) > 32) return kVelmarNoBp;
  return static_cast<uint32_t>(v);
}

double VelmarComplementFrq(double x) {
  uint64_t whole;
  // (10^15 - whole) / 10^15 is the exact complement, rounded once.
  if (x >= 0 && x <= 1 && FifteenPlaces(x, &whole)) {
    return static_cast<double>(static_cast<uint64_t>(kPow15) - whole) / kPow15;
  }
  if (!std::isfinite(x) || std::fabs(x) >= 1e17) return 1 - x;
  // x in its shortest scientific form, d.ddde<exp>: the decimal places of
  // x are the digits after the point less the exponent.
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(memchr(buf, 'e', static_cast<size_t>(end - buf)));
  const char* dot = static_cast<const char*>(memchr(buf, '.', static_cast<size_t>(e - buf)));
  const char* exp_text = e[1] == '+' ? e + 2 : e + 1;
  int exp = 0;
  std::from_chars(exp_text, end, exp);
  long places = (dot ? e - dot - 1 : 0) - exp;
  if (places < 0) places = 0;
  if (places > 17) places = 17;
  const double y = 1 - x;
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), y,
                                               std::chars_format::fixed, static_cast<int>(places));
  double rounded = y;
  if (r.ec == std::errc()) std::from_chars(buf, r.ptr, rounded);
  return rounded;
}

const uint16_t* VelmarTraitChr(const VelmarTraitExtrasStruct* x, uint32_t trait_ct,
                               uint32_t t) {
  return OwnOrFirst(x->chr, trait_ct, t);
}

const uint32_t* VelmarTraitBp(const VelmarTraitExtrasStruct* x, uint32_t trait_ct,
                              uint32_t t) {
  return OwnOrFirst(x->bp, trait_ct, t);
}

char* VelmarWriteChr(const VelmarChromPoolStruct* pool, uint16_t code, char* p) {
  if (!code) {
    memcpy(p, "NA", 2);
    return p + 2;
  }
  const char* name = pool->names[code - 1];
  const size_t len = strlen(name);
  memcpy(p, name, len);
  return p + len;
}

char* VelmarWriteBp(uint32_t bp, char* p) {
  if (bp == kVelmarNoBp) {
    memcpy(p, "NA", 2);
    return p + 2;
  }
  return std::to_chars(p, p + 10, bp).ptr;
}

char* VelmarWriteFrq(double frq, char* p) {
  if (std::isnan(frq)) {
    memcpy(p, "NA", 2);
    return p + 2;
  }
  // The common case without the general shortest search: in [1e-4, 1) the
  // shortest form is "0." and the places of the fewest 10^-k that give
  // the double, which FifteenPlaces finds when there are at most 15.
  uint64_t r;
  if (frq >= 1e-4 && frq < 1 && FifteenPlaces(frq, &r)) {
    uint32_t places = 15;  // less the trailing zeros, 8, 4, 2 and 1 at a time
    for (uint32_t step = 8; step; step /= 2) {
      const uint64_t unit = step == 8 ? 100000000 : step == 4 ? 10000 : step == 2 ? 100 : 10;
      if (r % unit == 0) {
        r /= unit;
        places -= step;
      }
    }
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof(digits), r).ptr;
    const uint32_t len = static_cast<uint32_t>(end - digits);
    *p++ = '0';
    *p++ = '.';
    for (uint32_t z = len; z < places; ++z) *p++ = '0';
    memcpy(p, digits, len);
    return p + len;
  }
  return std::to_chars(p, p + 24, frq, std::chars_format::general).ptr;
}

}  // namespace varnel2

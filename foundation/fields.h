// Field scanning, column matching and number formatting.
//
// Readers walk the lines the line reader hands them in place: a field is a
// maximal run of bytes above 32, fields are separated by spaces and tabs, and
// any other byte up to 32 ends the line's fields. Nothing here allocates
// except TessarCleanHeader's returned string; every function is thread-safe
// (only constant tables are shared).
//
// Buffers: the scanners read the caller's line in place and never write it;
// the writers write into the caller's buffer, which must have room for 15
// bytes. Failure is reported by a null pointer (ScanadvDouble) or false
// (TessarScanDouble); out is then left untouched.
#ifndef VARNEL_FOUNDATION_FIELDS_H_
#define VARNEL_FOUNDATION_FIELDS_H_

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>

namespace varnel2 {

// "00" "01" ... "99" back to back: digits of n (0..99) at kDigitPair + 2 * n.
extern const char kDigitPair[201];

// Offsets added to the fractional part of a scaled value before truncation,
// indexed by the parity of its integer part: near-ties (within 5e-7 of one
// half) go to the even neighbour.
extern const double kBankerRound6[2];

// The field walk: spaces and tabs separate fields; a field is a run of
// bytes above 32; any other byte up to 32 ends the line's fields.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsFieldByte(char c) { return static_cast<unsigned char>(c) > 32; }
inline const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}
inline const char* FieldEnd(const char* p) {
  while (IsFieldByte(*p)) ++p;
  return p;
}

// FieldEnd for a field known to end before stop (a line's '\n' at the
// latest), eight bytes at a time while eight bytes remain before stop: a
// byte up to 32 is found in a word by the borrow of subtracting 33 from
// each byte (bytes from 128 up never match). The borrow can only mark a
// byte above a true match, so the lowest marked byte is the field's end.
inline const char* FieldEndBounded(const char* p, const char* stop) {
  constexpr uint64_t kOnes33 = 0x2121212121212121ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (stop - p >= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    const uint64_t ends = (w - kOnes33) & ~w & kHighBits;
    if (ends) return p + (__builtin_ctzll(ends) >> 3);
    p += 8;
  }
  return FieldEnd(p);
}

// First byte equal to c at or after p; the byte must be known to be there.
const char* Rawmemchr(const void* p, int c);

// Fast decimal scan. Returns the end of the number, or null when s does not
// begin with one (then *out is untouched). Leading blanks, nan, inf and hex
// are not numbers. At most 17 significant digits are used, and the result
// may differ from the correctly rounded value by a few units in the last
// place. Zero is always +0 (also "-0"), a scaled exponent below -383 gives
// +0, and magnitudes above 1.7976931348623153e308 fail: never infinite.
const char* ScanadvDouble(const char* s, double* out);

// 10^-k for k = 0..15, each the double nearest to it: ScanadvDouble's
// scaling factors for up to 15 fraction digits.
inline constexpr double kScanNegPow10[16] = {1e-0,  1e-1,  1e-2,  1e-3, 1e-4,  1e-5,
                                             1e-6,  1e-7,  1e-8,  1e-9, 1e-10, 1e-11,
                                             1e-12, 1e-13, 1e-14, 1e-15};

// The digits of [1-3 digits].[3 digits] ending the field, after any '-'
// (neg), as ScanadvDoubleInline reads them; null (nothing written) for any
// other text. Each byte is read only after the bytes before it were digits
// or the point, so nothing past the field's end is read.
inline const char* ScanFixed3(const char* p, bool neg, double* out) {
  auto digit = [](char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)) - 48u; };
  uint32_t mant = digit(p[0]);
  if (mant >= 10) return nullptr;
  const char* q = p + 1;
  for (uint32_t d; q < p + 3 && (d = digit(*q)) < 10; ++q) mant = mant * 10 + d;
  if (*q != '.') return nullptr;
  const uint32_t f1 = digit(q[1]);
  if (f1 >= 10) return nullptr;
  const uint32_t f2 = digit(q[2]);
  if (f2 >= 10) return nullptr;
  const uint32_t f3 = digit(q[3]);
  if (f3 >= 10 || IsFieldByte(q[4])) return nullptr;
  mant = mant * 1000 + f1 * 100 + f2 * 10 + f3;
  if (mant == 0) {
    *out = 0.0;
  } else {
    double m = static_cast<double>(static_cast<int64_t>(mant));
    if (neg) m = -m;
    *out = m * kScanNegPow10[3];
  }
  return q + 4;
}

// The eight digit values in the bytes of d (0 to 9 each, the first digit in
// the lowest byte) as one number. Three multiply steps join neighbouring
// digits, then pairs, then fours, instead of a multiply-add per digit.
inline uint64_t JoinEightDigits(uint64_t d) {
  d = d * 10 + (d >> 8);
  return (((d & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
          (((d >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
         32;
}

// The n (1 to 8) bytes at the low end of w, text loaded from memory with its
// first byte lowest: true with their value in *out when all are digits,
// false (nothing written) otherwise. The bytes above them are ignored.
inline bool ScanDigitsWord(uint64_t w, uint32_t n, uint64_t* out) {
  constexpr uint64_t kZeros = 0x3030303030303030ULL;
  constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ULL;
  // The digits moved to the top, the last one in the highest byte: leading
  // zero bytes then stand for leading zero digits.
  const uint32_t shift = 64 - 8 * n;
  const uint64_t u = w << shift;
  const uint64_t used = ~uint64_t{0} << shift;
  // A byte is a digit when its high nibble is 3 and adding 6 keeps it so;
  // the low (zero) bytes never carry.
  const uint64_t bad = (((u & kHighNibbles) ^ kZeros) |
                        (((u + 0x0606060606060606ULL) & kHighNibbles) ^ kZeros)) &
                       used;
  if (bad) return false;
  *out = JoinEightDigits(u & 0x0F0F0F0F0F0F0F0FULL);
  return true;
}

// Fixed-point fields of one or two integer digits and three decimals
// ("d.ddd", "dd.ddd": how most LD Scores are written), matched and converted
// eight bytes at a time. Each form lists, per byte, what is subtracted and
// the most the difference may be (0 for an exact byte, 9 for a digit, 32
// for a byte up to 32, 222 for a byte above 32, 255 for any byte), and the
// weight of each digit in the value. kFixed3Forms holds, for 1 and 2
// integer digits, the field followed by one tab and a byte above 32 (a
// field that is not the line's last), then the field followed by any byte
// up to 32.
struct Fixed3FormStruct {
  alignas(16) uint8_t minus[16];
  alignas(16) uint8_t most[16];
  alignas(16) int16_t weights[8];
};
extern const Fixed3FormStruct kFixed3Forms[4];

#ifdef __SSE2__
// True when the eight bytes in the low half of v (the rest zero) have the
// form; then *out is ScanadvDouble's value of the field (its digits as one
// integer times 10^-3; zero is +0).
inline bool MatchFixed3Form(__m128i v, const Fixed3FormStruct& form, double* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i diff =
      _mm_sub_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(form.minus)));
  const __m128i over =
      _mm_subs_epu8(diff, _mm_load_si128(reinterpret_cast<const __m128i*>(form.most)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) != 0xFFFF) return false;
  // The digits times their weights, summed in pairs, then the four sums.
  __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi8(diff, zero),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(form.weights)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  *out = _mm_cvtsd_f64(_mm_cvtepi32_pd(sum)) * kScanNegPow10[3];
  return true;
}
#endif

// The fixed-point field at p when one tab and the next field follow it:
// returns the offset of the next field (6 or 7) with the value in *out, or
// 0 (nothing written) for any other text. The eight bytes at p must lie in
// the buffer. Why it is fast: no branch per byte, and the form's length
// comes from a branch, not from the data, so the next field's address is
// known before this one is checked.
inline uint32_t ScanFixed3ThenTab(const char* p, double* out) {
#ifdef __SSE2__
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  if (MatchFixed3Form(v, kFixed3Forms[0], out)) return 6;
  if (MatchFixed3Form(v, kFixed3Forms[1], out)) return 7;
#else
  (void)p;
  (void)out;
#endif
  return 0;
}

// The same for a field followed by any byte up to 32: returns the field's
// length (5 or 6), or 0.
inline uint32_t ScanFixed3ThenEnd(const char* p, double* out) {
#ifdef __SSE2__
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  if (MatchFixed3Form(v, kFixed3Forms[2], out)) return 5;
  if (MatchFixed3Form(v, kFixed3Forms[3], out)) return 6;
#else
  (void)p;
  (void)out;
#endif
  return 0;
}

// ScanadvDouble with its common form scanned inline: [-]digits[.digits],
// 1 to 15 digits in all, ending the field (the next byte is at most 32).
// For such text it performs exactly ScanadvDouble's arithmetic (the digits
// as one integer mantissa, converted and multiplied by 10^-fraction digits;
// zero as +0), so the result is bit for bit ScanadvDouble's; any other text
// goes to ScanadvDouble itself. Why it is fast: one tight loop over the
// digits, no call, no exponent handling, for the numbers table files hold;
// and the form those files are mostly written in (LD Scores, Z scores: one
// to three integer digits and three fraction digits) without a loop at all.
// Every byte it reads lies at or before the end of the field.
inline const char* ScanadvDoubleInline(const char* s, double* out) {
  const char* p = s;
  const bool neg = *p == '-';
  p += neg;
  if (const char* end = ScanFixed3(p, neg, out)) return end;
  const char* start = p;
  uint64_t mant = 0;  // may wrap on a long run; such text is left below
  for (uint32_t d; (d = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - 48u) < 10;
       ++p) {
    mant = mant * 10 + d;
  }
  const size_t int_ct = static_cast<size_t>(p - start);
  size_t frac_ct = 0;
  if (*p == '.') {
    const char* frac_start = ++p;
    for (uint32_t d; (d = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - 48u) < 10;
         ++p) {
      mant = mant * 10 + d;
    }
    frac_ct = static_cast<size_t>(p - frac_start);
  }
  const size_t digit_ct = int_ct + frac_ct;
  if (digit_ct == 0 || digit_ct > 15 || IsFieldByte(*p)) return ScanadvDouble(s, out);
  if (mant == 0) {
    *out = 0.0;
    return p;
  }
  double m = static_cast<double>(static_cast<int64_t>(mant));
  if (neg) m = -m;
  *out = m * kScanNegPow10[frac_ct];
  return p;
}

// Correctly rounded scan of the field starting at s (ended by a byte <= 32);
// bytes of the field after the number are ignored. Returns false for an
// empty field, a leading '+', hex, inf/nan, overflow, and a number whose
// first significant digit stands below 10^-342; smaller magnitudes down to
// that limit underflow to a signed zero.
bool TessarScanDouble(const char* s, double* out);

// True when the token (len bytes), upper-cased, equals one of names (a list
// of upper-case strings ended by nullptr). Tokens over 31 bytes never match.
bool TessarMatchCol(const char* token, uint32_t len, const char* const* names);
bool VelmarMatchCol(const char* token, uint32_t len, const char* const* names);

char TessarUpcase(char c);

// The token upper-cased with '-' and '.' turned into '_'.
std::string TessarCleanHeader(const char* token, uint32_t len);

// 8-significant-digit writers; no terminating zero, return the end written
// (at most 15 bytes). dtoa_g_p8 resembles printf's "%.8g", but near-ties
// (within 5e-7 of one half in the eighth digit) go to the even digit, NaN is
// "nan" and +inf is " inf". dtoa_so8 is its fixed-point branch and requires
// 0.99999999499999 <= x < 99999999.499999.
char* dtoa_g_p8(double x, char* start);
char* dtoa_so8(double x, char* start);

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_FIELDS_H_

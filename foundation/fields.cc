// Field scanning, column matching and number formatting.
#include "foundation/fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace varnel2 {

const char kDigitPair[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

const double kBankerRound6[2] = {0.4999995, 0.5000005};

// Bytes: d digit, '.', t tab, f above 32, e up to 32; the rest any byte.
const Fixed3FormStruct kFixed3Forms[4] = {
    // d.ddd t f
    {{'0', '.', '0', '0', '0', '\t', 33}, {9, 0, 9, 9, 9, 0, 222, 255, 255, 255, 255, 255, 255, 255, 255, 255},
     {1000, 0, 100, 10, 1}},
    // dd.ddd t f
    {{'0', '0', '.', '0', '0', '0', '\t', 33}, {9, 9, 0, 9, 9, 9, 0, 222, 255, 255, 255, 255, 255, 255, 255, 255},
     {10000, 1000, 0, 100, 10, 1}},
    // d.ddd e
    {{'0', '.', '0', '0', '0', 0}, {9, 0, 9, 9, 9, 32, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
     {1000, 0, 100, 10, 1}},
    // dd.ddd e
    {{'0', '0', '.', '0', '0', '0', 0}, {9, 9, 0, 9, 9, 9, 32, 255, 255, 255, 255, 255, 255, 255, 255, 255},
     {10000, 1000, 0, 100, 10, 1}},
};

namespace {

// Each entry is the double nearest to its power of ten.
constexpr double kPow10[16] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr double kPow10x16[16] = {1e0,   1e16,  1e32,  1e48,  1e64,  1e80,
                                  1e96,  1e112, 1e128, 1e144, 1e160, 1e176,
                                  1e192, 1e208, 1e224, 1e240};
constexpr double kNegPow10[16] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,
                                  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
                                  1e-12, 1e-13, 1e-14, 1e-15};
constexpr double kNegPow10x16[8] = {1e-0,  1e-16, 1e-32, 1e-48,
                                    1e-64, 1e-80, 1e-96, 1e-112};

// Digit value of c, or something >= 10 for any other byte.
inline uint32_t DigitOf(char c) {
  return static_cast<uint32_t>(static_cast<unsigned char>(c)) - 48u;
}

}  // namespace

const char* Rawmemchr(const void* p, int c) {
#ifdef __GLIBC__
  // glibc's vectorised search without a length bound.
  return static_cast<const char*>(rawmemchr(p, c));
#else
  const unsigned char* s = static_cast<const unsigned char*>(p);
  const unsigned char u = static_cast<unsigned char>(c);
  while (*s != u) ++s;
  return reinterpret_cast<const char*>(s);
#endif
}

// ---------------------------------------------------------------------------
// ScanadvDouble: at most 17 significant digits go into an integer mantissa,
// which is then scaled by at most three table powers of ten. Every step is a
// plain integer or floating operation, so the scan costs little more than
// reading the bytes; the price is an error of a few units in the last place.

namespace {

constexpr uint64_t kMantissaFull = 9999999999999999ULL;  // 16 nines

// Scales a nonzero signed mantissa by 10^e; false when the result would be
// out of range.
inline bool ScaleByPow10(double m, int64_t e, double* out) {
  if (e >= 0) {
    if (e >= 512) return false;
    double r = m * kPow10[e & 15];
    if (e > 15) r *= kPow10x16[(e >> 4) & 15];
    if (e >= 256) {
      if (std::fabs(r) > 1.7976931348623153e52) return false;
      r *= 1e256;
    }
    *out = r;
    return true;
  }
  const uint64_t ae = static_cast<uint64_t>(-e);
  if (ae > 383) {
    *out = 0.0;
    return true;
  }
  double r = m * kNegPow10[ae & 15];
  if (ae > 15) r *= kNegPow10x16[(ae >> 4) & 7];
  if (ae > 255) {
    r *= 1e-256;
  } else if (ae > 127) {
    r *= 1e-128;
  }
  *out = r;
  return true;
}

}  // namespace

const char* ScanadvDouble(const char* s, double* out) {
  const char* p = s;
  const bool neg = (*p == '-');
  if (neg || *p == '+') ++p;
  uint32_t d = DigitOf(*p);
  if (d >= 10 && (*p != '.' || DigitOf(p[1]) >= 10)) return nullptr;

  uint64_t mant = 0;
  int64_t e = 0;  // wide: skipped digits on a long line cannot overflow it
  for (; d < 10; d = DigitOf(*++p)) {
    if (mant <= kMantissaFull) {
      mant = mant * 10 + d;
    } else {
      ++e;
    }
  }
  if (*p == '.') {
    for (d = DigitOf(*++p); d < 10; d = DigitOf(*++p)) {
      if (mant <= kMantissaFull) {
        mant = mant * 10 + d;
        --e;
      }
    }
  }
  if ((*p | 0x20) == 'e') {
    ++p;
    const bool eneg = (*p == '-');
    if (eneg || *p == '+') ++p;
    d = DigitOf(*p);
    if (d >= 10) return nullptr;
    uint32_t x = 0;
    bool too_long = false;
    for (; d < 10; d = DigitOf(*++p)) {
      if (x <= 214748363) {
        x = x * 10 + d;
      } else {
        too_long = true;
      }
    }
    if (too_long) {
      if (!eneg) return nullptr;
      *out = 0.0;
      return p;
    }
    e += eneg ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  }
  if (mant == 0) {
    *out = 0.0;
    return p;
  }
  double m = static_cast<double>(static_cast<int64_t>(mant));
  if (neg) m = -m;
  if (!ScaleByPow10(m, e, out)) return nullptr;
  return p;
}

// ---------------------------------------------------------------------------
// TessarScanDouble: a syntax pass finds the number's extent, its decimal
// exponent and (for short numbers) its exact integer digits. Short numbers
// with a small exponent are exact in one IEEE operation; the rest go to
// std::from_chars, which rounds correctly.

namespace {

constexpr double kExactPow10[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

struct DecimalSyntax {
  const char* end = nullptr;  // one past the number
  uint64_t digits = 0;        // significant digits as an integer (if <= 19)
  int32_t n_sig = 0;          // significant digits written, zeros included
  int64_t q = 0;              // value = digits * 10^q when n_sig <= 19
  int64_t sci_exp = 0;        // power of ten of the first significant digit
};

// Parses [-]digits[.digits][(e|E)[+-]digits] at p (after any '-').
// False when there is no digit at all.
bool ScanDecimalSyntax(const char* p, DecimalSyntax* ds) {
  const char* int_start = p;
  int64_t first_nonzero = -1;  // index in integer part, or -(k+1) in fraction
  uint32_t d;
  for (d = DigitOf(*p); d < 10; d = DigitOf(*++p)) {
    if (first_nonzero < 0 && d != 0) first_nonzero = p - int_start;
    if (first_nonzero >= 0) {
      if (++ds->n_sig <= 19) {
        ds->digits = ds->digits * 10 + d;
      } else {
        ++ds->q;
      }
    }
  }
  const int64_t n_int = p - int_start;
  int64_t n_frac = 0;
  bool frac_first = false;
  if (*p == '.') {
    const char* frac_start = ++p;
    for (d = DigitOf(*p); d < 10; d = DigitOf(*++p)) {
      if (first_nonzero < 0 && d != 0) {
        first_nonzero = p - frac_start;
        frac_first = true;
      }
      if (first_nonzero < 0) {
        --ds->q;  // a leading zero after the point
      } else if (++ds->n_sig <= 19) {
        ds->digits = ds->digits * 10 + d;
        --ds->q;
      }
    }
    n_frac = p - frac_start;
  }
  if (n_int + n_frac == 0) return false;
  if ((*p | 0x20) == 'e') {
    const char* x = p + 1;
    const bool eneg = (*x == '-');
    if (eneg || *x == '+') ++x;
    d = DigitOf(*x);
    if (d < 10) {
      int64_t ev = 0;
      for (; d < 10; d = DigitOf(*++x)) {
        if (ev < 100000000) ev = ev * 10 + d;  // saturates far out of range
      }
      if (eneg) ev = -ev;
      ds->q += ev;
      ds->sci_exp = ev;
      p = x;
    }
  }
  if (first_nonzero < 0) {
    ds->n_sig = 0;  // the value is zero
  } else if (frac_first) {
    ds->sci_exp -= first_nonzero + 1;
  } else {
    ds->sci_exp += n_int - first_nonzero - 1;
  }
  ds->end = p;
  return true;
}

}  // namespace

bool TessarScanDouble(const char* s, double* out) {
  const bool neg = (*s == '-');
  const char* p = s + neg;
  if (*p == '0' && (p[1] | 0x20) == 'x') return false;
  // Anything else that does not open with a digit or ".digit" (a '+', nan,
  // inf, infinity, an empty field) fails the syntax pass.
  DecimalSyntax ds;
  if (!ScanDecimalSyntax(p, &ds)) return false;
  if (ds.n_sig == 0) {
    *out = neg ? -0.0 : 0.0;
    return true;
  }
  if (ds.sci_exp < -342) return false;
  if (ds.n_sig <= 15 && ds.q >= -22 && ds.q <= 22) {
    // digits < 2^53 and 10^|q| are exact, so one operation rounds correctly.
    double v = static_cast<double>(ds.digits);
    v = (ds.q < 0) ? v / kExactPow10[-ds.q] : v * kExactPow10[ds.q];
    *out = neg ? -v : v;
    return true;
  }
  double v;
  const std::from_chars_result r = std::from_chars(s, ds.end, v);
  if (r.ec == std::errc::result_out_of_range) {
    if (ds.sci_exp >= 0) return false;  // overflow
    v = neg ? -0.0 : 0.0;               // underflow to zero
  } else if (r.ec != std::errc() || !std::isfinite(v)) {
    return false;
  }
  *out = v;
  return true;
}

// ---------------------------------------------------------------------------
// Column matching and header clean-up.

char TessarUpcase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

namespace {

bool MatchColImpl(const char* token, uint32_t len, const char* const* names) {
  if (len > 31) return false;
  char buf[32];
  for (uint32_t i = 0; i < len; ++i) buf[i] = TessarUpcase(token[i]);
  for (; *names; ++names) {
    const char* name = *names;
    uint32_t i = 0;
    while (i < len && name[i] && name[i] == buf[i]) ++i;
    if (i == len && name[len] == '\0') return true;
  }
  return false;
}

}  // namespace

bool TessarMatchCol(const char* token, uint32_t len, const char* const* names) {
  return MatchColImpl(token, len, names);
}

bool VelmarMatchCol(const char* token, uint32_t len, const char* const* names) {
  return MatchColImpl(token, len, names);
}

std::string TessarCleanHeader(const char* token, uint32_t len) {
  std::string out(token, len);
  for (char& c : out) {
    if (c == '-' || c == '.') {
      c = '_';
    } else {
      c = TessarUpcase(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// 8-significant-digit writer. The value is brought to a known decade by
// comparisons against thresholds just below each power of ten (so that the
// rounded result never carries into a ninth digit), scaled to an integer of
// eight digits and written two digits at a time from kDigitPair.

namespace {

// Rounds a nonnegative scaled value below 2^32 to an integer; near-ties go
// to the even neighbour.
inline uint32_t RoundScaled(double m) {
  const uint32_t i = static_cast<uint32_t>(m);
  const double f = m - static_cast<double>(i);
  return i + ((f + kBankerRound6[i & 1]) >= 1.0);
}

inline void WriteDigitPair(uint32_t v, char* p) {
  memcpy(p, &kDigitPair[2 * v], 2);
}

// Writes v (< 10^8) as exactly eight digits.
inline void WriteEightDigits(uint32_t v, char* p) {
  const uint32_t hi = v / 10000;
  const uint32_t lo = v % 10000;
  WriteDigitPair(hi / 100, p);
  WriteDigitPair(hi % 100, p + 2);
  WriteDigitPair(lo / 100, p + 4);
  WriteDigitPair(lo % 100, p + 6);
}

// Writes digits[0, n) without its trailing zeros; returns the new end.
inline char* WriteTrimmed(const char* digits, uint32_t n, char* p) {
  while (n && digits[n - 1] == '0') --n;
  memcpy(p, digits, n);
  return p + n;
}

// Writes x (normalised to [0.99999999499999, 9.9999999499999)) as d.ddddddd
// without trailing zeros, then 'e', the sign and the exponent n.
char* WriteExponentForm(double x, uint32_t n, char sign, char* p) {
  char digits[8];
  WriteEightDigits(RoundScaled(x * 1e7), digits);
  *p++ = digits[0];
  char* frac = p + 1;
  char* frac_end = WriteTrimmed(digits + 1, 7, frac);
  if (frac_end != frac) {
    *p = '.';
    p = frac_end;
  }
  *p++ = 'e';
  *p++ = sign;
  if (n >= 100) {
    *p++ = static_cast<char>('0' + n / 100);
    n %= 100;
  }
  WriteDigitPair(n, p);
  return p + 2;
}

struct ScaleStep {
  double threshold;
  double factor;
  uint32_t power;
};

// x < threshold: x *= factor, exponent -= power.
constexpr ScaleStep kSmallSteps[9] = {
    {9.9999999499999e-256, 1e256, 256}, {9.9999999499999e-128, 1e128, 128},
    {9.9999999499999e-64, 1e64, 64},    {9.9999999499999e-32, 1e32, 32},
    {9.9999999499999e-16, 1e16, 16},    {9.9999999499999e-8, 1e8, 8},
    {0.00099999999499999, 1e4, 4},      {0.099999999499999, 1e2, 2},
    {0.99999999499999, 1e1, 1}};

// x >= threshold: x *= factor, exponent += power.
constexpr ScaleStep kLargeSteps[9] = {
    {9.9999999499999e255, 1e-256, 256}, {9.9999999499999e127, 1e-128, 128},
    {9.9999999499999e63, 1e-64, 64},    {9.9999999499999e31, 1e-32, 32},
    {9.9999999499999e15, 1e-16, 16},    {99999999.499999, 1e-8, 8},
    {9999.9999499999, 1e-4, 4},         {99.999999499999, 1e-2, 2},
    {9.9999999499999, 1e-1, 1}};

// Integer-digit count thresholds of dtoa_so8: x < kSo8Limit[k-1] has k
// integer digits once rounded.
constexpr double kSo8Limit[7] = {9.9999999499999,  99.999999499999,
                                 999.99999499999,  9999.9999499999,
                                 99999.999499999,  999999.99499999,
                                 9999999.9499999};

}  // namespace

char* dtoa_so8(double x, char* start) {
  uint32_t k = 1;
  while (k < 8 && x >= kSo8Limit[k - 1]) ++k;
  char digits[8];
  WriteEightDigits(RoundScaled(x * kPow10[8 - k]), digits);
  memcpy(start, digits, k);
  char* p = start + k;
  char* frac_end = WriteTrimmed(digits + k, 8 - k, p + 1);
  if (frac_end == p + 1) return p;
  *p = '.';
  return frac_end;
}

char* dtoa_g_p8(double x, char* start) {
  char* p = start;
  if (x != x) {
    memcpy(p, "nan", 3);
    return p + 3;
  }
  if (x < 0) {
    *p++ = '-';
    x = -x;
  }
  if (x == INFINITY) {
    if (p == start) *p++ = ' ';
    memcpy(p, "inf", 3);
    return p + 3;
  }
  if (x == 0) {
    *p = '0';
    return p + 1;
  }
  if (x < 9.9999999499999e-5) {
    uint32_t n = 0;
    for (const ScaleStep& st : kSmallSteps) {
      if (x < st.threshold) {
        x *= st.factor;
        n += st.power;
      }
    }
    return WriteExponentForm(x, n, '-', p);
  }
  if (x < 0.99999999499999) {
    *p++ = '0';
    *p++ = '.';
    if (x < 0.0099999999499999) {
      *p++ = '0';
      *p++ = '0';
      x *= 100;
    }
    if (x < 0.099999999499999) {
      *p++ = '0';
      x *= 10;
    }
    char digits[8];
    WriteEightDigits(RoundScaled(x * 1e8), digits);
    return WriteTrimmed(digits, 8, p);
  }
  if (x < 99999999.499999) return dtoa_so8(x, p);
  uint32_t n = 0;
  for (const ScaleStep& st : kLargeSteps) {
    if (x >= st.threshold) {
      x *= st.factor;
      n += st.power;
    }
  }
  return WriteExponentForm(x, n, '+', p);
}

}  // namespace varnel2

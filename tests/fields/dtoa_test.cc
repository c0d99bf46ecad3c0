// The 8-significant-digit writer against printf's "%.8g".
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "foundation/fields.h"

namespace varnel2 {
namespace {

std::string G8(double x) {
  char buf[32];
  memset(buf, '#', sizeof buf);
  char* end = dtoa_g_p8(x, buf);
  EXPECT_LE(end - buf, 15);
  EXPECT_EQ(*end, '#');  // wrote nothing past what it reports
  return std::string(buf, end);
}

std::string Printf8(double x) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.8g", x);
  return buf;
}

TEST(DtoaGP8, Forms) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {1234.5, "1234.5"},
      {123456789, "1.2345679e+08"},
      {0.00001234, "1.234e-05"},
      {1e-300, "1e-300"},
      {100000000, "1e+08"},
      {-2, "-2"},
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {10, "10"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.0012345, "0.0012345"},
      {1e-5, "1e-05"},
      {1.5e-100, "1.5e-100"},
      {1e100, "1e+100"},
      {12345678, "12345678"},
      {1234567.8, "1234567.8"},
      {99999999.4, "99999999"},
      {99999999.6, "1e+08"},
      {9.99999996, "10"},
      {0.999999996, "1"},
      {0.0999999996, "0.1"},
      {9.999999996e-5, "0.0001"},
      {12345678.5, "12345678"},  // exact tie: even
      {12345677.5, "12345678"},  // exact tie: even
      {DBL_MAX, "1.7976931e+308"},
      {-DBL_MAX, "-1.7976931e+308"},
      {DBL_MIN, "2.2250739e-308"},
      {4.9406564584124654e-324, "4.9406565e-324"},
      {-1.2345678e-308, "-1.2345678e-308"},  // the longest form, 15 bytes
      {NAN, "nan"},
      {-NAN, "nan"},
      {INFINITY, " inf"},
      {-INFINITY, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(G8(c.x), c.text);
  }
}

TEST(DtoaSo8, FixedPointBranch) {
  char buf[16];
  EXPECT_EQ(std::string(buf, dtoa_so8(1.0, buf)), "1");
  EXPECT_EQ(std::string(buf, dtoa_so8(3.25, buf)), "3.25");
  EXPECT_EQ(std::string(buf, dtoa_so8(98765.4321, buf)), "98765.432");
  EXPECT_EQ(std::string(buf, dtoa_so8(99999999.0, buf)), "99999999");
  EXPECT_EQ(std::string(buf, dtoa_so8(999.999999, buf)), "1000");
}

std::string HexOf(double x) {
  char buf[64];
  snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// An output of either writer as an integer of eight significant digits and a
// power of ten.
struct Decimal8 {
  bool neg;
  int64_t mant;
  int exp;
};

Decimal8 ParseOutput(const std::string& s) {
  Decimal8 d{false, 0, 0};
  size_t i = 0;
  if (s[i] == '-') {
    d.neg = true;
    ++i;
  }
  bool after_point = false;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] == '.') {
      after_point = true;
      continue;
    }
    d.mant = d.mant * 10 + (s[i] - '0');
    if (after_point) --d.exp;
  }
  if (i < s.size()) d.exp += atoi(s.c_str() + i + 1);
  while (d.mant < 10000000) {
    d.mant *= 10;
    --d.exp;
  }
  return d;
}

// The exact binary value of |x| in decimal: its first eight significant
// digits and the fraction f in [0, 1) that they truncate, in units of the
// eighth digit.
void ExactSplit(double x, int64_t* first8, double* f) {
  char buf[80];
  snprintf(buf, sizeof buf, "%.40e", std::fabs(x));  // exact in glibc
  std::string digits;
  for (const char* p = buf; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  *first8 = atoll(digits.substr(0, 8).c_str());
  *f = strtod(("0." + digits.substr(8, 20)).c_str(), nullptr);
}

// The writer rounds from a scaled value m = |x| * 10^s computed with a few
// multiplications by powers of ten, each rounded. Near a tie it then adds
// 0.4999995 (even integer part) or 0.5000005 (odd) before truncating, so
// ties within 5e-7 of one half go to the even neighbour; at the top of a
// decade (eight nines) its thresholds send everything from 0.499999 upward to
// the next power of ten. The scaling error of m moves that window a little:
// over 12 million near-ties (two seeds of the set below) the worst distance
// outside it was 4e-8 units of the eighth digit, under 3 units in the last
// place of m near 10^8; the slack allowed is 1e-7.
constexpr double kTieHalfWidth = 5e-7;
constexpr double kDecadeTopLow = 0.499999;
constexpr double kScalingSlack = 1e-7;

struct Mismatches {
  int count = 0;
  double worst_excess = 0;  // beyond the nominal window, in eighth-digit units
};

// Checks that the writer's output either equals printf's or differs from it
// only as the near-tie rule allows.
void CheckAgainstPrintf(double x, Mismatches* mm) {
  const std::string ours = G8(x);
  const std::string ref = Printf8(x);
  if (ours == ref) return;
  ++mm->count;
  int64_t first8;
  double f;
  ExactSplit(x, &first8, &f);
  const double low = (first8 == 99999999) ? kDecadeTopLow : 0.5 - kTieHalfWidth;
  const double high = 0.5 + kTieHalfWidth;
  const double excess = std::max(low - f, f - high);
  mm->worst_excess = std::max(mm->worst_excess, excess);
  ASSERT_LE(excess, kScalingSlack)
      << "x=" << HexOf(x) << " ours=" << ours << " printf=" << ref << " f=" << f;
  const Decimal8 a = ParseOutput(ours);
  const Decimal8 b = ParseOutput(ref);
  ASSERT_EQ(a.neg, b.neg) << ours << " " << ref;
  int64_t ma = a.mant, mb = b.mant;
  if (a.exp == b.exp + 1) ma *= 10;
  if (b.exp == a.exp + 1) mb *= 10;
  ASSERT_LE(std::abs(a.exp - b.exp), 1) << ours << " " << ref;
  ASSERT_EQ(std::llabs(ma - mb), 1) << ours << " " << ref;
  ASSERT_EQ(ma % 2, 0) << "not the even neighbour: " << ours << " " << ref;
}

// Doubles drawn uniformly over their bit patterns: every exponent from
// subnormals to DBL_MAX equally often.
TEST(DtoaGP8, MatchesPrintfOverWholeRange) {
  std::mt19937_64 rng(99);
  Mismatches mm;
  for (int t = 0; t < 2000000; ++t) {
    const uint64_t bits = rng();
    double x;
    memcpy(&x, &bits, 8);
    if (!std::isfinite(x)) continue;
    CheckAgainstPrintf(x, &mm);
    if (HasFatalFailure()) return;
  }
  RecordProperty("mismatches", mm.count);
}

// Doubles nearest to decimals whose ninth and later significant digits sit
// close to one half (and so close to the near-tie rule), over the whole
// exponent range, with extra weight at the top of a decade and at the
// thresholds between fixed and exponent forms.
TEST(DtoaGP8, NearTiesDifferOnlyByTheEvenRule) {
  std::mt19937_64 rng(5);
  const char* kTails[] = {"5", "49999", "50000", "499999", "500000",
                          "4999995", "5000005", "49999949", "50000051",
                          "4999990", "49999899"};
  Mismatches mm;
  for (int t = 0; t < 600000; ++t) {
    uint32_t v = 10000000 + static_cast<uint32_t>(rng() % 90000000);
    if (rng() % 8 == 0) v = 99999999;
    std::string text = std::to_string(v) + kTails[rng() % 11];
    for (int i = static_cast<int>(rng() % 6); i > 0; --i) {
      text += static_cast<char>('0' + rng() % 10);
    }
    int exp10 = static_cast<int>(rng() % 630) - 322;
    if (rng() % 8 == 0) exp10 = static_cast<int>(rng() % 14) - 6;
    const int at = static_cast<int>(text.size()) - 1;
    const double x =
        strtod((text + "e" + std::to_string(exp10 - at)).c_str(), nullptr);
    if (x == 0 || !std::isfinite(x)) continue;
    CheckAgainstPrintf((rng() & 1) ? -x : x, &mm);
    if (HasFatalFailure()) return;
  }
  // The set is built to reach the rule: it must actually decide some cases.
  EXPECT_GT(mm.count, 1000);
  RecordProperty("mismatches", mm.count);
  RecordProperty("worst_excess_e9", static_cast<int>(mm.worst_excess * 1e9));
}

}  // namespace
}  // namespace varnel2

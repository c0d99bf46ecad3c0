// Decimal scanners: the fast scanner against its own scaling rule and against
// correctly rounded strtod; the munge scanner against strtod.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/fields.h"

namespace varnel2 {
namespace {

// Distance in units in the last place between two finite doubles.
uint64_t UlpDistance(double a, double b) {
  int64_t ia, ib;
  memcpy(&ia, &a, 8);
  memcpy(&ib, &b, 8);
  if (ia < 0) ia = INT64_MIN - ia;
  if (ib < 0) ib = INT64_MIN - ib;
  return ia > ib ? static_cast<uint64_t>(ia) - static_cast<uint64_t>(ib)
                 : static_cast<uint64_t>(ib) - static_cast<uint64_t>(ia);
}

struct ScanCase {
  const char* text;
  bool ok;
  double value;  // bit-exact expectation when ok
  int used;      // bytes consumed when ok
};

TEST(ScanadvDouble, Forms) {
  const ScanCase cases[] = {
      {"1.5e3", true, 1500.0, 5},
      {"1.5e3\t7", true, 1500.0, 5},
      {"+7", true, 7.0, 2},
      {"-7", true, -7.0, 2},
      {".5", true, 0.5, 2},
      {"-.5", true, -0.5, 3},
      {"5.", true, 5.0, 2},
      {"5.x", true, 5.0, 2},
      {"123abc", true, 123.0, 3},
      {"1E2", true, 100.0, 3},
      {"1e+2", true, 100.0, 4},
      {"1e-400", true, 0.0, 6},
      {"1e-99999999999", true, 0.0, 14},   // over-long negative exponent
      {"1e0000000000002", true, 100.0, 15},  // leading zeros do not count
      {"0e999", true, 0.0, 5},
      {"000123", true, 123.0, 6},
      {"1e", false, 0, 0},
      {"1e+", false, 0, 0},
      {"1e-x", false, 0, 0},
      {"1ex", false, 0, 0},
      {"nan", false, 0, 0},
      {"inf", false, 0, 0},
      {"-inf", false, 0, 0},
      {"0x10", true, 0.0, 1},  // hex is not read: the 0 alone is the number
      {" 1", false, 0, 0},
      {"\t1", false, 0, 0},
      {".", false, 0, 0},
      {"-.", false, 0, 0},
      {"+", false, 0, 0},
      {"-", false, 0, 0},
      {"", false, 0, 0},
      {"e5", false, 0, 0},
      {"1e400", false, 0, 0},
      {"1e512", false, 0, 0},
      {"1e99999999999", false, 0, 0},  // over-long positive exponent
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -12345.0;
    const char* end = ScanadvDouble(c.text, &v);
    if (!c.ok) {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(v, -12345.0);  // untouched on failure
      continue;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - c.text, c.used);
    EXPECT_EQ(v, c.value);
  }
}

TEST(ScanadvDouble, ZeroIsAlwaysPositive) {
  for (const char* t : {"-0", "-0.000", "-0e5", "-1e-400", "-.0"}) {
    SCOPED_TRACE(t);
    double v = 1.0;
    ASSERT_NE(ScanadvDouble(t, &v), nullptr);
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(std::signbit(v));
  }
}

// The scanner's result is defined by its scaling rule, not by correct
// rounding: mantissa (17 significant digits at most) times the tabulated
// nearest doubles, in a fixed order. These cases pin that rule bit for bit,
// including values where it differs from strtod.
TEST(ScanadvDouble, FollowsScalingRuleBitForBit) {
  struct Rule {
    const char* text;
    double expect;
  };
  const Rule cases[] = {
      {"0.3", 3.0 * 0.1},  // 0.30000000000000004, not 0.3
      {"1e300", 1.0 * 1e12 * 1e32 * 1e256},
      {"12345e-200", 12345.0 * 1e-8 * 1e-64 * 1e-128},
      {"7e-300", 7.0 * 1e-12 * 1e-32 * 1e-256},
      {"-2.5e-17", -25.0 * 1e-2 * 1e-16},
      {"123456789e20", 123456789.0 * 1e4 * 1e16},
      // 20 significant digits: the first 17 form the mantissa and the
      // other three only raise the exponent.
      {"12345678901234567890", 12345678901234567.0 * 1e3},
      {"1234567890.1234567890", 12345678901234567.0 * 1e-7},
      {"0.000012345678901234567890", 12345678901234567.0 * 1e-5 * 1e-16},
  };
  for (const Rule& c : cases) {
    SCOPED_TRACE(c.text);
    double v;
    ASSERT_EQ(ScanadvDouble(c.text, &v), c.text + strlen(c.text));
    EXPECT_EQ(v, c.expect);
  }
  double v;
  EXPECT_NE(ScanadvDouble("0.3", &v), nullptr);
  EXPECT_NE(v, strtod("0.3", nullptr));
}

// The inline scanner is ScanadvDouble bit for bit, with the same end, on
// its own form (random short decimals) and on every form it hands over.
TEST(ScanadvDoubleInline, SameAsScanadvDouble) {
  std::mt19937_64 rng(5);
  std::vector<std::string> texts = {
      "0",     "-0",     "0.000",  "1",        "-1.5",     "5.",       ".5",
      "-.25",  ".",      "-",      "+3",       "1e5",      "1.5E-3",   "2x",
      "12ab",  "nan",    "",       " 1",       "1 2",      "1\t",      "1\n",
      "999999999999999", "9999999999999999", "123456789012345678901234",
      "0.000000000000001", "1.0000000000000001", "-123.456789012345",
      // Around the three-fraction-digit form.
      "1.000", "-0.000", "0.001", "123.456", "-999.999", "1234.567", "12.3456",
      "1.23", "1.234x", "1.2a4", ".123", "1..234", "12.345.6", "1.234\r", "-.123",
      "9.999e1", "000.000", "01.230"};
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    if (rng() & 1) t += '-';
    const int int_ct = static_cast<int>(rng() % 9);
    const int frac_ct = static_cast<int>(rng() % 12);
    for (int k = 0; k < int_ct; ++k) t += static_cast<char>('0' + rng() % 10);
    if (frac_ct || (rng() & 1)) t += '.';
    for (int k = 0; k < frac_ct; ++k) t += static_cast<char>('0' + rng() % 10);
    t += "\t\n"[rng() % 2];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    double a = -7, b = -7;
    const char* ea = ScanadvDoubleInline(t.c_str(), &a);
    const char* eb = ScanadvDouble(t.c_str(), &b);
    ASSERT_EQ(ea, eb);
    uint64_t ba, bb;
    memcpy(&ba, &a, 8);
    memcpy(&bb, &b, 8);
    ASSERT_EQ(ba, bb);
  }
}

// The fixed-point forms against ScanadvDouble: whatever eight bytes follow
// the start, a form taken gives ScanadvDouble's value bit for bit and ends
// where it does, with the byte after the field as the form says (one tab and
// a byte above 32, or any byte up to 32); and every field of one or two
// integer digits and three decimals followed so is taken.
TEST(ScanFixed3, SameAsScanadvDoubleAndTakesItsForms) {
  std::mt19937_64 rng(13);
  const std::string kAlphabet = "0123456789.-+e\t \n\r,x";
  std::vector<std::string> texts = {
      "0.000\t1", "9.999\t9", "00.000\tx", "99.999\t-", "1.234\t\t", "1.234\t\n",
      "1.234 5",  "1.234\n",  "12.345\r\n", "123.456\t1", "-1.234\t1", ".123\t1",
      "1.23\t1",  "1.2345\t1", "1,234\t1", "1.234x\t1", "12.3456\n", "1.234\t",
      "1.234",    "",         "\t1.234\t1", "1e3\t1", "1.234\x80", "1.234\t\x80"};
  for (int i = 0; i < 300000; ++i) {
    std::string t;
    if (rng() % 4) {
      // Near the forms: one to three digits, a point, up to four digits.
      const int int_ct = 1 + static_cast<int>(rng() % 3);
      const int frac_ct = static_cast<int>(rng() % 5);
      for (int k = 0; k < int_ct; ++k) t += static_cast<char>('0' + rng() % 10);
      t += '.';
      for (int k = 0; k < frac_ct; ++k) t += static_cast<char>('0' + rng() % 10);
    }
    while (t.size() < 9) {
      t += rng() % 3 ? kAlphabet[rng() % kAlphabet.size()] : static_cast<char>(rng());
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    std::string buf = t + std::string(8, '\0');  // eight readable bytes
    const char* s = buf.c_str();
    double want = -7;
    const char* want_end = ScanadvDouble(s, &want);
    const bool fixed3 = want_end && want_end - s >= 5 && want_end - s <= 6 && *s != '-' &&
                        want_end[-4] == '.' &&
                        strspn(s, "0123456789.") == static_cast<size_t>(want_end - s);
    const bool then_tab = fixed3 && *want_end == '\t' && IsFieldByte(want_end[1]);
    const bool then_end = fixed3 && !IsFieldByte(*want_end);
    double got = -7;
    const uint32_t next = ScanFixed3ThenTab(s, &got);
#ifdef __SSE2__
    ASSERT_EQ(next != 0, then_tab);
#endif
    if (next) {
      ASSERT_EQ(s + next, want_end + 1);
      ASSERT_EQ(memcmp(&got, &want, sizeof got), 0);
    }
    got = -7;
    const uint32_t len = ScanFixed3ThenEnd(s, &got);
#ifdef __SSE2__
    ASSERT_EQ(len != 0, then_end);
#endif
    if (len) {
      ASSERT_EQ(s + len, want_end);
      ASSERT_EQ(memcmp(&got, &want, sizeof got), 0);
    }
  }
}

// A field of one to eight bytes is read as an integer exactly when every
// byte is a digit, whatever bytes lie above it in the word.
TEST(ScanDigitsWord, SameAsDigitLoop) {
  std::mt19937_64 rng(17);
  for (int i = 0; i < 300000; ++i) {
    const uint32_t n = 1 + static_cast<uint32_t>(rng() % 8);
    char text[8];
    for (char& c : text) {
      c = rng() % 4 ? static_cast<char>('0' + rng() % 10) : static_cast<char>(rng());
    }
    uint64_t want = 0;
    bool digits = true;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(text[k])) - '0';
      digits = digits && d < 10;
      want = want * 10 + d;
    }
    uint64_t w;
    memcpy(&w, text, 8);
    uint64_t got = 12345;
    ASSERT_EQ(ScanDigitsWord(w, n, &got), digits) << std::string(text, n);
    ASSERT_EQ(got, digits ? want : 12345) << std::string(text, n);
  }
}

TEST(ScanadvDouble, TopOfRangeFailsInsteadOfOverflowing) {
  double v;
  // Largest magnitudes it accepts stay finite.
  ASSERT_NE(ScanadvDouble("1.7976931348623153e308", &v), nullptr);
  EXPECT_TRUE(std::isfinite(v));
  ASSERT_NE(ScanadvDouble("-1.7976931348623153e308", &v), nullptr);
  EXPECT_TRUE(std::isfinite(v));
  // DBL_MAX written out lies just past its limit, so it fails; so does
  // anything larger.
  EXPECT_EQ(ScanadvDouble("1.7976931348623157e308", &v), nullptr);
  EXPECT_EQ(ScanadvDouble("2e308", &v), nullptr);
  EXPECT_EQ(ScanadvDouble("99999999999999999999e300", &v), nullptr);
}

// Random decimal text in most shapes the readers meet: signs, leading zeros,
// a point anywhere or none, up to 25 digits, an exponent or none.
std::string RandomDecimal(std::mt19937_64& rng, bool allow_plus) {
  std::string s;
  const uint32_t sign = rng() % 4;
  if (sign == 1) s += '-';
  if (sign == 2 && allow_plus) s += '+';
  const int n_digits = 1 + static_cast<int>(rng() % ((rng() & 1) ? 25 : 9));
  std::string digits;
  digits += static_cast<char>('1' + rng() % 9);
  for (int i = 1; i < n_digits; ++i) digits += static_cast<char>('0' + rng() % 10);
  const int lead_zeros = (rng() % 4 == 0) ? static_cast<int>(rng() % 6) : 0;
  digits = std::string(lead_zeros, '0') + digits;
  const int point = static_cast<int>(rng() % (digits.size() + 2)) - 1;
  if (point < 0) {
    s += digits;
  } else if (point == 0) {
    s += '.' + digits;
  } else {
    s += digits.substr(0, point) + '.' + digits.substr(point);
  }
  if (rng() % 4 != 0) {
    // Aim the decimal exponent of the value over the whole double range.
    const int target = static_cast<int>(rng() % 680) - 345;
    const int int_digits = (point < 0 ? static_cast<int>(digits.size()) : point) - lead_zeros;
    s += (rng() & 1) ? 'e' : 'E';
    s += std::to_string(target - int_digits + 1);
  }
  return s;
}

// Bound on the scanner's error against the correctly rounded value, measured
// over 120 million strings from RandomDecimal (several seeds): at most 4 units
// in the last place for normal results and 2 for subnormal ones, where the
// last multiplication rounds once at a coarse spacing. (Summing the worst
// case of each step: the 17-digit cut under 1 unit, the integer conversion
// 1/2, up to three table powers 1/2 each and three multiplications 1/2 each,
// so a little over 4.) The scanner fails only where the correctly rounded
// value is at or above 1.7976931348623153e308, and never returns an infinity.
constexpr uint64_t kScanadvMaxUlpNormal = 4;
constexpr uint64_t kScanadvMaxUlpSubnormal = 2;

TEST(ScanadvDouble, RandomTextWithinLastBitBound) {
  std::mt19937_64 rng(20240611);
  uint64_t worst_normal = 0, worst_subnormal = 0, n_exact = 0;
  const int kTrials = 1000000;
  for (int t = 0; t < kTrials; ++t) {
    const std::string s = RandomDecimal(rng, true);
    const double truth = strtod(s.c_str(), nullptr);
    double v;
    const char* end = ScanadvDouble(s.c_str(), &v);
    if (!end) {
      ASSERT_GE(std::fabs(truth), 1.7976931348623153e308) << s;
      continue;
    }
    ASSERT_EQ(end, s.c_str() + s.size()) << s;
    ASSERT_TRUE(std::isfinite(v)) << s;
    const uint64_t ulps = UlpDistance(v, truth);
    n_exact += (ulps == 0);
    if (std::fabs(truth) < 2.2250738585072014e-308) {
      worst_subnormal = std::max(worst_subnormal, ulps);
      ASSERT_LE(ulps, kScanadvMaxUlpSubnormal) << s << " " << v << " " << truth;
    } else {
      worst_normal = std::max(worst_normal, ulps);
      ASSERT_LE(ulps, kScanadvMaxUlpNormal) << s << " " << v << " " << truth;
    }
  }
  // Most values are still exact.
  EXPECT_GT(n_exact, kTrials / 2);
  RecordProperty("worst_ulp_normal", static_cast<int>(worst_normal));
  RecordProperty("worst_ulp_subnormal", static_cast<int>(worst_subnormal));
}

TEST(TessarScanDouble, FieldForms) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"1.5", true, 1.5},
      {"1.5\t2", true, 1.5},
      {"1.5\r\n", true, 1.5},
      {"2.5abc", true, 2.5},
      {"1.5x", true, 1.5},
      {"-1.5", true, -1.5},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"1e", true, 1.0},
      {"1e+", true, 1.0},
      {"1e-", true, 1.0},
      {"1E3", true, 1000.0},
      {"0.3", true, 0.3},
      {"1e-300", true, 1e-300},
      {"4.9406564584124654e-324", true, 4.9406564584124654e-324},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"00x10", true, 0.0},
      {"+1.5", false, 0},
      {"0x10", false, 0},
      {"0X10", false, 0},
      {"-0x1p3", false, 0},
      {"inf", false, 0},
      {"-inf", false, 0},
      {"Infinity", false, 0},
      {"NaN", false, 0},
      {"nan(0x1)", false, 0},
      {"1e309", false, 0},
      {"-1e309", false, 0},
      {"1e-400", false, 0},
      {"-1e-400", false, 0},
      {"1000e-346", false, 0},  // 1e-343 however it is written
      {"", false, 0},
      {"\t1.5", false, 0},
      {" ", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"e5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -12345.0;
    const bool ok = TessarScanDouble(c.text, &v);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -12345.0);
  }
}

// The exponent limit is on the power of ten of the first significant digit,
// however the number is written; above it, underflow gives a signed zero.
TEST(TessarScanDouble, ExponentLimitAndUnderflow) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"1e-342", true},          {"9.99e-342", true},
      {"0.1e-341", true},        {"1000e-345", true},
      {"1000e-346", false},
      {"0.01e-341", false},      {"1e-343", false},
      {"0.0e-999", true},        {"0e-400", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -1;
    EXPECT_EQ(TessarScanDouble(c.text, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, 0.0);
    }
  }
  double v;
  ASSERT_TRUE(TessarScanDouble("-1e-330", &v));
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(std::signbit(v));
  ASSERT_TRUE(TessarScanDouble("-0", &v));
  EXPECT_TRUE(std::signbit(v));
}

TEST(TessarScanDouble, AgreesWithStrtodOnRandomFields) {
  std::mt19937_64 rng(7);
  const char* kEnds[] = {"", "\t9", " x", "\n", "abc"};
  for (int t = 0; t < 1000000; ++t) {
    const std::string num = RandomDecimal(rng, false);
    const std::string field = num + kEnds[t % 5];
    const double truth = strtod(num.c_str(), nullptr);
    double v = -1;
    const bool ok = TessarScanDouble(field.c_str(), &v);
    if (!std::isfinite(truth)) {
      ASSERT_FALSE(ok) << field;
      continue;
    }
    if (truth == 0 && num.find_first_of("123456789") != std::string::npos) {
      continue;  // underflow: accepted or not by the exponent limit (above)
    }
    ASSERT_TRUE(ok) << field;
    ASSERT_EQ(UlpDistance(v, truth), 0u) << field;
    ASSERT_EQ(std::signbit(v), std::signbit(truth)) << field;
  }
}

// The word-at-a-time field walk ends where the byte walk does, for every
// start and bound, with bytes of every value around the field.
TEST(FieldEndBounded, SameAsFieldEnd) {
  std::mt19937_64 rng(9);
  for (int round = 0; round < 2000; ++round) {
    std::string line(1 + rng() % 40, 'x');
    for (char& c : line) {
      const uint32_t r = rng() % 8;
      c = r == 0 ? static_cast<char>(rng() % 33)                  // 0..32
          : r == 1 ? static_cast<char>(128 + rng() % 128)         // high bytes
                   : static_cast<char>(33 + rng() % 95);
    }
    line += '\n';
    for (size_t start = 0; start < line.size(); ++start) {
      const char* p = line.c_str() + start;
      ASSERT_EQ(FieldEndBounded(p, line.c_str() + line.size()), FieldEnd(p));
    }
  }
}

TEST(Rawmemchr, FindsFirstMatch) {
  const char line[] = "ab\tcd\tef\n";
  EXPECT_EQ(Rawmemchr(line, '\t'), line + 2);
  EXPECT_EQ(Rawmemchr(line + 3, '\t'), line + 5);
  EXPECT_EQ(Rawmemchr(line, '\n'), line + 8);
  EXPECT_EQ(Rawmemchr(line, 'a'), line);
  // A long run before the byte, past any vector width.
  std::string big(1000, 'x');
  big += '\n';
  EXPECT_EQ(Rawmemchr(big.data() + 1, '\n'), big.data() + 1000);
  const char high[] = "\x01\xff";
  EXPECT_EQ(Rawmemchr(high, 0xff), high + 1);
}

}  // namespace
}  // namespace varnel2

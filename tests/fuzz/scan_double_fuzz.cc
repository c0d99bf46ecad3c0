// Fuzz target: both decimal scanners against the C library's strtod.
//
// TessarScanDouble must return exactly strtod's correctly rounded value for
// every decimal number it accepts (trailing bytes of the field ignored), and
// may refuse only what it is meant to: a leading '+', hexadecimal, inf and
// nan, overflow, and numbers too small to tell from zero.
//
// ScanadvDouble must end where the decimal number ends (a sign, digits with
// an optional point, an optional exponent; an 'e' without digits fails the
// whole scan), stay within a few units in the last place of strtod, never
// give an infinity, and may refuse a well-formed number only when it is out
// of range (above about 1e300, or an exponent field too long to hold).
// ScanadvDoubleInline must return exactly ScanadvDouble's end and value.
// The fixed-point forms (ScanFixed3ThenTab, ScanFixed3ThenEnd), when they
// take a field, must give ScanadvDouble's value bit for bit and end where it
// does, with the byte after the field as the form says; ScanDigitsWord must
// read a run of up to eight bytes exactly when all are digits.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/fields.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of s as ScanadvDouble reads it,
// 0 when there is none. *exp_digits receives the length of the exponent's
// digit run.
size_t DecimalLength(const char* s, size_t* exp_digits) {
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  size_t digits = 0;
  while (IsDigit(s[i])) ++i, ++digits;
  if (s[i] == '.') {
    ++i;
    while (IsDigit(s[i])) ++i, ++digits;
  }
  if (!digits) return 0;
  *exp_digits = 0;
  if (s[i] == 'e' || s[i] == 'E') {
    ++i;
    if (s[i] == '+' || s[i] == '-') ++i;
    while (IsDigit(s[i])) ++i, ++*exp_digits;
    if (!*exp_digits) return 0;
  }
  return i;
}

bool Close(double got, double want) {
  if (got == want) return true;
  const double mag = std::fabs(want);
  if (mag < 1e-290) return std::fabs(got) < 1e-290;
  return std::fabs(got - want) <= 8 * mag * 2.220446049250313e-16;
}

void CheckScanadv(const std::string& s) {
  double got = 12345.0;
  const char* end = varnel2::ScanadvDouble(s.c_str(), &got);
  size_t exp_digits = 0;
  const size_t len = DecimalLength(s.c_str(), &exp_digits);
  if (!len) {
    if (end) abort();
    return;
  }
  const std::string num = s.substr(0, len);
  errno = 0;
  const double want = strtod(num.c_str(), nullptr);
  const bool underflow = errno == ERANGE && std::fabs(want) < 1e-300;
  if (!end) {
    if (std::fabs(want) > 1e300 || exp_digits >= 9) return;
    abort();
  }
  if (static_cast<size_t>(end - s.c_str()) != len) abort();
  if (std::isinf(got) || std::isnan(got)) abort();
  // A zero written as zero is +0; only an underflow may keep the sign.
  if (got == 0 && std::signbit(got) && !underflow) abort();
  if (!Close(got, want)) abort();
}

void CheckTessarScan(const std::string& s) {
  size_t field_len = 0;
  while (field_len < s.size() &&
         static_cast<unsigned char>(s[field_len]) > 32) {
    ++field_len;
  }
  const std::string field = s.substr(0, field_len);
  double got = 12345.0;
  const bool ok = varnel2::TessarScanDouble(s.c_str(), &got);
  const char* f = field.c_str();
  const char* body = f + (*f == '-');
  const bool plus = *f == '+';
  const bool hex = body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  const bool word = !IsDigit(*body) && *body != '.';
  char* end = nullptr;
  errno = 0;
  const double want = strtod(f, &end);
  const bool parsed = end != f;
  if (plus || hex || word || !parsed) {
    if (ok) abort();
    return;
  }
  const bool overflow = std::isinf(want);
  const bool underflow = errno == ERANGE && want == 0;
  if (!ok) {
    if (overflow || underflow || std::fabs(want) < 1e-300) return;
    abort();
  }
  if (overflow) abort();
  if (std::memcmp(&got, &want, sizeof(got)) != 0) abort();
}

void CheckInline(const std::string& s) {
  double want = 12345.0;
  double got = 12345.0;
  const char* want_end = varnel2::ScanadvDouble(s.c_str(), &want);
  const char* got_end = varnel2::ScanadvDoubleInline(s.c_str(), &got);
  if (got_end != want_end || std::memcmp(&got, &want, sizeof(got)) != 0) abort();
}

void CheckFixed3(const std::string& s) {
  const std::string buf = s + std::string(8, '\0');  // eight readable bytes
  const char* p = buf.c_str();
  double want = 12345.0;
  const char* want_end = varnel2::ScanadvDouble(p, &want);
  double got = 12345.0;
  if (const uint32_t next = varnel2::ScanFixed3ThenTab(p, &got)) {
    if (!want_end || p + next != want_end + 1 || *want_end != '\t' ||
        !varnel2::IsFieldByte(p[next]) || std::memcmp(&got, &want, sizeof(got)) != 0) {
      abort();
    }
  }
  got = 12345.0;
  if (const uint32_t len = varnel2::ScanFixed3ThenEnd(p, &got)) {
    if (!want_end || p + len != want_end || varnel2::IsFieldByte(*want_end) ||
        std::memcmp(&got, &want, sizeof(got)) != 0) {
      abort();
    }
  }
  for (uint32_t n = 1; n <= 8; ++n) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t want_int = 0;
    bool digits = true;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(p[k])) - '0';
      digits = digits && d < 10;
      want_int = want_int * 10 + d;
    }
    uint64_t got_int = 7;
    if (varnel2::ScanDigitsWord(w, n, &got_int) != digits) abort();
    if (got_int != (digits ? want_int : 7)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scanners read until a byte that ends the number, so the text gets a
  // terminating zero (which also ends any field).
  const std::string s(reinterpret_cast<const char*>(data), size);
  CheckScanadv(s);
  CheckTessarScan(s);
  CheckInline(s);
  CheckFixed3(s);
  return 0;
}

// Fuzz target: dtoa_g_p8 against printf's "%.8g" and strtod.
//
// For every double (the input's first 8 bytes) the writer must stay within
// its 15 bytes and write what "%.8g" writes, except: NaN is "nan", +inf is
// " inf", -0 is "0", and where the value lies within a hair of a tie in the
// eighth digit the writer may round the other way (it sends near-ties to
// the even digit). Then both texts must read back within one unit of the
// eighth digit of each other, and the value's exact decimal expansion must
// show the near-tie.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/fields.h"

namespace {

// True when the exact decimal expansion of |x| has, after its eighth
// significant digit, a tail within 1e-6 of one half (of that digit).
bool NearTie(double x) {
  char exact[64];
  snprintf(exact, sizeof(exact), "%.24e", std::fabs(x));
  // d.ddddddd|dddd...: digits 9 onwards start after "d." plus 7 digits.
  const double tail = strtod(("0." + std::string(exact + 9, 16)).c_str(), nullptr);
  return std::fabs(tail - 0.5) < 1e-6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(double)) return 0;
  double x;
  memcpy(&x, data, sizeof(x));
  char buf[32];
  memset(buf, 'Z', sizeof(buf));
  char* end = varnel2::dtoa_g_p8(x, buf);
  const size_t len = static_cast<size_t>(end - buf);
  if (len == 0 || len > 15) abort();
  for (size_t i = len; i < sizeof(buf); ++i) {
    if (buf[i] != 'Z') abort();  // wrote past what it reported
  }
  const std::string got(buf, len);
  std::string want;
  if (std::isnan(x)) {
    want = "nan";
  } else if (std::isinf(x)) {
    want = x > 0 ? " inf" : "-inf";
  } else if (x == 0) {
    want = "0";
  } else {
    char ref[40];
    snprintf(ref, sizeof(ref), "%.8g", x);
    want = ref;
  }
  if (got == want) return 0;
  if (std::isnan(x) || std::isinf(x) || x == 0 || !NearTie(x)) abort();
  const double a = strtod(got.c_str(), nullptr);
  const double b = strtod(want.c_str(), nullptr);
  // One unit of the eighth digit of x.
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 7);
  if (std::fabs(a - b) > 1.5 * unit) abort();
  return 0;
}

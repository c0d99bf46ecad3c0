// Two-sided normal p-values as text; see two_sided_p.h.
#include "velmar/two_sided_p.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/fields.h"

namespace varnel2 {

namespace {

constexpr double kLn10 = 2.302585092994045684;
constexpr double kLnSqrtPi = 0.5723649429247000870717;  // ln(sqrt(pi))

// ln erfc(x) for x >= kVelmarDirectPMaxZ / sqrt(2) (about 25.5), from
// erfc(x) = exp(-x^2) / (x sqrt(pi)) * (1 - 1/(2x^2) + 3/(2x^2)^2 - ...).
// The k-th term is (2k-1)!! / (2x^2)^k; at x = 25.5 the ninth is below
// 1e-20, so eight terms leave the sum exact to the last bit.
double LnErfcLarge(double x) {
  const double r = 1.0 / (2.0 * x * x);
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 8; ++k) {
    term *= -(2.0 * k - 1.0) * r;
    sum += term;
  }
  return -x * x - std::log(x) - kLnSqrtPi + std::log(sum);
}

}  // namespace

double VelmarTwoSidedLog10P(double z) {
  const double a = std::fabs(z);
  if (!(a <= kVelmarDirectPMaxZ)) {
    if (std::isnan(a)) return a;
    return LnErfcLarge(a * M_SQRT1_2) / kLn10;
  }
  return std::log10(std::erfc(a * M_SQRT1_2));
}

char* VelmarWriteTwoSidedP(double z, char* out) {
  const double a = std::fabs(z);
  if (std::isnan(a) || a <= kVelmarDirectPMaxZ) {
    return dtoa_g_p8(std::erfc(a * M_SQRT1_2), out);
  }
  if (std::isinf(a)) {
    *out = '0';
    return out + 1;
  }
  // p = m * 10^e with 1 <= m < 10, m rounded to 8 significant digits.
  const double l = VelmarTwoSidedLog10P(a);
  double e = std::floor(l);
  double m = std::round(std::pow(10.0, l - e) * 1e7);
  if (m >= 1e8) {
    m = 1e7;
    e += 1;
  }
  char digits[16];
  snprintf(digits, sizeof(digits), "%.0f", m);  // eight digits
  size_t len = 8;
  while (len > 1 && digits[len - 1] == '0') --len;
  char* p = out;
  *p++ = digits[0];
  if (len > 1) {
    *p++ = '.';
    memcpy(p, digits + 1, len - 1);
    p += len - 1;
  }
  return p + snprintf(p, 12, "e%.0f", e);
}

}  // namespace varnel2

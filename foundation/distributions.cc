// Distribution functions. The t tail goes through a regularized incomplete
// beta function kept in log space; the parameters it needs always include a
// shape of 1/2 (or the pair 1/2, 1), so only those regions are evaluated:
// a power series, a closed form for shape 1, and an asymptotic expansion for
// a large first shape (optionally stepped up by a short forward recurrence).
// Gamma function ratios use a six-term Lanczos approximation (g = 5.581).
#include "foundation/distributions.h"

#include <cmath>
#include <limits>

namespace varnel2 {

namespace {

constexpr double kSqrtHalf = 0.7071067811865475;
constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kInvE = 0.36787944117144233;
constexpr double kLanczosG = 5.581;
// 2^-30: series stop once a term adds less than this relative amount.
constexpr double kSeriesEps = 1.0 / 1073741824.0;

double NanValue() { return std::numeric_limits<double>::quiet_NaN(); }

// Degree-5 polynomials of the Lanczos sums, constant term first.
constexpr double kLanczosDen[6] = {0, 24, 50, 35, 10, 1};
constexpr double kLanczosNumExpG[6] = {
    32.81244541029783,  32.12388941444332,  12.58034729455216,
    2.4634444783532414, 0.24120105482588,   0.0094469677045392};
constexpr double kLanczosNum[6] = {
    8706.34959254901,   8523.650341121875, 3338.0292194764233,
    653.6424994294009,  63.99951844938187, 2.5066282746310065};

// num(z) / den(z) by Horner's rule; for z > 1 in 1/z with the coefficients
// reversed, so that neither polynomial overflows for large z.
double PolyRatio(const double* num, const double* den, double z) {
  double n;
  double d;
  if (z <= 1) {
    n = num[5];
    d = den[5];
    for (int i = 4; i >= 0; --i) {
      n = n * z + num[i];
      d = d * z + den[i];
    }
  } else {
    const double w = 1 / z;
    n = num[0];
    d = den[0];
    for (int i = 1; i < 6; ++i) {
      n = n * w + num[i];
      d = d * w + den[i];
    }
  }
  return n / d;
}

// Exponentially scaled Lanczos sum: Gamma(z) = LanczosExpG(z) *
// ((z + g - 0.5) / e)^(z - 0.5).
double LanczosExpG(double z) {
  return PolyRatio(kLanczosNumExpG, kLanczosDen, z);
}

// Plain Lanczos sum: Gamma(z) = Lanczos(z) * (z + g - 0.5)^(z - 0.5) /
// e^(z + g - 0.5).
double Lanczos(double z) { return PolyRatio(kLanczosNum, kLanczosDen, z); }

// ln(e^p + e^q), with kLnZero standing for -infinity.
double LogSum(double p, double q) {
  const double hi = (p > q) ? p : q;
  const double lo = (p > q) ? q : p;
  if (lo == kLnZero || hi - lo >= 36.7368005696771) return hi;
  return hi + log(exp(-(hi - lo)) + 1);
}

// ln(1 + d) - d for small |d|.
double Log1pmx(double d) {
  if (fabs(d) < 3.371747880871522e-7) return -0.5 * d * d;
  double sum = 0;
  double pw = d;
  for (int k = 2;; ++k) {
    pw *= -d;
    const double term = pw / k;
    sum += term;
    if (fabs(term) <= 1.0 / 4398046511104.0) break;  // 2^-42
  }
  return sum;
}

// ln(z^a e^-z / Gamma(a)).
double GammaPrefixLn(double a, double z) {
  if (a < 1) return 0.5 * log(z) - z - 0.5723649429247001;
  const double agh = a + kLanczosG - 0.5;
  const double d = ((z - a) - 5.081) / agh;
  double base;
  if (fabs(d * d * a) <= 100 && a > 150) {
    base = a * Log1pmx(d) + (z * -5.081) * (1 / agh);
  } else {
    base = log(z / agh) * a + (a - z);
  }
  const double le = LanczosExpG(a);
  return base + 0.5 * log(agh * kInvE * (1 / le) * (1 / le));
}

// Gamma(z) / Gamma(z + delta) for delta = 1 or 1/2.
double TgammaDeltaRatio(double z, double delta) {
  if (delta == 1) return 1 / z;
  const double zgh = z + kLanczosG - 0.5;
  return exp((0.5 - z) * log1p(delta / zgh)) * (Lanczos(z) / Lanczos(z + delta)) *
         sqrt(2.718281828459045 / (zgh + delta));
}

// erfc(v) ~= w * exp(-v^2 + c) (Chebyshev fit, fractional error < 1.2e-7).
// Returns w and stores c, so the caller can stay in log space.
double ErfcScaled(double v, double* c) {
  const double w = 1 / (1 + 0.5 * v);
  *c = -1.26551223 +
       w * (1.00002368 +
            w * (0.37409196 +
                 w * (0.09678418 +
                      w * (-0.18628806 +
                           w * (0.27886807 +
                                w * (-1.13520398 +
                                     w * (1.48851587 +
                                          w * (-0.82215223 + w * 0.17087277))))))));
  return w;
}

// ln(1 - e^l) for l <= 0.
double LogOneMinusExp(double l) { return log1p(-exp(l)); }

// ln I_x(a, b) by the power series sum_n (1 - b)_n x^n / (n! (a + n)),
// scaled by x^a / B(a, b). Converges for the x <= 0.7 it is used with.
double IbetaSeriesLn(bool inv, double a, double b, double x) {
  const double r_lz = LanczosExpG(a + b) * ((1 / LanczosExpG(a)) * (1 / LanczosExpG(b)));
  const double agh = a + kLanczosG - 0.5;
  const double bgh = b + kLanczosG - 0.5;
  const double cgh = (a + b) + kLanczosG - 0.5;
  const double ln_prefix = ((log(cgh / bgh) * (b - 0.5)) + (log(agh * r_lz * r_lz) * 0.5)) +
                           log(cgh * x / agh) * a - 0.5;
  double sum = 1 / a;
  double term = 1;
  double apn = a;
  double poch = 1 - b;
  double n = 1;
  double r = sum;
  while (!(fabs(sum * kSeriesEps) >= fabs(r))) {
    apn += 1;
    term *= (x * poch) / n;
    poch += 1;
    n += 1;
    r = term / apn;
    sum += r;
  }
  const double l = log(sum) + ln_prefix;
  return inv ? LogOneMinusExp(l) : l;
}

// ln(x^a y^b / B(a, b)) in Lanczos form.
double IbetaPowerTermsLn(double a, double b, double x, double y) {
  const double r_lz = LanczosExpG(a + b) * ((1 / LanczosExpG(a)) * (1 / LanczosExpG(b)));
  const double agh = a + kLanczosG - 0.5;
  const double bgh = b + kLanczosG - 0.5;
  const double cgh = (a + b) + kLanczosG - 0.5;
  return log(sqrt(agh * bgh * kInvE / cgh) * r_lz) + log1p((b * x - y * agh) / agh) * a +
         log1p((y * a - x * bgh) / bgh) * b;
}

// ln(I_x(a, b) - I_x(a + k, b)): k terms of the forward recurrence in a.
double IbetaStepLn(double a, double b, double x, double y, int k) {
  const double l = IbetaPowerTermsLn(a, b, x, y) - log(a);
  double sum = 1;
  double term = 1;
  for (int i = 0; i <= k - 2; ++i) {
    term = (term * (((b + a) + i) * x)) / (a + (i + 1));
    sum += term;
  }
  return l + log(sum);
}

// 1 / n! for n = 0 .. 29.
constexpr double kRecipFactorial[30] = {
    1.0,
    1.0,
    1.0 / 2.0,
    1.0 / 6.0,
    1.0 / 24.0,
    1.0 / 120.0,
    1.0 / 720.0,
    1.0 / 5040.0,
    1.0 / 40320.0,
    1.0 / 362880.0,
    1.0 / 3628800.0,
    1.0 / 39916800.0,
    1.0 / 479001600.0,
    1.0 / 6227020800.0,
    1.0 / 87178291200.0,
    1.0 / 1307674368000.0,
    1.0 / 20922789888000.0,
    1.0 / 355687428096000.0,
    1.0 / 6402373705728000.0,
    1.0 / 121645100408832000.0,
    1.0 / 2432902008176640000.0,
    1.0 / 51090942171709440000.0,
    1.0 / 1124000727777607680000.0,
    1.0 / 25852016738884976640000.0,
    1.0 / 620448401733239439360000.0,
    1.0 / 15511210043330985984000000.0,
    1.0 / 403291461126605635584000000.0,
    1.0 / 10888869450418352160768000000.0,
    1.0 / 304888344611713860501504000000.0,
    1.0 / 8841761993739701954543616000000.0,
};

// ln I_x(a, b) + s0 (log-summed) by the asymptotic expansion for large a and
// b = 1/2 or 1, in terms of the upper incomplete gamma Q(b, u), u = -t ln x.
double IbetaAsymptoticLn(bool inv, double a, double b, double x, double y, double s0) {
  const double bm1 = b - 1;
  const double t = 0.5 * bm1 + a;
  const double lx = (y < 0.35) ? log1p(-y) : log(x);
  const double u = -t * lx;
  const double h = GammaPrefixLn(b, u);
  const double ln_prefix = h - log(t) * b - log(TgammaDeltaRatio(a, b));
  double j;
  if (b == 0.5) {
    double c;
    const double w = ErfcScaled(sqrt(u), &c);
    j = exp(log(w) + c - u - h);
  } else {
    j = exp(-u - h);
  }
  double sum = j;
  double p[15];
  p[0] = 1;
  const double lx2 = (0.5 * lx) * (0.5 * lx);
  const double t4 = 0.25 / (t * t);
  double b2n = b;
  double lxp = 1;
  for (int n = 1; n <= 14; ++n) {
    double tmp = 0;
    for (int m = 1; m < n; ++m) {
      tmp += (m * b - n) * p[n - m] * kRecipFactorial[2 * m + 1];
    }
    p[n] = bm1 * kRecipFactorial[2 * n + 1] + (1.0 / n) * tmp;
    j = (j * (b2n * (b2n + 1)) + ((u + b2n) + 1) * lxp) * t4;
    b2n += 2;
    lxp *= lx2;
    const double r = p[n] * j;
    sum += r;
    if (r > 1) {
      if (fabs(kSeriesEps * sum) > fabs(r)) break;
    } else if (fabs(sum) > fabs(r / kSeriesEps)) {
      break;
    }
  }
  const double total = LogSum(log(sum) + ln_prefix, s0);
  return inv ? LogOneMinusExp(total) : total;
}

// ln u^e, or ln(1 - u^e) when inv; v = 1 - u.
double IbetaPowerCaseLn(bool inv, double e, double u, double v) {
  if (v < 0.5) {
    const double l = e * log1p(-v);
    if (!inv) return l;
    // For l near 0, 1 - e^l cancels (to 0 once e^l rounds to 1, as for the
    // t tail with 2 df beyond |t| ~ 1e8); -expm1(l) keeps every digit.
    if (l > -1) return log(-expm1(l));
    return LogOneMinusExp(l);
  }
  const double l = log(u) * e;
  if (!inv) return l;
  if (l > -1) return log(-expm1(l));
  if (l < -708) return 0;
  return log1p(-exp(l));
}

}  // namespace

double TessarNormalPdf(double x) { return exp((-0.5 * x) * x) / kSqrt2Pi; }

double TessarNormalSf(double x) { return 0.5 * erfc(x * kSqrtHalf); }

double TessarChisq1Sf(double z) { return erfc(fabs(z) * kSqrtHalf); }

double VelmarNormalSf(double x) { return 0.5 * erfc(x * kSqrtHalf); }

double TessarNormalIsf(double p) {
  static const double a[6] = {-39.69683028665376, 220.9460984245205,  -275.9285104469687,
                              138.357751867269,   -30.66479806614716, 2.506628277459239};
  static const double b[5] = {-54.47609879822406, 161.5858368580409, -155.6989798598866,
                              66.80131188771972,  -13.28068155288572};
  static const double c[6] = {-0.007784894002430293, -0.3223964580411365, -2.400758277161838,
                              -2.549732539343734,    4.374664141464968,   2.938163982698783};
  static const double d[4] = {0.007784695709041462, 0.3224671290700398, 2.445134137142996,
                              3.754408661907416};
  if (p <= 0) return std::numeric_limits<double>::infinity();
  if (p >= 1) return -std::numeric_limits<double>::infinity();
  double q;
  if (p < 0.02425 || p > 0.97575) {
    const double r = sqrt(-2 * log(p < 0.02425 ? p : 1 - p));
    q = (((((c[0] * r + c[1]) * r + c[2]) * r + c[3]) * r + c[4]) * r + c[5]) /
        ((((d[0] * r + d[1]) * r + d[2]) * r + d[3]) * r + 1);
    if (p > 0.97575) q = -q;
  } else {
    const double s = p - 0.5;
    const double r = s * s;
    q = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * s /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  // One Halley step on Phi(q) = p.
  const double e = 0.5 * erfc(-q * kSqrtHalf) - p;
  const double u = e * kSqrt2Pi * exp((q * q) * 0.5);
  const double refined = q - u / (1 + q * u / 2);
  // Below about 1e-310 the density factor overflows; the rational
  // approximation alone is then the better value.
  if (std::isfinite(refined)) q = refined;
  return -q;
}

double NormalLnSf(double x) {
  if (std::isnan(x)) return x;
  if (x < 0) return log1p(-0.5 * erfc(-x * kSqrtHalf));
  if (x < 30) return log(0.5 * erfc(x * kSqrtHalf));
  // Q(x) = phi(x) / x * (1 - 1/x^2 + 3/x^4 - 15/x^6 + ...); from x = 30 the
  // terms fall below 1e-17 long before the series starts to diverge.
  const double inv_x2 = 1 / (x * x);
  double term = 1;
  double series = 0;
  for (int k = 1; k < 40; ++k) {
    term *= -(2 * k - 1) * inv_x2;
    series += term;
    if (fabs(term) < 1e-18) break;
  }
  return -0.5 * x * x - log(x * kSqrt2Pi) + log1p(series);
}

double NormalIsfLn(double ln_p) {
  if (std::isnan(ln_p)) return ln_p;
  if (ln_p >= 0) return -std::numeric_limits<double>::infinity();
  // ln of the smallest normal double, with a margin.
  if (ln_p > -700) return TessarNormalIsf(exp(ln_p));
  if (std::isinf(ln_p)) return std::numeric_limits<double>::infinity();
  // Start from the leading terms of the tail's expansion, then Newton on
  // f(z) = ln Q(z) - ln_p, whose slope is -phi(z) / Q(z).
  const double t = -2 * ln_p;
  double z = sqrt(t - log(t) - log(2 * 3.141592653589793));
  for (int i = 0; i < 8; ++i) {
    const double ln_q = NormalLnSf(z);
    const double ln_pdf = -0.5 * z * z - log(kSqrt2Pi);
    const double step = (ln_q - ln_p) / exp(ln_pdf - ln_q);
    z += step;
    if (fabs(step) <= 1e-16 * z) break;
  }
  return z;
}

double VelmarNormalIsf(double p) {
  if (std::isnan(p)) return p;
  double lo = 0;
  double hi = 40;
  for (int i = 0; i < 200; ++i) {
    const double m = (lo + hi) * 0.5;
    if (p < 0.5 * erfc(kSqrtHalf * m)) {
      lo = m;
    } else {
      hi = m;
    }
  }
  return (lo + hi) * 0.5;
}

double ibeta_imp2_ln(uint32_t a2, uint32_t b2, double x, uint32_t invert) {
  bool inv = (invert != 0);
  if (std::isnan(x)) return x;
  if (a2 == 0) return inv ? kLnZero : 0;
  if (b2 == 0 || x == 0) return inv ? 0 : kLnZero;
  if (x == 1) return inv ? kLnZero : 0;
  // Outside [0, 1] the series would not converge.
  if (!(x > 0 && x < 1)) return NanValue();
  double a = a2 * 0.5;
  double b = b2 * 0.5;
  double y = 1 - x;
  if (a2 == 1 && b2 == 1) return log(0.6366197723675814 * asin(sqrt(inv ? y : x)));
  if (a2 == 2 && b2 == 2) return log(inv ? y : x);
  if (b2 == 2) return IbetaPowerCaseLn(inv, a, x, y);
  if (a2 == 2) return IbetaPowerCaseLn(!inv, b, y, x);
  // From here one shape is 1/2 and the other above 1. I_x(a, b) =
  // 1 - I_y(b, a) lets every case start from a = 1/2, x <= 0.5.
  if (a2 == 1) {
    if (x > 0.5) return IbetaSeriesLn(!inv, b, a, y);
  } else if (b2 == 1) {
    if (x <= 0.5) return IbetaSeriesLn(inv, a, b, x);
    const double t = a;
    a = b;
    b = t;
    x = y;
    y = 1 - x;
    inv = !inv;
  } else {
    return NanValue();  // both shapes above 1: not needed by the t tail
  }
  // a = 1/2, x <= 0.5.
  if (x < 0.1 && x * b <= 0.49) return IbetaSeriesLn(inv, a, b, x);
  // Mirrored problem (b, 1/2) at y, with the complement flipped.
  inv = !inv;
  if (x >= 0.3) return IbetaSeriesLn(inv, b, a, y);
  if (b >= 15) return IbetaAsymptoticLn(inv, b, a, y, x, kLnZero);
  const double s = IbetaStepLn(b, a, y, x, 20);
  return IbetaAsymptoticLn(inv, b + 20, a, y, x, s);
}

double TstatToLnP(double t, uint32_t df) {
  if (std::isnan(t)) return t;
  const double t2 = t * t;
  const double d = df;
  if (d > t2 + t2) {
    // Small |t|: p near 1, computed as a complement.
    const double x = t2 / (t2 + d);
    if (x == 0 || df == 0) return 0;
    if (x == 1) return kLnZero;
    return ibeta_imp2_ln(1, df, x, 1);
  }
  if (df == 0) return 0;
  const double x = d / (t2 + d);
  if (x == 0) return kLnZero;
  if (x == 1) return 0;
  return ibeta_imp2_ln(df, 1, x, 0);
}

}  // namespace varnel2

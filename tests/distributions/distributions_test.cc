// Normal and Student-t distribution functions, checked against long double
// closed forms and series that share no code with the library.
#include "foundation/distributions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <vector>

namespace varnel2 {
namespace {

const long double kPiL = 3.141592653589793238462643383279502884L;
const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// P(|T| > |t|) for Student's t with df degrees of freedom, from the finite
// trigonometric sums of the t distribution function (Abramowitz & Stegun
// 26.7.3 and 26.7.4), in long double. With theta = atan(|t| / sqrt(df)),
// c2 = cos^2 theta and s = sin theta:
//   even df: P(|T| < t) = s * sum_{k < df/2} e_k c2^k, e_k = (2k-1)!!/(2k)!!
//   odd df:  P(|T| < t) = (2/pi) (theta + s cos theta sum_{k <= (df-3)/2}
//            o_k c2^k), o_k = (2k)!!/(2k+1)!!
// Both infinite sums equal 1 (1/sin theta = sum e_k c2^k, and
// pi/2 - theta = s cos theta sum o_k c2^k), so the upper tail is the
// remainder of the same series: a sum of positive terms, free of
// cancellation however small it is. The head form is used while the tail is
// large (it converges slowly when c2 is near 1).
long double RefTwoSidedT(double t, uint32_t df) {
  const long double nu = df;
  const long double t2 = static_cast<long double>(t) * t;
  const long double c2 = nu / (nu + t2);
  const long double s = sqrtl(t2 / (nu + t2));
  const bool odd = (df % 2) != 0;
  const uint32_t head_n = odd ? (df - 1) / 2 : df / 2;  // terms in the head
  long double coef = 1;
  long double pw = 1;
  long double head = 0;
  uint32_t k = 0;
  for (; k < head_n; ++k) {
    if (k > 0) {
      coef *= odd ? (2.0L * k) / (2.0L * k + 1) : (2.0L * k - 1) / (2.0L * k);
      pw *= c2;
    }
    head += coef * pw;
  }
  long double p;
  if (odd) {
    const long double theta = atan2l(fabsl(static_cast<long double>(t)), sqrtl(nu));
    p = 1 - (2 / kPiL) * (theta + s * sqrtl(c2) * head);
  } else {
    p = 1 - s * head;
  }
  if (p > 0.01L) return p;
  long double tail = 0;
  for (;; ++k) {
    if (k > 0) {
      coef *= odd ? (2.0L * k) / (2.0L * k + 1) : (2.0L * k - 1) / (2.0L * k);
      pw *= c2;
    }
    const long double term = coef * pw;
    tail += term;
    if (term < tail * 1e-21L) break;
  }
  return odd ? (2 / kPiL) * s * sqrtl(c2) * tail : s * tail;
}

TEST(NormalTest, DensityAndTailsMatchLongDoubleClosedForms) {
  for (double x : {-37.5, -8.0, -1.959964, -0.5, 0.0, 1e-8, 0.5, 1.0, 1.959964, 3.0, 8.0,
                   20.0, 37.5}) {
    const long double xl = x;
    const double tol = 2e-16 * (4 + x * x);  // the argument's rounding scales with x^2
    const long double pdf = expl(-xl * xl / 2) / sqrtl(2 * kPiL);
    const long double sf = 0.5L * erfcl(xl / sqrtl(2.0L));
    const long double two = erfcl(fabsl(xl) / sqrtl(2.0L));
    EXPECT_NEAR(TessarNormalPdf(x) / pdf, 1.0, tol) << x;
    EXPECT_NEAR(TessarNormalSf(x) / sf, 1.0, tol) << x;
    EXPECT_EQ(VelmarNormalSf(x), TessarNormalSf(x)) << x;
    EXPECT_NEAR(TessarChisq1Sf(x) / two, 1.0, tol) << x;
    EXPECT_EQ(TessarChisq1Sf(x), TessarChisq1Sf(-x)) << x;
  }
  EXPECT_NEAR(TessarChisq1Sf(1.959964), 0.05, 1e-8);
  EXPECT_NEAR(TessarChisq1Sf(-1.959964), 0.05, 1e-8);
  EXPECT_TRUE(std::isnan(TessarNormalSf(kNan)));
  EXPECT_TRUE(std::isnan(TessarChisq1Sf(kNan)));
}

TEST(NormalIsfTest, KnownValuesAndLimits) {
  EXPECT_EQ(TessarNormalIsf(0.5), 0.0);
  EXPECT_NEAR(TessarNormalIsf(0.025), 1.959963984540054, 1e-14);
  EXPECT_NEAR(TessarNormalIsf(0.975), -1.959963984540054, 1e-14);
  EXPECT_EQ(TessarNormalIsf(0.0), kInf);
  EXPECT_EQ(TessarNormalIsf(-1.0), kInf);
  EXPECT_EQ(TessarNormalIsf(1.0), -kInf);
  EXPECT_EQ(TessarNormalIsf(2.0), -kInf);
  EXPECT_TRUE(std::isnan(TessarNormalIsf(kNan)));

  EXPECT_NEAR(VelmarNormalIsf(0.025), 1.959963984540054, 1e-13);
  // The bisection and the rational approximation agree (5.45 is the z for
  // a two-sided 5e-8).
  EXPECT_NEAR(VelmarNormalIsf(2.5e-8), TessarNormalIsf(2.5e-8), 1e-12);
  EXPECT_NEAR(VelmarNormalIsf(2.5e-8), 5.45, 0.005);
  // Only the upper half is searched: p above 0.5 lands next to 0; p <= 0
  // climbs to where the double tail underflows to 0 (z about 38.5).
  EXPECT_GE(VelmarNormalIsf(0.7), 0.0);
  EXPECT_LT(VelmarNormalIsf(0.7), 1e-12);
  EXPECT_GT(VelmarNormalIsf(0.0), 38.0);
  EXPECT_LT(VelmarNormalIsf(0.0), 40.0);
  EXPECT_TRUE(std::isnan(VelmarNormalIsf(kNan)));
}

// Sf(Isf(p)) returns p across the whole range, both tails and every branch
// of the rational approximation (breakpoints 0.02425 and 0.97575).
TEST(NormalIsfTest, RoundTripsThroughUpperTail) {
  std::vector<double> ps = {0.02424, 0.02425, 0.02426, 0.3, 0.5, 0.7, 0.97574, 0.97575,
                            0.97576, 1 - 1e-12, 1 - 1e-16};
  for (double e = -300; e <= -0.5; e += 0.25) ps.push_back(pow(10.0, e));
  for (double p : ps) {
    const double z = TessarNormalIsf(p);
    // Relative error of p from a z error d is about |z| d, so the bound
    // widens with |z|; the upper tail compares complements.
    const double tol = 2e-15 * (2 + z * z);
    if (p <= 0.5) {
      EXPECT_NEAR(TessarNormalSf(z) / p, 1.0, tol) << p;
      EXPECT_NEAR(VelmarNormalSf(VelmarNormalIsf(p)) / p, 1.0, tol) << p;
    } else {
      EXPECT_NEAR(TessarNormalSf(-z) / (1 - p), 1.0, tol + 1e-16 / (1 - p)) << p;
    }
  }
}

TEST(NormalIsfTest, SubnormalProbabilitiesStayFinite) {
  for (double p : {1e-310, 1e-315, 1e-320, 4.9406564584124654e-324}) {
    const double z = TessarNormalIsf(p);
    ASSERT_TRUE(std::isfinite(z)) << p;
    EXPECT_GT(z, 37.0) << p;
    EXPECT_NEAR(static_cast<double>(logl(0.5L * erfcl(z / sqrtl(2.0L)))), log(p), 1e-3) << p;
  }
}

// z for a two-sided p given as -log10 p: NormalIsfLn(-L ln 10 - ln 2). The
// references solve ln(erfc(z / sqrt 2) / 2) = ln(10^-L / 2) with 50 digits
// (mpmath.findroot, mp.dps = 50), L taken as the double written here.
TEST(NormalIsfLnTest, TinyPValuesGivenAsLog10MatchHighPrecision) {
  const struct {
    double neg_log10_p;
    double z;
  } cases[] = {
      {0.5, 1.0022398490476312959},   {1, 1.6448536269514727149},
      {7.3, 5.4508887269428663108},   {50, 14.979477571624335379},
      {300, 37.065787880772130393},   {307.5, 37.528477611513807553},
      {308.3, 37.577495407249971278}, {320, 38.287220876253013268},
      {400, 42.826406491171177632},   {1000, 67.795908170787789201},
      {1e4, 214.57053142669349652},   {1e6, 2145.9623462955256845},
  };
  for (const auto& c : cases) {
    const double ln_q = -c.neg_log10_p * log(10.0) - log(2.0);
    const double z = NormalIsfLn(ln_q);
    // The rounding of ln_q alone moves z by about |ln_q| * 1.1e-16 / z.
    EXPECT_NEAR(z, c.z, 4e-15 * c.z + 1e-15) << c.neg_log10_p;
    // And back: the log tail at the reference z is ln_q.
    EXPECT_NEAR(NormalLnSf(c.z), ln_q, 1e-14 * fabs(ln_q)) << c.neg_log10_p;
  }
  EXPECT_EQ(NormalIsfLn(-kInf), kInf);
  EXPECT_EQ(NormalIsfLn(0), -kInf);
  EXPECT_TRUE(std::isnan(NormalIsfLn(kNan)));
  // Both sides of the switch to Newton steps agree with the direct tail.
  for (double ln_p : {-699.0, -701.0, -705.0}) {
    const double z = NormalIsfLn(ln_p);
    EXPECT_NEAR(static_cast<double>(logl(0.5L * erfcl(z / sqrtl(2.0L)))), ln_p, 1e-12 * 700)
        << ln_p;
  }
  // Below zero the log tail is the log of a probability above one half.
  EXPECT_NEAR(NormalLnSf(-1), log(1 - 0.15865525393145705), 1e-16);
}

TEST(TstatToLnPTest, KnownValues) {
  // ln(0.0133437) is -4.316714: the quoted -4.31672 is that value rounded up
  // in its last digit, so it gets a tolerance of 1e-5.
  EXPECT_NEAR(TstatToLnP(3, 10), -4.31672, 1e-5);
  EXPECT_NEAR(TstatToLnP(3, 10), static_cast<double>(logl(RefTwoSidedT(3, 10))), 1e-9);
  EXPECT_NEAR(exp(TstatToLnP(3, 10)), 0.0133437, 5e-8);
  EXPECT_NEAR(TstatToLnP(1000, 200), -854.615, 5e-4);
  EXPECT_EQ(exp(TstatToLnP(1000, 200)), 0.0);  // the p-value itself underflows
  for (uint32_t df : {1u, 2u, 3u, 10u, 1000u, 4294967295u}) {
    EXPECT_EQ(TstatToLnP(0, df), 0.0) << df;
    EXPECT_EQ(TstatToLnP(-0.0, df), 0.0) << df;
    EXPECT_EQ(TstatToLnP(kInf, df), kLnZero) << df;
    EXPECT_TRUE(std::isnan(TstatToLnP(kNan, df))) << df;
  }
  EXPECT_EQ(TstatToLnP(2.5, 0), 0.0);
}

// One and two degrees of freedom have closed forms:
// p = 1 - (2/pi) atan|t| = (2/pi) atan(1/|t|) and
// p = 1 - |t| / sqrt(t^2 + 2) = 2 / (r (r + |t|)) with r = sqrt(t^2 + 2),
// written here without cancellation.
TEST(TstatToLnPTest, OneAndTwoDegreesOfFreedomClosedForms) {
  for (double t = 1e-6; t < 1e9; t *= 1.7) {
    const long double tl = t;
    const long double p1 = (2 / kPiL) * atanl(1 / tl);
    const long double r = sqrtl(tl * tl + 2);
    const long double p2 = 2 / (r * (r + tl));
    EXPECT_NEAR(TstatToLnP(t, 1), static_cast<double>(logl(p1)), 1e-9) << t;
    EXPECT_NEAR(TstatToLnP(-t, 1), static_cast<double>(logl(p1)), 1e-9) << t;
    EXPECT_NEAR(TstatToLnP(t, 2), static_cast<double>(logl(p2)), 1e-9) << t;
  }
}

// Across t in [0, 1000] and df in [1, 1000], ln p is compared with the long
// double reference; the error in ln p is the relative error of p. The power
// series stop at a relative term of 2^-30 and leave a tail of up to about
// twice that, so 5e-9 is accepted there. Where the asymptotic expansion is
// used (p well away from 0 and 1, with x = t^2 / (t^2 + df) below 0.3 and
// not small enough for the series) its erfc approximation, good to a
// relative 1.2e-7, sets the bound at 2e-7.
TEST(TstatToLnPTest, MatchesLongDoubleReference) {
  std::vector<double> ts = {0.0, 1e-4, 0.01};
  for (double t = 0.05; t <= 1000; t *= 1.09) ts.push_back(t);
  ts.push_back(1000);
  std::vector<uint32_t> dfs;
  for (uint32_t df = 1; df <= 40; ++df) dfs.push_back(df);
  for (double df = 43; df <= 1000; df *= 1.12) dfs.push_back(static_cast<uint32_t>(df));
  dfs.push_back(999);
  dfs.push_back(1000);
  double worst[2] = {0, 0};
  for (uint32_t df : dfs) {
    for (double t : ts) {
      const double ref = static_cast<double>(logl(RefTwoSidedT(t, df)));
      const double got = TstatToLnP(t, df);
      ASSERT_TRUE(std::isfinite(got)) << "t=" << t << " df=" << df;
      const double t2 = t * t;
      const double x = t2 / (t2 + df);
      const bool asymptotic =
          df >= 3 && df > 2 * t2 && x < 0.3 && (x >= 0.1 || x * df / 2 > 0.49);
      const double err = fabs(got - ref);
      if (err > worst[asymptotic]) worst[asymptotic] = err;
      EXPECT_LE(err, asymptotic ? 2e-7 : 5e-9) << "t=" << t << " df=" << df << " ref=" << ref;
    }
  }
  char buf[64];
  snprintf(buf, sizeof(buf), "%.3g / %.3g", worst[0], worst[1]);
  RecordProperty("worst_ln_error_series_asymptotic", buf);
}

// Far beyond the underflow of p itself, ln p stays finite, above kLnZero,
// and keeps falling as |t| grows; with a huge df it follows the normal tail.
TEST(TstatToLnPTest, ExtremeStatisticsStayFiniteInLogSpace) {
  for (uint32_t df : {1u, 2u, 3u, 7u, 30u, 200u, 1000u, 100000u, 4294967295u}) {
    double prev = 0;
    for (double t = 1; t <= 1e150; t *= 3.7) {
      const double l = TstatToLnP(t, df);
      ASSERT_TRUE(std::isfinite(l)) << "t=" << t << " df=" << df;
      ASSERT_GT(l, kLnZero) << "t=" << t << " df=" << df;
      ASSERT_LT(l, prev) << "t=" << t << " df=" << df;
      prev = l;
    }
  }
  // df = 4294967295: the t distribution is normal to within about t^4 / (4 df).
  for (double t : {0.1, 0.5, 1.0, 1.5, 2.0, 3.0, 5.0}) {
    const double normal = static_cast<double>(logl(erfcl(t / sqrtl(2.0L))));
    EXPECT_NEAR(TstatToLnP(t, 4294967295u), normal, 2e-7) << t;
  }
}

// The incomplete beta function at the shape pairs with closed forms, both
// directions, across the branches of the shape-1 power case.
TEST(IbetaLnTest, ClosedFormsAndGuards) {
  struct Case {
    uint32_t a2, b2;
    double x;
  };
  const Case cases[] = {
      {1, 1, 1e-12}, {1, 1, 0.3},  {1, 1, 0.999}, {2, 2, 0.01},   {2, 2, 0.7},
      {1, 2, 0.2},   {1, 2, 0.9},  {7, 2, 0.3},   {7, 2, 0.95},   {7, 2, 1e-120},
      {2, 9, 0.05},  {2, 9, 0.6},  {2, 9, 0.999}, {2, 1, 0.4},    {2, 1, 1 - 1e-9},
  };
  for (const Case& c : cases) {
    const long double a = c.a2 / 2.0L;
    const long double b = c.b2 / 2.0L;
    const long double x = c.x;
    long double lower;  // ln I_x(a, b)
    long double upper;  // ln(1 - I_x(a, b))
    if (c.a2 == 1 && c.b2 == 1) {
      lower = logl((2 / kPiL) * asinl(sqrtl(x)));
      upper = logl((2 / kPiL) * acosl(sqrtl(x)));
    } else if (c.b2 == 2) {  // I = x^a
      lower = a * logl(x);
      upper = log1pl(-powl(x, a));
    } else {  // a = 1: I = 1 - (1 - x)^b
      lower = log1pl(-powl(1 - x, b));
      upper = b * log1pl(-x);
    }
    // Relative in I (absolute in ln I): asin of sqrt(1 - x) near 1 carries
    // an absolute error of about 1e-16 / sqrt(x).
    const double tol = 1e-10;
    EXPECT_NEAR(ibeta_imp2_ln(c.a2, c.b2, c.x, 0), static_cast<double>(lower),
                tol * (1 + fabsl(lower)))
        << c.a2 << " " << c.b2 << " " << c.x;
    EXPECT_NEAR(ibeta_imp2_ln(c.a2, c.b2, c.x, 1), static_cast<double>(upper),
                tol * (1 + fabsl(upper)))
        << c.a2 << " " << c.b2 << " " << c.x << " inv";
  }
  // Degenerate shapes and end points: ln 0 stands in for -infinity.
  EXPECT_EQ(ibeta_imp2_ln(0, 3, 0.5, 0), 0.0);
  EXPECT_EQ(ibeta_imp2_ln(0, 3, 0.5, 1), kLnZero);
  EXPECT_EQ(ibeta_imp2_ln(3, 0, 0.5, 0), kLnZero);
  EXPECT_EQ(ibeta_imp2_ln(3, 0, 0.5, 1), 0.0);
  EXPECT_EQ(ibeta_imp2_ln(3, 1, 0.0, 0), kLnZero);
  EXPECT_EQ(ibeta_imp2_ln(3, 1, 0.0, 1), 0.0);
  EXPECT_EQ(ibeta_imp2_ln(3, 1, 1.0, 0), 0.0);
  EXPECT_EQ(ibeta_imp2_ln(3, 1, 1.0, 1), kLnZero);
  // Outside the domain: NaN, not a series that never converges.
  EXPECT_TRUE(std::isnan(ibeta_imp2_ln(3, 1, kNan, 0)));
  EXPECT_TRUE(std::isnan(ibeta_imp2_ln(3, 1, 1.5, 0)));
  EXPECT_TRUE(std::isnan(ibeta_imp2_ln(1, 3, -0.5, 1)));
  EXPECT_TRUE(std::isnan(ibeta_imp2_ln(5, 5, 0.5, 0)));
}

}  // namespace
}  // namespace varnel2

// Distribution functions: standard normal density, upper tail and inverse
// upper tail, the two-sided normal (chi-square, 1 degree of freedom) tail, and
// the natural logarithm of a two-sided Student-t p-value.
//
// Contract:
// - Pure functions of their arguments in double precision; no state, no
//   allocation, safe to call from any thread.
// - None of them fails or reports. Out-of-range arguments give the limits
//   documented below; NaN arguments give NaN.
// - Where a logarithm of zero would be returned, kLnZero (the most negative
//   finite double) stands in for -infinity, so that callers can keep adding
//   and printing the value.
// - The t-distribution tail is evaluated in log space, so p-values far below
//   the smallest positive double still have a finite logarithm. Its accuracy
//   is matched to about nine significant digits.
#ifndef VARNEL_FOUNDATION_DISTRIBUTIONS_H_
#define VARNEL_FOUNDATION_DISTRIBUTIONS_H_

#include <cstdint>

namespace varnel2 {

// Returned in place of ln 0.
constexpr double kLnZero = -1.7976931348623157e308;

// ln P(Z > x) for a standard normal Z, without underflow for any finite x:
// beyond x = 30 from the asymptotic series of the Mills ratio.
double NormalLnSf(double x);

// The z with ln P(Z > z) = ln_p, for any ln_p <= 0, so that tail
// probabilities far below the smallest double (a p-value given as -log10 p)
// still have their exact z. Where exp(ln_p) is a normal double the result
// is TessarNormalIsf's; below, Newton steps on NormalLnSf. +infinity for
// ln_p = -infinity, -infinity for ln_p >= 0, NaN for NaN.
double NormalIsfLn(double ln_p);

// Standard normal density at x.
double TessarNormalPdf(double x);

// P(Z > x) for a standard normal Z.
double TessarNormalSf(double x);

// P(|Z| > |z|): the chi-square (1 df) upper tail at z * z.
double TessarChisq1Sf(double z);

// The z with P(Z > z) = p: +infinity for p <= 0, -infinity for p >= 1.
// Rational approximation refined by one Halley step (about 1e-15 relative).
double TessarNormalIsf(double p);

// ln P(|T| > |t|) for Student's t with df degrees of freedom. Returns 0
// (p = 1) for t = 0 or df = 0, and kLnZero when the tail is exactly 0.
double TstatToLnP(double t, uint32_t df);

// ln I_x(a2 / 2, b2 / 2) (regularized incomplete beta), or
// ln(1 - I_x(a2 / 2, b2 / 2)) when invert is nonzero. Evaluated for the
// parameter pairs the t tail needs: one of a2, b2 equal to 1 or 2 (the other
// any), which covers half-integer shapes with one of them at most 1. Pairs
// with both a2 and b2 above 2 are outside its domain.
double ibeta_imp2_ln(uint32_t a2, uint32_t b2, double x, uint32_t invert);

// As TessarNormalSf.
double VelmarNormalSf(double x);

// z in [0, 40] with P(Z > z) = p, by 200 bisection steps. Only the upper
// half is searched: for p >= 0.5 the result is next to 0, and p <= 0 gives
// the z where the double upper tail underflows to 0 (about 38.5).
double VelmarNormalIsf(double p);

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_DISTRIBUTIONS_H_

// Two-sided p-values of standard normal statistics, P(|Z| > |z|), written as
// text without underflow.
//
// erfc(|z| / sqrt(2)) is a normal double only down to about 1e-308 (|z| near
// 37.5); the multi-trait Z of a strong locus goes well past that. Beyond
// |z| = kVelmarDirectPMaxZ the logarithm of the tail is taken from the
// asymptotic series of erfc instead, and the p-value is written from its
// base-10 logarithm as a mantissa and an exponent ("1.2345678e-400"), which
// no double could hold.
//
// Contract: pure functions, no allocation, safe on any thread; they never
// fail. NaN z gives NaN (written "nan"); infinite z gives p = 0 (written
// "0").
#ifndef VARNEL_VELMAR_TWO_SIDED_P_H_
#define VARNEL_VELMAR_TWO_SIDED_P_H_

namespace varnel2 {

// Up to this |z| the p-value is computed and written as a double.
constexpr double kVelmarDirectPMaxZ = 36.0;

// log10 P(|Z| > |z|), finite for every finite z (0 for z = 0).
double VelmarTwoSidedLog10P(double z);

// Writes P(|Z| > |z|) with 8 significant digits at out (no terminating
// zero): dtoa_g_p8's form while the value is a double, else the mantissa
// (trailing zeros dropped) and "e-<exponent>". Returns the end written; at
// most 24 bytes.
char* VelmarWriteTwoSidedP(double z, char* out);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_TWO_SIDED_P_H_

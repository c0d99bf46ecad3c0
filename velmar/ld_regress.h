// velmar's compact LD Score regression: the intercept of Z^2 (or Z1*Z2) on
// LD Score by three weighted least-squares fits, re-weighted after the first
// two. It gives point estimates only (no jackknife) and is all velmar needs
// to estimate the residual covariance of its traits. Sigma runs these
// regressions batched (ld_regress_batch.h), bit for bit the same; the one-at-a-time
// form here is what the batch is checked against.
//
// Contract:
// - Single-threaded per call, no state kept between calls, reentrant; the
//   functions print nothing.
// - The caller owns every array. VelmarLdRegress writes only its two
//   scratch arrays (variant_ct doubles each) and its two outputs.
// - Fallible functions return 0 on success and 1 on failure: no variants, a
//   zero mean of ld * n, or a singular weighted system. Values that are not
//   finite are not checked; they pass through to the estimates.
// - The sums run in variant order, so results are reproducible to the bit.
#ifndef VARNEL_VELMAR_LD_REGRESS_H_
#define VARNEL_VELMAR_LD_REGRESS_H_

#include <cstdint>

namespace varnel2 {

// Which regression VelmarLdRegress runs.
enum VelmarLdRegKind : uint32_t {
  kVelmarLdRegHsq = 0,     // univariate: y = Z^2, starting intercept 1
  kVelmarLdRegGencov = 1,  // bivariate: y = Z1 * Z2, starting intercept 0
};

// Inputs of one regression, indexed by variant. The bivariate fields
// (n_trait1 .. intercept_2) are read only by the bivariate regression.
struct VelmarLdRegArgsStruct {
  const double* ld;        // regressor's LD Score
  const double* w_ld;      // LD Score of the weights (velmar passes ld)
  const double* y;         // response
  const double* n;         // N, or sqrt(N1 * N2)
  const double* n_trait1;  // N of the first trait
  const double* n_trait2;  // N of the second trait
  uint64_t variant_ct;
  double m;                // variants behind the LD Scores
  double h2_1;
  double h2_2;
  double intercept_1;
  double intercept_2;
};

// Aggregate start, starting weights, then three weighted fits of y on
// n * ld / mean(n). *est is h2 (univariate) or the genetic covariance
// (bivariate), neither clamped. w_scratch and x_scratch hold variant_ct
// doubles each.
uint32_t VelmarLdRegress(const VelmarLdRegArgsStruct* args,
                           VelmarLdRegKind kind, double* w_scratch,
                           double* x_scratch, double* est, double* intercept);

// Weighted least squares of y on x with an intercept.
uint32_t VelmarLdRegWls2(const double* x, const double* y, const double* w,
                        uint64_t count, double* slope, double* intercept);

// Univariate weights 1 / (2 v^2 max(1, w_ld)), v = n h/M max(1, ld) + a,
// with h = h2 clamped to [0, 1].
void VelmarLdRegHsqWeights(const double* ld, const double* w_ld,
                          const double* n, uint64_t count, double m, double h2,
                          double intercept, double* weights);

// Bivariate weights 1 / (max(1, w_ld) (c^2 + a b)) from the two traits'
// variance terms a and b and the covariance term c; the h2 values are
// clamped to [0, 1] and gencov to [-1, 1].
void VelmarLdRegGencovWeights(const double* ld, const double* w_ld,
                             const double* n_trait1, const double* n_trait2,
                             uint64_t count, double m, double h2_1,
                             double h2_2, double gencov, double intercept,
                             double intercept_1, double intercept_2,
                             double* weights);

// low when x < low, otherwise the smaller of x and high (NaN stays NaN).
inline double VelmarLdRegClamp(double x, double low, double high) {
  return x < low ? low : (high < x ? high : x);
}

// The weight formulas for one variant, used by the functions above and by
// the batched regressions (ld_regress_batch.h), so that both compute them with
// the same operations in the same order. h, h1, h2 and rho are the clamped
// values; nn is sqrt(n1 * n2).
inline double VelmarLdRegHsqWeight(double ld, double w_ld, double n, double m,
                                  double h, double intercept) {
  const double l = ld > 1.0 ? ld : 1.0;
  const double lw = w_ld > 1.0 ? w_ld : 1.0;
  const double var = n * h / m * l + intercept;
  return 1.0 / (2.0 * var * var * lw);
}

inline double VelmarLdRegGencovWeight(double ld, double w_ld, double n1, double n2,
                                     double nn, double m, double h1, double h2,
                                     double rho, double intercept,
                                     double intercept_1, double intercept_2) {
  const double l = ld > 1.0 ? ld : 1.0;
  const double lw = w_ld > 1.0 ? w_ld : 1.0;
  const double a = n1 * h1 * l / m + intercept_1;
  const double b = n2 * h2 * l / m + intercept_2;
  const double c = nn * rho * l / m + intercept;
  return 1.0 / (lw * (c * c + a * b));
}

}  // namespace varnel2

#endif  // VARNEL_VELMAR_LD_REGRESS_H_

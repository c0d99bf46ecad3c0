// Genetic covariance model on top of the regression engine: the regression
// of z1 z2 on the LD Scores with the covariance weights, its total genetic
// covariance, intercept and jackknife delete values, and its log summary.
//
// Contract:
// - Single-threaded. TessarGencovFit returns 0, or 1 when the regression
//   failed (no message of its own, except the engine's two-step shortage
//   message); the result is then incomplete and must not be printed.
// - TessarPrintGencov logs through TessarLog.
// - The caller owns every array passed in and every result record.
//   TessarGencovFit keeps its three per-row arrays per thread between calls
//   (they are reused, not reallocated, from pair to pair).
// - A missing value is the NaN of 0.0 / 0.0 (sign bit set).
#ifndef VARNEL_TESSAR_REGRESS_GENCOV_H_
#define VARNEL_TESSAR_REGRESS_GENCOV_H_

#include <cstdint>
#include <vector>

namespace varnel2 {

struct TessarGencovResultStruct {
  double tot = 0;           // total genetic covariance, observed scale
  double tot_se = 0;
  double intercept = 0;     // the fixed value when constrained
  double intercept_se = 0;  // NaN when constrained
  double mean_z1z2 = 0;
  double tot_p = 0;
  double tot_z = 0;
  uint32_t constrain_intercept = 0;
  uint32_t n_blocks = 0;
  uint32_t n_annot = 0;
  std::vector<double> tot_delete_values;   // n_blocks
  std::vector<double> part_delete_values;  // n_blocks x n_annot
  std::vector<double> coef_cov;            // n_annot x n_annot
};

// Fits the genetic covariance regression of z1 z2 on the LD Scores ld
// (n_snp x n_annot, row-major) with m[k] variants behind annotation k; the
// weights use both traits' heritabilities (hsq1, hsq2) and heritability
// intercepts. fixed_intercept and two_step_cutoff may be null; the two-step
// statistic is max(z1^2, z2^2).
int TessarGencovFit(const double* z1, const double* z2, const double* ld,
                    const double* ld_tot, const double* w_ld, const double* n1,
                    const double* n2, uint32_t n_snp, uint32_t n_annot,
                    const double* m, uint32_t n_blocks, double hsq1,
                    double hsq2, double intercept_hsq1, double intercept_hsq2,
                    const double* fixed_intercept,
                    const double* two_step_cutoff,
                    TessarGencovResultStruct* result);

// Logs the genetic covariance block; the total goes on the liability scale
// when all four prevalences are given.
void TessarPrintGencov(const TessarGencovResultStruct& result,
                       const double* samp_prev1, const double* pop_prev1,
                       const double* samp_prev2, const double* pop_prev2);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_REGRESS_GENCOV_H_

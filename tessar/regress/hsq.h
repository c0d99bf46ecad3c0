// Heritability model on top of the regression engine: per-annotation
// coefficients, total heritability, intercept, proportions and enrichments,
// chi-square summaries and the attenuation ratio; its log summary; the
// chi-square ceiling filter; and the matrix writer for covariance and
// delete-value files.
//
// Contract:
// - Single-threaded. TessarHsqFit returns 0, or 1 when the regression failed
//   (no message of its own, except the engine's two-step shortage message);
//   the result is then incomplete and must not be printed.
// - TessarPrintHsq, TessarFilterChisq and TessarWriteMatrix log through
//   TessarLog. TessarWriteMatrix returns 1 after printing "Error: ..." to
//   standard error when the file cannot be opened or written.
// - The caller owns every array passed in and every result record.
// - A missing value is the NaN of 0.0 / 0.0 (sign bit set).
#ifndef VARNEL_TESSAR_REGRESS_HSQ_H_
#define VARNEL_TESSAR_REGRESS_HSQ_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessar/readers/sumstats.h"
#include "tessar/regress/regress.h"

namespace varnel2 {

struct TessarHsqResultStruct {
  double tot = 0;
  double tot_se = 0;
  double intercept = 0;
  double intercept_se = 0;
  double mean_chisq = 0;
  double lambda_gc = 0;
  double ratio = 0;
  double ratio_se = 0;
  uint32_t constrain_intercept = 0;
  uint32_t ratio_valid = 0;
  uint32_t n_blocks = 0;
  uint32_t n_annot = 0;
  std::vector<double> tot_delete_values;   // n_blocks
  std::vector<double> coef;                // n_annot, per-variant h2
  std::vector<double> coef_se;
  std::vector<double> cat;                 // m[k] * coef[k]
  std::vector<double> cat_se;
  std::vector<double> prop;                // NaN for one annotation
  std::vector<double> prop_se;
  std::vector<double> enrichment;
  std::vector<double> m_prop;
  std::vector<double> coef_cov;            // n_annot x n_annot
  std::vector<double> prop_cov;            // n_annot x n_annot, A >= 2 only
  std::vector<double> part_delete_values;  // n_blocks x n_annot
};

// The fitted intercept and its standard error: the fixed value with an
// unavailable standard error when the intercept was constrained, else the
// jackknife's last coefficient (index a) and its standard error.
void TessarFitIntercept(const TessarJknifeStruct& j, uint32_t a,
                        const double* fixed_intercept, double* intercept,
                        double* intercept_se);

// What the heritability and genetic covariance models derive alike from the
// jackknife j of a regression whose design was scaled by nbar (a annotations
// with m[k] variants behind annotation k): the standard error of the total
// (sum of m[k] times coefficient k), the total without each block
// (n_blocks), each coefficient without each block (n_blocks x a) and the
// coefficients' covariance (a x a). The vectors are replaced.
void TessarScaledJknife(const TessarJknifeStruct& j, const double* m, uint32_t a,
                        double nbar, double* tot_se, std::vector<double>* tot_delete,
                        std::vector<double>* part_delete, std::vector<double>* coef_cov);

// Fits the heritability regression of chisq on the LD Scores ld (n_snp x
// n_annot, row-major) with m[k] variants behind annotation k. fixed_intercept
// and two_step_cutoff may be null.
int TessarHsqFit(const double* chisq, const double* ld, const double* ld_tot,
                 const double* w_ld, const double* n, uint32_t n_snp,
                 uint32_t n_annot, const double* m, uint32_t n_blocks,
                 const double* fixed_intercept, const double* two_step_cutoff,
                 TessarHsqResultStruct* result);

// Logs the summary; title may be null. The total is put on the liability
// scale when both prevalences are given.
void TessarPrintHsq(const TessarHsqResultStruct& result, const char* title,
                    const double* samp_prev, const double* pop_prev);

// Factor from observed-scale to liability-scale heritability for sample
// prevalence p and population prevalence k (infinite or NaN unless 0 < k < 1).
double TessarLiabilityFactor(double p, double k);

// Removes, in place and in order, the rows with chi^2 at or above the
// ceiling (two_trait: z1^2 z2^2 at or above its square), and logs the count.
void TessarFilterChisq(double ceiling, TessarDataStruct* data,
                       uint32_t two_trait);

// Writes rows x cols values (row-major) as "%.18e" separated by spaces, one
// line per row, then logs "Printing <description> to <path> .".
int TessarWriteMatrix(const std::string& path, const double* values,
                      uint64_t rows, uint32_t cols, const char* description);

// Median of n >= 1 values (mean of the two middle ones for even n), computed
// on a copy; values is not changed.
double TessarMedian(const double* values, size_t n);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_REGRESS_HSQ_H_

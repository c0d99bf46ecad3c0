// LD Score regression engine: weighted least squares, iteratively
// re-weighted least squares (IRWLS), the two-step estimator and the block
// jackknife over variants in file order.
//
// Contract:
// - Everything works in double precision. The functions keep no state
//   between calls and are reentrant. A wide fit (a partitioned regression)
//   accumulates its jackknife blocks and solves its delete-one-block
//   systems on two threads when two processors are there; each block is
//   still summed by one thread in row order, so the results are the same
//   bits on one thread or two. Everything else runs on the caller's thread.
// - Fallible functions return 0 on success and 1 on failure (singular normal
//   equations, a nonpositive or NaN regression weight, zero rows or blocks).
//   They print nothing, except TessarRegress when too few variants pass the
//   two-step cutoff (one "Error: ..." message on standard error).
// - The caller owns every array passed in (they must stay valid for the
//   call) and every TessarJknifeStruct; the engine only writes the jackknife
//   record it is given. After a failure its contents are meaningless.
// - Cross-products are accumulated per jackknife block in one pass over the
//   rows; every delete-one-block estimate is a p x p solve of (total - block),
//   so a fit never refits from the data. Weighted and scaled rows are formed
//   a few hundred at a time in a small buffer, so no weighted copy of the
//   design is ever made, and a partitioned fit makes no scaled copy either.
// - The order of floating-point operations is fixed (documented at each
//   function) so that printed results are reproducible to the last digit.
#ifndef VARNEL_TESSAR_REGRESS_REGRESS_H_
#define VARNEL_TESSAR_REGRESS_REGRESS_H_

#include <cstdint>
#include <vector>

namespace varnel2 {

// One regression, filled by the caller and read-only to the engine (which
// sets row_map, nbar, constrain_intercept and fixed_intercept on private
// copies). Arrays are indexed by variant.
struct TessarRegCtxStruct {
  uint32_t kind = 0;             // 0 heritability weights, else covariance
  const double* ld = nullptr;    // n_snp x n_annot, row-major
  const double* ld_tot = nullptr;
  const double* w_ld = nullptr;
  const double* n = nullptr;     // sample size (sqrt(N1 N2) for covariance)
  const double* n_trait1 = nullptr;
  const double* n_trait2 = nullptr;
  // Maps fit rows to variant indices; null means the identity.
  const uint32_t* row_map = nullptr;
  uint32_t n_annot = 0;
  double m_tot = 0;
  double nbar = 0;
  double hsq1 = 0;
  double hsq2 = 0;
  double intercept_hsq1 = 1.0;
  double intercept_hsq2 = 1.0;
  uint32_t constrain_intercept = 0;
  double fixed_intercept = 0;
  // Optional leading annotation columns of a partitioned fit (n_annot >= 2):
  // when lead_ct is nonzero, columns 0 .. lead_ct - 1 are ld_lead (n_snp x
  // lead_ct, row-major) and columns lead_ct .. n_annot - 1 are ld (n_snp x
  // (n_annot - lead_ct)), so a caller can put a few columns in front of a
  // large matrix without copying it.
  const double* ld_lead = nullptr;
  uint32_t lead_ct = 0;
};

// Result of one block-jackknife fit. delete_values row b holds the estimate
// without block b; jknife_cov is p x p row-major.
struct TessarJknifeStruct {
  uint32_t n_blocks = 0;
  uint32_t n_params = 0;
  std::vector<double> est;
  std::vector<double> jknife_est;
  std::vector<double> jknife_se;
  std::vector<double> jknife_cov;
  std::vector<double> delete_values;
};

// Full regression: aggregate start, starting weights, scaled design, then a
// constrained or free intercept fit (IRWLS for at most one annotation, one
// weighted fit for a partitioned regression) or the two-step estimator.
// fixed_intercept and two_step_cutoff may be null. *nbar_out receives the
// mean sample size first, so also on failure. Coefficients: annotations
// first, then the intercept when it is free; two-step gives (slope, intercept).
// One annotation is handed to TessarRegressSmall (regress_small.h), which
// gives the same results in fewer passes.
int TessarRegress(const TessarRegCtxStruct& ctx, const double* y,
                  uint32_t n_snp, uint32_t n_blocks,
                  const double* fixed_intercept, const double* two_step_cutoff,
                  const double* two_step_stat, double default_intercept,
                  TessarJknifeStruct* jknife, double* nbar_out);

// Partitioned fits (n_annot >= 2) of several regressions over the same rows
// and response that differ only in their leading columns (ld_lead), row
// totals (ld_tot), weight LD Scores and m_tot: they must share ld, n,
// n_annot and lead_ct. Each jknifes[g] and results[g] (0 or 1) are exactly
// what TessarRegress would give for ctxs[g] (same operations in the same
// order); the rows are walked once for all of them, each row's scaled
// shared values formed once. *nbar_out receives the mean sample size.
void TessarRegressBatch(const TessarRegCtxStruct* ctxs, uint32_t count,
                        const double* y, uint32_t n_snp, uint32_t n_blocks,
                        const double* fixed_intercept, double default_intercept,
                        TessarJknifeStruct* jknifes, double* nbar_out,
                        int* results);

// Two re-weightings from the starting weights w, then the weighted block
// jackknife with the last weights. x is n_rows x p row-major.
int TessarIrwls(const TessarRegCtxStruct& ctx, const double* x,
                const double* y, const double* w, uint32_t n_rows, uint32_t p,
                const std::vector<uint32_t>& separators,
                TessarJknifeStruct* jknife);

// One weighted least-squares fit; the weights are given as square roots.
int TessarWls(const double* x, const double* y, const double* sqrt_w,
              uint32_t n_rows, uint32_t p, double* coef);

// Solves the p x p system a x = b (a row-major) by Gauss-Jordan elimination
// with partial pivoting. Returns 1 when singular. a and b are not changed.
int TessarSolve(uint32_t p, const double* a, const double* b, double* x);

// Regression weights of the n_rows fit rows from a coefficient vector of
// length p (the intercept is coef[p - 1] unless constrained).
void TessarUpdateWeights(const TessarRegCtxStruct& ctx, const double* coef,
                         uint32_t p, uint32_t n_rows, double* w);

// Block boundaries: n_blocks + 1 values, 0 first and n_rows last.
void TessarGetSeparators(uint32_t n_rows, uint32_t n_blocks,
                         std::vector<uint32_t>* separators);

// Weighted least squares with block jackknife: rows of x and y are multiplied
// by sqrt_w, then as TessarLstsqJknifeFast.
int TessarWeightedJknife(const double* x, const double* y,
                         const double* sqrt_w, uint32_t n_rows, uint32_t p,
                         const std::vector<uint32_t>& separators,
                         TessarJknifeStruct* jknife);

// Unweighted least squares with the fast block jackknife; the row count is
// the last separator.
int TessarLstsqJknifeFast(const double* x, const double* y, uint32_t p,
                          const std::vector<uint32_t>& separators,
                          TessarJknifeStruct* jknife);

// Pseudo-value mean, covariance and standard errors from est and
// delete_values (n_blocks and n_params set).
void TessarFinishJknife(TessarJknifeStruct* jknife);

// Combines the step-1 (slope, intercept) and step-2 (slope) jackknives of the
// two-step estimator; a1 is the step-1 intercept and c the slope's
// sensitivity to it.
void TessarCombineTwostep(const TessarJknifeStruct& j1,
                          const TessarJknifeStruct& j2, double a1, double c,
                          TessarJknifeStruct* out);

// Jackknife of a scalar ratio with delete values numer[b] / denom[b].
void TessarRatioJknife(double est, const double* numer, const double* denom,
                       uint32_t n_blocks, double* jknife_est_out,
                       double* se_out);

// Jackknife of p ratios sharing one denominator per block; numer is
// n_blocks x p row-major. cov_out (p x p) and se_out (p) are replaced.
void TessarRatioJknifeMulti(const double* est, const double* numer,
                            const double* denom, uint32_t n_blocks, uint32_t p,
                            std::vector<double>* cov_out,
                            std::vector<double>* se_out);

// The cross-product kernel, exposed for tests and benchmarks: adds
// buf[r][j] * buf[r][k] for the rows r < rows, one row at a time in row
// order, to acc[j][k] for every j <= k (some entries below the diagonal may
// be updated as well). buf is rows x stride and acc stride x stride, both
// row-major, stride a multiple of 8. kernel: 0 picks the fastest available,
// 1 the two-wide SSE2 one, 2 the AVX2 one, 3 the AVX-512 one (a processor
// without the asked-for extension gets the next narrower kernel it has).
// Returns the kernel used. All kernels give the same bits.
uint32_t TessarAccumulateCrossprod(const double* buf, uint32_t rows,
                                   uint32_t stride, double* acc,
                                   uint32_t kernel);

// Most threads a wide jackknife uses (default 2; tests set 1 to compare).
extern uint32_t g_tessar_jknife_threads;

// lo when x < lo, hi when hi < x, else x (a NaN x comes back unchanged).
inline double TessarClamp(double x, double lo, double hi) {
  return x < lo ? lo : (hi < x ? hi : x);
}

}  // namespace varnel2

#endif  // VARNEL_TESSAR_REGRESS_REGRESS_H_

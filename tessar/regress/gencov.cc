// Genetic covariance model and its log summary (see gencov.h).
#include "tessar/regress/gencov.h"

#include <algorithm>
#include <cmath>

#include "foundation/errors.h"
#include "tessar/regress/hsq.h"
#include "tessar/regress/regress.h"

namespace varnel2 {

// Regresses z1*z2 on the LD Scores through TessarRegress, then turns the jackknife it returns into
// totals, standard errors and delete values with the helpers shared with the heritability model.
// The engine's coefficients carry a factor nbar, the mean of the n passed in, so totals divide by
// it while the intercept does not. TessarPrintGencov only reads the finished record and rescales
// as it prints.
int TessarGencovFit(const double* z1, const double* z2, const double* ld,
                    const double* ld_tot, const double* w_ld, const double* n1,
                    const double* n2, uint32_t n_snp, uint32_t n_annot,
                    const double* m, uint32_t n_blocks, double hsq1,
                    double hsq2, double intercept_hsq1, double intercept_hsq2,
                    const double* fixed_intercept,
                    const double* two_step_cutoff,
                    TessarGencovResultStruct* result) {
  const uint32_t a = n_annot;
  double m_tot = 0.0;
  for (uint32_t k = 0; k < a; ++k) m_tot += m[k];

  // Kept per thread and reused: an --rg run fits one covariance per pair.
  static thread_local std::vector<double> y;
  static thread_local std::vector<double> n;
  static thread_local std::vector<double> stat;
  // Stale values from the previous pair do no harm: the loop below overwrites all n_snp entries of
  // the three arrays.
  y.resize(n_snp);
  n.resize(n_snp);
  stat.resize(n_snp);
  for (uint32_t i = 0; i < n_snp; ++i) {
    y[i] = z1[i] * z2[i];
    n[i] = std::sqrt(n1[i] * n2[i]);
    // A row ranks by its stronger trait: z1 = 1 and z2 = -6 give 36, although the product is only
    // -6.
    stat[i] = std::max(z1[i] * z1[i], z2[i] * z2[i]);
  }

  TessarRegCtxStruct ctx;
  // Kind 1 selects the covariance branch of TessarUpdateWeights, which reads both traits' sizes,
  // heritabilities and intercepts and clamps its own estimate to -1..1.
  ctx.kind = 1;
  ctx.ld = ld;
  ctx.ld_tot = ld_tot;
  ctx.w_ld = w_ld;
  ctx.n = n.data();
  ctx.n_trait1 = n1;
  ctx.n_trait2 = n2;
  ctx.n_annot = a;
  ctx.m_tot = m_tot;
  ctx.hsq1 = hsq1;
  ctx.hsq2 = hsq2;
  ctx.intercept_hsq1 = intercept_hsq1;
  ctx.intercept_hsq2 = intercept_hsq2;
  TessarJknifeStruct j;
  double nbar = 0;
  if (TessarRegress(ctx, y.data(), n_snp, n_blocks, fixed_intercept,
                    two_step_cutoff, stat.data(), 0.0, &j, &nbar)) {
    return 1;
  }

  TessarGencovResultStruct& r = *result;
  r.constrain_intercept = fixed_intercept ? 1 : 0;
  r.n_blocks = j.n_blocks;
  r.n_annot = a;
  double tot = 0.0;
  // With est 0.5, m 1000 and nbar 50000, an annotation adds 0.01.
  for (uint32_t k = 0; k < a; ++k) tot += (j.est[k] * m[k]) / nbar;
  r.tot = tot;
  TessarScaledJknife(j, m, a, nbar, &r.tot_se, &r.tot_delete_values,
                     &r.part_delete_values, &r.coef_cov);
  TessarFitIntercept(j, a, fixed_intercept, &r.intercept, &r.intercept_se);
  double s = 0.0;
  for (uint32_t i = 0; i < n_snp; ++i) s += y[i];
  r.mean_z1z2 = s / n_snp;
  r.tot_z = r.tot / r.tot_se;
  // Two-sided normal p-value, erfc(|z| / sqrt(2)): z = 1.96 gives about 0.05.
  r.tot_p = std::erfc(std::fabs(r.tot_z) * 0.7071067811865475);
  return 0;
}

void TessarPrintGencov(const TessarGencovResultStruct& r,
                       const double* samp_prev1, const double* pop_prev1,
                       const double* samp_prev2, const double* pop_prev2) {
  double f = 1.0;
  const char* scale = "Observed";
  if (samp_prev1 && pop_prev1 && samp_prev2 && pop_prev2) {
    // A covariance takes one square root from each trait's variance factor: factors 4 and 9 give f
    // = 6.
    f = std::sqrt(TessarLiabilityFactor(*samp_prev1, *pop_prev1)) *
        std::sqrt(TessarLiabilityFactor(*samp_prev2, *pop_prev2));
    scale = "Liability";
  }
  char b1[32];
  char b2[32];
  TessarLog("\nGenetic Covariance\n");
  TessarLog("Total %s scale gencov: %s (%s)\n", scale,
            TessarFmt(f * r.tot, b1, sizeof(b1)),
            TessarFmt(f * r.tot_se, b2, sizeof(b2)));
  TessarLog("Mean z1*z2: %s\n", TessarFmt(r.mean_z1z2, b1, sizeof(b1)));
  if (r.constrain_intercept) {
    TessarLog("Intercept: constrained to %s\n",
              TessarFmt(r.intercept, b1, sizeof(b1)));
  } else {
    TessarLog("Intercept: %s (%s)\n", TessarFmt(r.intercept, b1, sizeof(b1)),
              TessarFmt(r.intercept_se, b2, sizeof(b2)));
  }
}

}  // namespace varnel2

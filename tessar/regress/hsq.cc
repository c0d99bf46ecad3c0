// Heritability model, chi-square filter and report (see hsq.h).
#include "tessar/regress/hsq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/distributions.h"
#include "foundation/errors.h"
#include "tessar/common/kept_median.h"
#include "tessar/common/out_file.h"
#include "tessar/regress/regress.h"

namespace varnel2 {
namespace {

// Turns the jackknife of a chi-square regression into heritability figures and holds the helpers
// the covariance model borrows. TessarHsqFit runs TessarRegress, divides the coefficients by nbar,
// and calls TessarScaledJknife; with several annotations FitProportions follows, and it reads the
// cat, tot and tot_delete_values already stored in the record, so that order matters.
// TessarPrintHsq only reads the finished record. The row filter and matrix writer stand apart from
// the fit, while the median also supplies its lambda_gc.
double NaNValue() {
  // volatile keeps the division at run time; a folded constant could carry a different sign bit.
  volatile double zero = 0.0;
  return zero / zero;
}

// Proportions of heritability and their jackknife covariance (A >= 2).
void FitProportions(const TessarJknifeStruct& j, const double* m, double nbar,
                    double m_tot, TessarHsqResultStruct* r) {
  const uint32_t a = r->n_annot;
  const uint32_t nb = r->n_blocks;
  // The delete values have p columns, one more than a when the intercept is free, so they are
  // indexed with stride p while numer uses stride a.
  const uint32_t p = j.n_params;
  std::vector<double> numer(static_cast<size_t>(nb) * a);
  for (uint32_t b = 0; b < nb; ++b) {
    for (uint32_t k = 0; k < a; ++k) {
      // Category k's heritability without block b. TessarRatioJknifeMulti divides it by the total
      // without the same block, so the errors reflect how category and total vary together.
      numer[static_cast<size_t>(b) * a + k] =
          (m[k] * j.delete_values[static_cast<size_t>(b) * p + k]) / nbar;
    }
  }
  for (uint32_t k = 0; k < a; ++k) {
    r->prop[k] = r->cat[k] / r->tot;
    // Share of heritability over share of variants: cat 0.1 of tot 0.4 with 1000 of 10000 variants
    // gives 0.25 / 0.1 = 2.5.
    r->enrichment[k] = (r->cat[k] / m[k]) / (r->tot / m_tot);
  }
  TessarRatioJknifeMulti(r->prop.data(), numer.data(),
                         r->tot_delete_values.data(), nb, a, &r->prop_cov,
                         &r->prop_se);
}

// Below this many values the plain selection on a copy is as quick.
constexpr size_t kBucketMedianMin = 4096;

}  // namespace

void TessarFitIntercept(const TessarJknifeStruct& j, uint32_t a,
                        const double* fixed_intercept, double* intercept,
                        double* intercept_se) {
  // est[a] may be read only when the intercept was fitted; in a partitioned fit with a fixed one
  // the jackknife has just a parameters and index a is past its end.
  if (fixed_intercept) {
    *intercept = *fixed_intercept;
    *intercept_se = NaNValue();
  } else {
    *intercept = j.est[a];
    *intercept_se = j.jknife_se[a];
  }
}

void TessarScaledJknife(const TessarJknifeStruct& j, const double* m, uint32_t a,
                        double nbar, double* tot_se, std::vector<double>* tot_delete,
                        std::vector<double>* part_delete, std::vector<double>* coef_cov) {
  const uint32_t p = j.n_params;
  const uint32_t nb = j.n_blocks;
  const double* cov = j.jknife_cov.data();
  const double nbar2 = nbar * nbar;
  double tot_var = 0.0;
  for (uint32_t jj = 0; jj < a; ++jj) {
    for (uint32_t k = 0; k < a; ++k) {
      // Variance of a weighted sum, so off-diagonal terms count twice: m = (2, 3), variances 1,
      // covariance 0.5 and nbar 1 give 4 + 9 + 6 = 19. The loops stop at a, which leaves a free
      // intercept's row and column out.
      tot_var += ((m[k] * m[jj]) * cov[static_cast<size_t>(jj) * p + k]) / nbar2;
    }
  }
  *tot_se = sqrt(tot_var);
  tot_delete->assign(nb, 0.0);
  part_delete->assign(static_cast<size_t>(nb) * a, 0.0);
  for (uint32_t b = 0; b < nb; ++b) {
    const double* db = j.delete_values.data() + static_cast<size_t>(b) * p;
    double s = 0.0;
    for (uint32_t k = 0; k < a; ++k) s += m[k] * db[k];
    (*tot_delete)[b] = s / nbar;
    // These stay per variant, without m, and so compare with coef rather than with cat.
    for (uint32_t k = 0; k < a; ++k) (*part_delete)[static_cast<size_t>(b) * a + k] = db[k] / nbar;
  }
  coef_cov->assign(static_cast<size_t>(a) * a, 0.0);
  for (uint32_t jj = 0; jj < a; ++jj) {
    for (uint32_t k = 0; k < a; ++k) {
      (*coef_cov)[static_cast<size_t>(jj) * a + k] = cov[static_cast<size_t>(jj) * p + k] / nbar2;
    }
  }
}

int TessarHsqFit(const double* chisq, const double* ld, const double* ld_tot,
                 const double* w_ld, const double* n, uint32_t n_snp,
                 uint32_t n_annot, const double* m, uint32_t n_blocks,
                 const double* fixed_intercept, const double* two_step_cutoff,
                 TessarHsqResultStruct* result) {
  const uint32_t a = n_annot;
  double m_tot = 0.0;
  for (uint32_t k = 0; k < a; ++k) m_tot += m[k];

  TessarRegCtxStruct ctx;
  // Kind 0 makes TessarUpdateWeights work from this fit's own estimate, clamped to 0..1, without
  // the second trait's fields.
  ctx.kind = 0;
  ctx.ld = ld;
  ctx.ld_tot = ld_tot;
  ctx.w_ld = w_ld;
  ctx.n = n;
  ctx.n_annot = a;
  ctx.m_tot = m_tot;
  ctx.intercept_hsq1 = 1.0;
  ctx.intercept_hsq2 = 1.0;
  TessarJknifeStruct j;
  double nbar = 0;
  // chisq serves both as the response and as the two-step statistic. The default intercept is 1.0,
  // the mean of a one-degree chi-square without signal, where the covariance fit passes 0.0.
  if (TessarRegress(ctx, chisq, n_snp, n_blocks, fixed_intercept,
                    two_step_cutoff, chisq, 1.0, &j, &nbar)) {
    return 1;
  }

  TessarHsqResultStruct& r = *result;
  // n_annot and n_blocks have to be set before FitProportions, which takes its dimensions from the
  // record.
  r.n_annot = a;
  r.constrain_intercept = fixed_intercept ? 1 : 0;
  r.n_blocks = j.n_blocks;
  const uint32_t p = j.n_params;
  const double* cov = j.jknife_cov.data();
  const double nbar2 = nbar * nbar;

  r.coef.assign(a, 0.0);
  r.coef_se.assign(a, 0.0);
  r.cat.assign(a, 0.0);
  r.cat_se.assign(a, 0.0);
  for (uint32_t k = 0; k < a; ++k) {
    r.coef[k] = j.est[k] / nbar;
    const double v = cov[static_cast<size_t>(k) * p + k] / nbar2;
    r.coef_se[k] = sqrt(v);
    r.cat[k] = m[k] * r.coef[k];
    // v is the variance of one per-variant coefficient, so scaling by m[k] squares m[k]: a coef_se
    // of 1e-5 with 1000 variants gives 0.01.
    r.cat_se[k] = sqrt((m[k] * m[k]) * v);
  }
  double tot = 0.0;
  for (uint32_t k = 0; k < a; ++k) tot += r.cat[k];
  r.tot = tot;
  TessarScaledJknife(j, m, a, nbar, &r.tot_se, &r.tot_delete_values,
                     &r.part_delete_values, &r.coef_cov);

  TessarFitIntercept(j, a, fixed_intercept, &r.intercept, &r.intercept_se);

  const double nan = NaNValue();
  // With one annotation these NaNs remain, since FitProportions is skipped.
  r.prop.assign(a, nan);
  r.prop_se.assign(a, nan);
  r.enrichment.assign(a, nan);
  r.m_prop.assign(a, 0.0);
  for (uint32_t k = 0; k < a; ++k) r.m_prop[k] = m[k] / m_tot;
  if (a != 1) FitProportions(j, m, nbar, m_tot, &r);

  double s = 0.0;
  for (uint32_t i = 0; i < n_snp; ++i) s += chisq[i];
  r.mean_chisq = s / n_snp;
  // 0.4549 is the median of a chi-square with one degree of freedom, so test statistics without
  // inflation give about 1.
  r.lambda_gc = TessarMedian(chisq, n_snp) / 0.4549;

  r.ratio_valid = 0;
  r.ratio = nan;
  r.ratio_se = nan;
  // The test keeps the denominator positive, and a NaN mean fails it too. Intercept 1.05 with mean
  // 1.25 gives 0.05 / 0.25 = 0.2. The standard error treats the mean as a constant.
  if (!fixed_intercept && r.mean_chisq > 1) {
    r.ratio_valid = 1;
    r.ratio = (r.intercept - 1) / (r.mean_chisq - 1);
    r.ratio_se = r.intercept_se / (r.mean_chisq - 1);
  }
  return 0;
}

void TessarPrintHsq(const TessarHsqResultStruct& r, const char* title,
                    const double* samp_prev, const double* pop_prev) {
  // The factor is applied only to the printed numbers; the record stays on the observed scale.
  double f = 1.0;
  const char* scale = "Observed";
  if (samp_prev && pop_prev) {
    f = TessarLiabilityFactor(*samp_prev, *pop_prev);
    scale = "Liability";
  }
  char b1[32];
  char b2[32];
  if (title) TessarLog("\n%s\n", title);
  TessarLog("Total %s scale h2: %s (%s)\n", scale,
            TessarFmt(f * r.tot, b1, sizeof(b1)),
            TessarFmt(f * r.tot_se, b2, sizeof(b2)));
  if (r.n_annot > 1) {
    TessarLog(
        "Categories: %u (see the .results file for the per-category "
        "estimates)\n",
        r.n_annot);
  }
  TessarLog("Lambda GC: %s\n", TessarFmt(r.lambda_gc, b1, sizeof(b1)));
  TessarLog("Mean Chi^2: %s\n", TessarFmt(r.mean_chisq, b1, sizeof(b1)));
  if (r.constrain_intercept) {
    TessarLog("Intercept: constrained to %s\n",
              TessarFmt(r.intercept, b1, sizeof(b1)));
    // A constrained intercept has no ratio, because the fit computes one only for a free
    // intercept.
    return;
  }
  TessarLog("Intercept: %s (%s)\n", TessarFmt(r.intercept, b1, sizeof(b1)),
            TessarFmt(r.intercept_se, b2, sizeof(b2)));
  if (!r.ratio_valid) {
    TessarLog("Ratio: NA (mean chi^2 < 1)\n");
  } else if (r.ratio < 0) {
    TessarLog("Ratio < 0 (usually indicates GC correction).\n");
  } else {
    TessarLog("Ratio: %s (%s)\n", TessarFmt(r.ratio, b1, sizeof(b1)),
              TessarFmt(r.ratio_se, b2, sizeof(b2)));
  }
}

// Computes k^2 (1-k)^2 / (p (1-p) phi^2), where z is the normal threshold with upper tail k and
// phi the normal density there. For p = k = 0.5, z is 0, phi about 0.399 and the factor about
// 1.57.
double TessarLiabilityFactor(double p, double k) {
  const double z = TessarNormalIsf(k);
  // For k outside (0, 1) this forces phi to 0, so the division cannot return a plausible finite
  // factor: k = 0 ends as 0 / 0.
  const double t = (k > 0 && k < 1) ? (-0.5 * z) * z : -INFINITY;
  const double phi = exp(t) / 2.5066282746310002;
  return (((k * k) * (1 - k)) * (1 - k)) / ((((1 - p) * p) * phi) * phi);
}

void TessarFilterChisq(double ceiling, TessarDataStruct* data,
                       uint32_t two_trait) {
  TessarDataStruct& d = *data;
  const size_t n = d.z.size();
  const uint32_t ac = d.annot_ct;
  // The optional columns are detected once, before anything shrinks; those present must run
  // parallel to z.
  const bool alleles = !d.a1.empty();
  const bool ids = !d.ids.empty();
  const double ceiling2 = ceiling * ceiling;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const double z = d.z[i];
    // With ceiling 30 the two-trait limit is 900: z1 = 10, z2 = 2 gives 400 and stays, though z1
    // alone would be dropped at 100. A NaN fails either comparison, so its row goes.
    const bool keep = two_trait
                          ? ceiling2 > ((z * z) * d.second_z[i]) * d.second_z[i]
                          : z * z < ceiling;
    if (!keep) continue;
    // Until the first removal each row is already in place, and moving an id onto itself need not
    // preserve it. Afterwards kept < i, so a copy lands only on rows already handled.
    if (kept != i) {
      std::copy(d.ld_scores.begin() + i * ac, d.ld_scores.begin() + (i + 1) * ac,
                d.ld_scores.begin() + kept * ac);
      d.ld_tot[kept] = d.ld_tot[i];
      d.w_ld[kept] = d.w_ld[i];
      d.z[kept] = d.z[i];
      d.n[kept] = d.n[i];
      if (ids) d.ids[kept] = std::move(d.ids[i]);
      if (alleles) {
        d.a1[kept] = d.a1[i];
        d.a2[kept] = d.a2[i];
      }
      if (two_trait) {
        d.second_z[kept] = d.second_z[i];
        d.second_n[kept] = d.second_n[i];
      }
    }
    ++kept;
  }
  d.ld_scores.resize(kept * ac);
  d.ld_tot.resize(kept);
  d.w_ld.resize(kept);
  d.z.resize(kept);
  d.n.resize(kept);
  if (ids) d.ids.resize(kept);
  if (alleles) {
    d.a1.resize(kept);
    d.a2.resize(kept);
  }
  if (two_trait) {
    d.second_z.resize(kept);
    d.second_n.resize(kept);
  }
  TessarLog("Removed %u variants with chi^2 > %g (%u remain).\n",
            static_cast<uint32_t>(n - kept), ceiling,
            static_cast<uint32_t>(kept));
}

int TessarWriteMatrix(const std::string& path, const double* values,
                      uint64_t rows, uint32_t cols, const char* description) {
  FILE* f = TessarOpenOutput(path);
  if (!f) return 1;
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      // 18 decimals make 19 significant digits, more than the 17 that identify a double exactly.
      fprintf(f, c ? " %.18e" : "%.18e", values[r * cols + c]);
    }
    fputc('\n', f);
  }
  // Buffered output can fail as late as the close, so success is logged only after it.
  if (TessarCloseOutput(f, path)) return 1;
  TessarLog("Printing %s to %s .\n", description, path.c_str());
  return 0;
}

double TessarMedian(const double* values, size_t n) {
  if (n == 0) return NaNValue();
  double median;
  auto value = [values](size_t i) { return values[i]; };
  auto all = [](size_t) { return true; };
  // A false return from the bucket method falls through to the selection below, which handles any
  // n.
  if (n >= kBucketMedianMin && TessarKeptMedian(value, all, n, &median)) return median;
  std::vector<double> v(values, values + n);
  // Total order with NaN last: a plain "<" is not a strict weak order once a
  // NaN is present, and selection under it may read past the range.
  auto less = [](double a, double b) {
    return std::isnan(b) ? !std::isnan(a) : a < b;
  };
  const size_t mid = n / 2;
  // Afterwards nothing before mid ranks above v[mid], so for even n the lower middle value is the
  // maximum of the front part: {4, 1, 3, 2} gives hi 3, lo 2 and median 2.5.
  std::nth_element(v.begin(), v.begin() + mid, v.end(), less);
  const double hi = v[mid];
  if (n & 1) return hi;
  const double lo = *std::max_element(v.begin(), v.begin() + mid, less);
  return (lo + hi) / 2;
}

}  // namespace varnel2

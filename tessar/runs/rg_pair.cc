// One genetic-correlation pair's shared steps (see rg_pair.h).
#include "tessar/runs/rg_pair.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "tessar/regress/regress.h"

namespace varnel2 {

// Settles which intercepts are fixed and whether the two-step cutoff applies before a pair is
// fitted, then turns the finished fits into a correlation, log text, matrix files and a table row.
// TessarRgCorrelate fills the summary that the correlation log and the row read, so it has to run
// before both. The summary holds the second trait's heritability but not the first's, which the
// row takes as separate arguments. The columns named here must stay in the order in which
// TessarRgRow prints its values.
const char kTessarRgHeader[] =
    "p1\tp2\trg\tse\tz\tp\th2_p1\th2_p1_se\th2_obs\th2_obs_se\th2_int\th2_int_se\t"
    "gcov\tgcov_se\tgcov_int\tgcov_int_se\n";

// Expects a freshly built record: pointers are only ever set here, never reset to null, so a
// reused record would keep the fixed intercepts of an earlier pair.
void TessarRgPairIntercepts(const TessarOptsStruct& opts, uint32_t i1, uint32_t ik,
                            uint32_t gencov_index, TessarRgInterceptsStruct* pi) {
  // The values are left at the record's defaults, so this fixes both heritability intercepts at 1
  // and the covariance intercept at 0, and the per-trait options are not consulted.
  if (opts.no_intercept) {
    pi->fixed_h2_1 = &pi->h2_1;
    pi->fixed_h2_k = &pi->h2_k;
    pi->fixed_gencov = &pi->gencov;
    return;
  }
  if (const double* v = TessarOptAt(opts.intercept_h2, i1)) {
    pi->h2_1 = *v;
    pi->fixed_h2_1 = &pi->h2_1;
  }
  if (const double* v = TessarOptAt(opts.intercept_h2, ik)) {
    pi->h2_k = *v;
    pi->fixed_h2_k = &pi->h2_k;
  }
  if (gencov_index != kTessarNoGencovIndex) {
    if (const double* v = TessarOptAt(opts.intercept_gencov, gencov_index)) {
      pi->gencov = *v;
      pi->fixed_gencov = &pi->gencov;
    }
  }
}

// The result points at the caller's cutoff variable, which must outlive every use of it. With one
// annotation and no options the cutoff is 30; with three annotations and no --two-step the result
// is null and the cutoff is left untouched.
const double* TessarRgTwoStep(const TessarOptsStruct& opts, uint32_t a, uint32_t i1,
                              double* cutoff, bool* ignored) {
  const bool intercept1_free = !opts.no_intercept && !TessarOptAt(opts.intercept_h2, i1);
  *ignored = false;
  // An explicit cutoff is honoured even when the first trait's intercept is fixed, because another
  // regression of the pair may still have a free one.
  if (opts.two_step_given) {
    *cutoff = opts.two_step;
    if (a > 1) {
      *ignored = true;
      return nullptr;
    }
    return cutoff;
  }
  // The default looks at the first trait's intercept alone, so fixing only the second trait's does
  // not turn it off.
  if (intercept1_free && a == 1) {
    *cutoff = 30;
    return cutoff;
  }
  return nullptr;
}

void TessarRgLogTwoStep(const double* two_step, bool ignored) {
  if (ignored) {
    TessarLog("Ignoring --two-step: it is not defined for a partitioned regression.\n");
  }
  if (two_step) {
    TessarLog("Using two-step estimator with cutoff at %g.  It applies to whichever of\n"
              "the three regressions has a free intercept.\n",
              *two_step);
  }
}

// A fixed intercept or a second annotation rules the shortage out before any row is counted. The
// comparison is strict: with 200 blocks and a cutoff of 30, 199 rows under 30 are a shortage and
// 200 are not, and a row at exactly 30 does not count.
bool TessarRgTwoStepShortage(const double* two_step, const double* fixed, uint32_t a,
                             const double* stat, uint32_t n, uint32_t blocks) {
  if (!two_step || fixed || a > 1) return false;
  uint32_t below = 0;
  for (uint32_t i = 0; i < n; ++i) below += stat[i] < *two_step;
  return below < blocks;
}

// The heritability and covariance columns are filled before any check, so they are reported even
// when no correlation can be formed. With a covariance of 0.1 and heritabilities of 0.2 and 0.45,
// rg is 0.1 / sqrt(0.09), about 0.333.
TessarRgOutcome TessarRgCorrelate(const TessarRgFitsStruct& f, TessarRgSummaryStruct* s) {
  s->h2 = f.hsqk.tot;
  s->h2_se = f.hsqk.tot_se;
  s->h2_int = f.hsqk.intercept;
  s->h2_int_se = f.hsqk.intercept_se;
  s->gcov = f.gencov.tot;
  s->gcov_se = f.gencov.tot_se;
  s->gcov_int = f.gencov.intercept;
  s->gcov_int_se = f.gencov.intercept_se;
  const double h1 = f.hsq1.tot;
  const double hk = f.hsqk.tot;
  // Written as a negated test so that a NaN heritability also ends here, before the square root
  // and the division.
  if (!(h1 > 0 && hk > 0)) return kTessarRgH2OutOfBounds;
  const double rg = f.gencov.tot / std::sqrt(h1 * hk);
  s->rg = rg;
  const uint32_t nb = f.gencov.n_blocks;
  // Each block's denominator is rebuilt from the delete values of both traits, so the jackknife
  // sees the denominator vary along with the covariance.
  std::vector<double> denom(nb);
  for (uint32_t b = 0; b < nb; ++b) {
    const double d = f.hsq1.tot_delete_values[b] * f.hsqk.tot_delete_values[b];
    // Returning here leaves rg set while its standard error, z and p stay not available.
    if (d <= 0) return kTessarRgNonpositiveBlock;
    denom[b] = std::sqrt(d);
  }
  double pseudo_mean = 0;
  double se = 0;
  TessarRatioJknife(rg, f.gencov.tot_delete_values.data(), denom.data(), nb, &pseudo_mean,
                    &se);
  s->rg_se = se;
  s->rg_z = rg / se;
  // The two-sided normal p-value, erfc(|z| / sqrt(2)): z = 1.96 gives about 0.05. Using erfc
  // directly keeps tiny p-values that 1 minus a cumulative probability would round to 0.
  s->rg_p = std::erfc(std::fabs(s->rg_z) * 0.7071067811865475);
  return kTessarRgEstimated;
}

void TessarRgLogFits(const TessarRgFitsStruct& f, const TessarOptsStruct& opts, uint32_t i1,
                     uint32_t ik, bool print_first, const char* title_k) {
  // The first trait's prevalences are looked up even when its heritability is not printed, since
  // the covariance output takes those of both traits.
  const double* samp1 = TessarOptAt(opts.samp_prev, i1);
  const double* pop1 = TessarOptAt(opts.pop_prev, i1);
  const double* sampk = TessarOptAt(opts.samp_prev, ik);
  const double* popk = TessarOptAt(opts.pop_prev, ik);
  if (print_first) TessarPrintHsq(f.hsq1, "Heritability of phenotype 1", samp1, pop1);
  TessarPrintHsq(f.hsqk, title_k, sampk, popk);
  TessarPrintGencov(f.gencov, samp1, pop1, sampk, popk);
}

void TessarRgLogCorrelation(const TessarRgSummaryStruct& s, TessarRgOutcome outcome) {
  // Two buffers, because the estimate and its standard error are formatted for the same log call.
  char b1[32];
  char b2[32];
  TessarLog("\nGenetic Correlation\n");
  if (outcome == kTessarRgH2OutOfBounds) {
    TessarLog("Genetic Correlation: NA (h2 out of bounds)\n"
              "WARNING: One of the h2's was out of bounds.  This usually indicates a\n"
              "data-munging error or that h2 or N is low.\n");
    return;
  }
  if (outcome == kTessarRgNonpositiveBlock) {
    TessarLog("Genetic Correlation: %s (NA) (a jackknife block had nonpositive h2)\n",
              TessarFmt(s.rg, b1, sizeof(b1)));
    return;
  }
  TessarLog("Genetic Correlation: %s (%s)\n", TessarFmt(s.rg, b1, sizeof(b1)),
            TessarFmt(s.rg_se, b2, sizeof(b2)));
  // Beyond 1.2 in either direction the warning replaces the z-score and P lines in the log; the
  // summary still holds both values.
  if (s.rg > 1.2 || s.rg < -1.2) {
    TessarLog("WARNING: rg was out of bounds.  This often means that h2 is not\n"
              "significantly different from zero.\n");
  } else {
    TessarLog("Z-score: %s\n", TessarFmt(s.rg_z, b1, sizeof(b1)));
    TessarLog("P: %s\n", TessarFmt(s.rg_p, b1, sizeof(b1)));
  }
}

// The dimensions come from the covariance fit and are applied to all three, so the fits must share
// their annotation and block counts. Writing stops at the first failure, and files already written
// stay in place.
int TessarRgWritePairFiles(const std::string& stem, const TessarRgFitsStruct& f,
                           const TessarOptsStruct& opts) {
  const uint32_t a = f.gencov.n_annot;
  const uint32_t b = f.gencov.n_blocks;
  if (opts.print_cov &&
      (TessarWriteMatrix(stem + ".hsq1.cov", f.hsq1.coef_cov.data(), a, a,
                         "the covariance matrix of the phenotype 1 estimates") ||
       TessarWriteMatrix(stem + ".hsq2.cov", f.hsqk.coef_cov.data(), a, a,
                         "the covariance matrix of the phenotype 2 estimates") ||
       TessarWriteMatrix(stem + ".gencov.cov", f.gencov.coef_cov.data(), a, a,
                         "the covariance matrix of the genetic covariance estimates"))) {
    return 1;
  }
  if (opts.print_delete_vals &&
      (TessarWriteMatrix(stem + ".hsq1.delete", f.hsq1.tot_delete_values.data(), b, 1,
                         "phenotype 1 delete values") ||
       TessarWriteMatrix(stem + ".hsq2.delete", f.hsqk.tot_delete_values.data(), b, 1,
                         "phenotype 2 delete values") ||
       TessarWriteMatrix(stem + ".gencov.delete", f.gencov.tot_delete_values.data(), b, 1,
                         "genetic covariance delete values") ||
       TessarWriteMatrix(stem + ".hsq1.part_delete", f.hsq1.part_delete_values.data(), b, a,
                         "partitioned phenotype 1 delete values") ||
       TessarWriteMatrix(stem + ".hsq2.part_delete", f.hsqk.part_delete_values.data(), b, a,
                         "partitioned phenotype 2 delete values") ||
       TessarWriteMatrix(stem + ".gencov.part_delete", f.gencov.part_delete_values.data(),
                         b, a, "partitioned genetic covariance delete values"))) {
    return 1;
  }
  return 0;
}

std::string TessarRgRow(const std::string& p1, const std::string& pk, double h2_1,
                        double h2_1_se, const TessarRgSummaryStruct& s) {
  // Only the numbers go through the fixed buffer: 14 values of at most 16 characters, each with a
  // tab, plus the line feed make 239 bytes. The trait labels can be of any length, so they are
  // appended to the string instead.
  char buf[512];
  const int len = snprintf(buf, sizeof(buf),
                           "\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g"
                           "\t%.9g\t%.9g\t%.9g\n",
                           s.rg, s.rg_se, s.rg_z, s.rg_p, h2_1, h2_1_se, s.h2, s.h2_se,
                           s.h2_int, s.h2_int_se, s.gcov, s.gcov_se, s.gcov_int,
                           s.gcov_int_se);
  std::string row = p1;
  row += '\t';
  row += pk;
  row.append(buf, static_cast<size_t>(len));
  return row;
}

}  // namespace varnel2

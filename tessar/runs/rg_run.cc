// The --rg run: the genetic correlation of the first trait with each of the
// others. The first file and its join with the LD Scores are made once; per
// further trait only its own file is read and joined to them. Writes
// <prefix>.rg and, on request, the per-pair covariance and delete-value
// files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "tessar/common/options.h"
#include "tessar/common/out_file.h"
#include "tessar/readers/sumstats.h"
#include "tessar/regress/gencov.h"
#include "tessar/regress/hsq.h"
#include "tessar/regress/regress.h"
#include "tessar/runs/rg_join.h"
#include "tessar/runs/runs.h"

namespace varnel2 {

namespace {

// One pair's entry of the summary; everything starts as not available.
struct RgSummaryStruct {
  double rg = NotAvailable();
  double rg_se = NotAvailable();
  double rg_z = NotAvailable();
  double rg_p = NotAvailable();
  double h2 = NotAvailable();
  double h2_se = NotAvailable();
  double h2_int = NotAvailable();
  double h2_int_se = NotAvailable();
  double gcov = NotAvailable();
  double gcov_se = NotAvailable();
  double gcov_int = NotAvailable();
  double gcov_int_se = NotAvailable();
};

// The fixed intercepts of one pair; a null pointer leaves that one free.
struct PairInterceptsStruct {
  double h2_1 = 1.0;
  double h2_k = 1.0;
  double gencov = 0.0;
  const double* fixed_h2_1 = nullptr;
  const double* fixed_h2_k = nullptr;
  const double* fixed_gencov = nullptr;
};

PairInterceptsStruct PairIntercepts(const TessarOptsStruct& opts, uint32_t i) {
  PairInterceptsStruct pi;
  if (opts.no_intercept) {
    pi.fixed_h2_1 = &pi.h2_1;
    pi.fixed_h2_k = &pi.h2_k;
    pi.fixed_gencov = &pi.gencov;
    return pi;
  }
  if (const double* v = TessarOptAt(opts.intercept_h2, 0)) {
    pi.h2_1 = *v;
    pi.fixed_h2_1 = &pi.h2_1;
  }
  if (const double* v = TessarOptAt(opts.intercept_h2, i)) {
    pi.h2_k = *v;
    pi.fixed_h2_k = &pi.h2_k;
  }
  if (const double* v = TessarOptAt(opts.intercept_gencov, i)) {
    pi.gencov = *v;
    pi.fixed_gencov = &pi.gencov;
  }
  return pi;
}

// Decides, once for the run, whether the two-step estimator is used and
// announces it; returns its cutoff or null.
const double* DecideTwoStep(const TessarOptsStruct& opts, uint32_t a,
                            double* cutoff) {
  const bool intercept1_free =
      !opts.no_intercept && !TessarOptAt(opts.intercept_h2, 0);
  const double* two_step = nullptr;
  if (opts.two_step_given) {
    *cutoff = opts.two_step;
    if (a > 1) {
      TessarLog("Ignoring --two-step: it is not defined for a partitioned regression.\n");
    } else {
      two_step = cutoff;
    }
  } else if (intercept1_free && a == 1) {
    *cutoff = 30;
    two_step = cutoff;
  }
  if (two_step) {
    TessarLog("Using two-step estimator with cutoff at %g.  It applies to whichever of\n"
              "the three regressions has a free intercept.\n",
              *cutoff);
  }
  return two_step;
}

// True when a failed fit was the engine's two-step shortage, which the
// engine has reported itself: the estimator applied (free intercept, one
// annotation) and fewer variants than blocks lie below the cutoff.
bool TwoStepShortage(const double* two_step, const double* fixed, uint32_t a,
                     const std::vector<double>& stat, uint32_t blocks) {
  if (!two_step || fixed || a > 1) return false;
  uint32_t below = 0;
  for (double v : stat) below += v < *two_step;
  return below < blocks;
}

// The three fits of one pair.
struct PairFitsStruct {
  TessarHsqResultStruct hsq1;
  TessarHsqResultStruct hsqk;
  TessarGencovResultStruct gencov;
};

// Kept from pair to pair: the chi^2 buffers, and the first trait's last
// heritability fit with the first-trait rows it was fitted on. A pair's
// first-trait inputs (Z, N, LD Scores, weights) are the first trait's
// merged rows that the pair kept, in row order, so a pair that keeps the
// same rows (as traits munged against one list of variants with the same
// alleles do) has the same inputs bit for bit, hence the same fit, which
// is then not redone.
struct PairScratchStruct {
  std::vector<double> chisq1;
  std::vector<double> chisqk;
  std::vector<uint8_t> fit_rows;  // per first-trait row, 1 when in the kept fit
  bool have_hsq1 = false;
  TessarHsqResultStruct hsq1;
};

// True when the pair kept exactly the rows of the kept fit; signs is the
// join's per-row outcome (0: left out), or null when the rows cannot be
// told apart that way (the chi^2 ceiling removed some).
bool SameFirstRows(const std::vector<int8_t>* signs, const PairScratchStruct& sc) {
  if (!sc.have_hsq1 || !signs || signs->size() != sc.fit_rows.size()) return false;
  const int8_t* s = signs->data();
  const uint8_t* f = sc.fit_rows.data();
  uint8_t differ = 0;
  for (size_t r = 0; r < sc.fit_rows.size(); ++r) differ |= (s[r] != 0) ^ f[r];
  return !differ;
}

void KeepFirstFit(const std::vector<int8_t>* signs, const TessarHsqResultStruct& r,
                  PairScratchStruct* sc) {
  sc->have_hsq1 = signs != nullptr;
  if (!signs) return;
  sc->fit_rows.resize(signs->size());
  for (size_t i = 0; i < signs->size(); ++i) sc->fit_rows[i] = (*signs)[i] != 0;
  sc->hsq1 = r;
}

// Fits both heritabilities and the genetic covariance of one pair (signs:
// as for SameFirstRows); prints the error and returns 1 on failure.
int FitPair(const TessarDataStruct& d, const std::vector<int8_t>* signs,
            const std::vector<double>& m, uint32_t blocks, const PairInterceptsStruct& pi,
            const double* two_step, uint32_t k, PairScratchStruct* sc,
            PairFitsStruct* fits) {
  const uint32_t n = static_cast<uint32_t>(d.z.size());
  const uint32_t a = d.annot_ct;
  std::vector<double>& chisq1 = sc->chisq1;
  std::vector<double>& chisqk = sc->chisqk;
  chisq1.resize(n);
  chisqk.resize(n);
  for (uint32_t i = 0; i < n; ++i) chisqk[i] = d.second_z[i] * d.second_z[i];
  bool failed1 = false;
  if (SameFirstRows(signs, *sc)) {
    fits->hsq1 = sc->hsq1;
  } else {
    for (uint32_t i = 0; i < n; ++i) chisq1[i] = d.z[i] * d.z[i];
    failed1 = TessarHsqFit(chisq1.data(), d.ld_scores.data(), d.ld_tot.data(), d.w_ld.data(),
                           d.n.data(), n, a, m.data(), blocks, pi.fixed_h2_1, two_step,
                           &fits->hsq1) != 0;
    if (!failed1) KeepFirstFit(signs, fits->hsq1, sc);
  }
  if (failed1 ||
      TessarHsqFit(chisqk.data(), d.ld_scores.data(), d.ld_tot.data(), d.w_ld.data(),
                   d.second_n.data(), n, a, m.data(), blocks, pi.fixed_h2_k, two_step,
                   &fits->hsqk)) {
    const bool shortage =
        failed1 ? TwoStepShortage(two_step, pi.fixed_h2_1, a, chisq1, blocks)
                : TwoStepShortage(two_step, pi.fixed_h2_k, a, chisqk, blocks);
    if (!shortage) {
      fprintf(stderr, "Error: Heritability regression failed for phenotype pair 1/%u.\n", k);
    }
    return 1;
  }
  if (TessarGencovFit(d.z.data(), d.second_z.data(), d.ld_scores.data(), d.ld_tot.data(),
                      d.w_ld.data(), d.n.data(), d.second_n.data(), n, a, m.data(), blocks,
                      fits->hsq1.tot, fits->hsqk.tot, fits->hsq1.intercept,
                      fits->hsqk.intercept, pi.fixed_gencov, two_step, &fits->gencov)) {
    for (uint32_t i = 0; i < n; ++i) chisq1[i] = std::max(d.z[i] * d.z[i], chisqk[i]);
    if (!TwoStepShortage(two_step, pi.fixed_gencov, a, chisq1, blocks)) {
      fprintf(stderr,
              "Error: Genetic covariance regression failed for phenotype pair 1/%u.\n", k);
    }
    return 1;
  }
  return 0;
}

// Writes the optional covariance and delete-value files of pair k.
int WritePairFiles(const std::string& prefix, uint32_t k, const PairFitsStruct& f,
                   const TessarOptsStruct& opts) {
  const std::string stem = prefix + "." + std::to_string(k);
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

// The genetic correlation of one pair, its ratio-jackknife standard error
// and its log lines; fills the rg fields of *s.
void CorrelatePair(const PairFitsStruct& f, RgSummaryStruct* s) {
  char b1[32];
  char b2[32];
  TessarLog("\nGenetic Correlation\n");
  const double h1 = f.hsq1.tot;
  const double hk = f.hsqk.tot;
  if (!(h1 > 0 && hk > 0)) {
    TessarLog("Genetic Correlation: NA (h2 out of bounds)\n"
              "WARNING: One of the h2's was out of bounds.  This usually indicates a\n"
              "data-munging error or that h2 or N is low.\n");
    return;
  }
  const double rg = f.gencov.tot / std::sqrt(h1 * hk);
  const uint32_t nb = f.gencov.n_blocks;
  std::vector<double> denom(nb);
  for (uint32_t b = 0; b < nb; ++b) {
    const double d = f.hsq1.tot_delete_values[b] * f.hsqk.tot_delete_values[b];
    if (d <= 0) {
      s->rg = rg;
      TessarLog("Genetic Correlation: %s (NA) (a jackknife block had nonpositive h2)\n",
                TessarFmt(rg, b1, sizeof(b1)));
      return;
    }
    denom[b] = std::sqrt(d);
  }
  double pseudo_mean = 0;
  double se = 0;
  TessarRatioJknife(rg, f.gencov.tot_delete_values.data(), denom.data(), nb,
                    &pseudo_mean, &se);
  s->rg = rg;
  s->rg_se = se;
  s->rg_z = rg / se;
  s->rg_p = std::erfc(std::fabs(s->rg_z) * 0.7071067811865475);
  TessarLog("Genetic Correlation: %s (%s)\n", TessarFmt(rg, b1, sizeof(b1)),
            TessarFmt(se, b2, sizeof(b2)));
  if (rg > 1.2 || rg < -1.2) {
    TessarLog("WARNING: rg was out of bounds.  This often means that h2 is not\n"
              "significantly different from zero.\n");
  } else {
    TessarLog("Z-score: %s\n", TessarFmt(s->rg_z, b1, sizeof(b1)));
    TessarLog("P: %s\n", TessarFmt(s->rg_p, b1, sizeof(b1)));
  }
}

// Logs the summary table and writes <prefix>.rg.
int WriteRgSummary(const std::string& prefix, const std::vector<std::string>& paths,
                   double h2_1, double h2_1_se, const std::vector<RgSummaryStruct>& pairs) {
  TessarLog("\nSummary of Genetic Correlation Results\n");
  TessarLog("p1\tp2\trg\tse\tz\tp\n");
  const std::string path = prefix + ".rg";
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fputs("p1\tp2\trg\tse\tz\tp\th2_p1\th2_p1_se\th2_obs\th2_obs_se\th2_int\th2_int_se\t"
        "gcov\tgcov_se\tgcov_int\tgcov_int_se\n", out);
  char b[4][32];
  for (size_t i = 0; i < pairs.size(); ++i) {
    const RgSummaryStruct& s = pairs[i];
    const char* p1 = paths[0].c_str();
    const char* pk = paths[i + 1].c_str();
    TessarLog("%s\t%s\t%s\t%s\t%s\t%s\n", p1, pk, TessarFmt(s.rg, b[0], sizeof(b[0])),
              TessarFmt(s.rg_se, b[1], sizeof(b[1])), TessarFmt(s.rg_z, b[2], sizeof(b[2])),
              TessarFmt(s.rg_p, b[3], sizeof(b[3])));
    fprintf(out,
            "%s\t%s\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g"
            "\t%.9g\t%.9g\n",
            p1, pk, s.rg, s.rg_se, s.rg_z, s.rg_p, h2_1, h2_1_se, s.h2, s.h2_se, s.h2_int,
            s.h2_int_se, s.gcov, s.gcov_se, s.gcov_int, s.gcov_int_se);
  }
  if (TessarCloseOutput(out, path)) return 1;
  TessarLog("\nResults written to %s .\n", path.c_str());
  return 0;
}

}  // namespace

int TessarEstimateRg(const std::vector<std::string>& sumstats_paths,
                     TessarScoresStruct* ref, TessarWeightMap* weight_ld_scores,
                     const std::vector<double>& m, const TessarOptsStruct* opts,
                     const char* out_prefix) {
  const uint32_t n_files = static_cast<uint32_t>(sumstats_paths.size());
  const uint32_t a = static_cast<uint32_t>(ref->annot_names.size());
  const std::string prefix(out_prefix);

  TessarDataStruct first;
  {
    TessarSumstatMap rows;
    uint32_t dropped = 0;
    const char* path = sumstats_paths[0].c_str();
    if (TessarReadSumstats(path, 1, &rows, &dropped)) return 1;
    TessarLog("Read summary statistics for %lu variants from %s.\n",
              static_cast<unsigned long>(rows.keys.size()), path);
    TessarMergeInPlace(ref, *weight_ld_scores, rows, 1, &first);
  }
  // Every pair joins its trait to the first trait's rows alone. The weights,
  // and the reference rows the merge dropped (the tail of the matrix it
  // kept), would otherwise stay resident through every pair.
  *weight_ld_scores = TessarWeightMap();
  TessarReleaseSpareCapacity(&first.ld_scores);
  if (first.z.empty()) {
    fprintf(stderr, "Error: No variants remain after merging %s with the LD Scores.\n",
            sumstats_paths[0].c_str());
    return 1;
  }
  TessarLog("After merging with reference panel LD and regression weight LD, %lu\n"
            "variants remain.\n", static_cast<unsigned long>(first.z.size()));

  double cutoff = 30;
  const double* two_step = DecideTwoStep(*opts, a, &cutoff);
  // Every pair joins its trait to the first trait's rows through one index;
  // the pair's buffers are reused from pair to pair. Each further file is
  // read on a thread of its own while the pair before it is fitted (its
  // failure message held until its turn); the alignment, which logs, is
  // done in turn.
  TessarRgIndexStruct index;
  TessarRgIndexInit(first, &index);
  std::vector<std::string>().swap(first.ids);
  TessarDataStruct pair;
  PairScratchStruct scratch;
  TessarRgAheadStruct ahead;
  TessarRgReadAheadStart(sumstats_paths[1].c_str(), first, opts->no_check_alleles, &index,
                         &ahead);

  double h2_1 = NotAvailable();
  double h2_1_se = NotAvailable();
  std::vector<RgSummaryStruct> pairs(n_files - 1);
  for (uint32_t k = 2; k <= n_files; ++k) {
    const uint32_t i = k - 1;
    TessarLog("\nComputing rg for phenotype %u/%u\n", k, n_files);
    if (TessarRgReadAheadTake(&ahead) || TessarRgAlignTrait(first, &index, &pair)) return 1;
    if (k < n_files) {
      TessarRgReadAheadStart(sumstats_paths[k].c_str(), first, opts->no_check_alleles, &index,
                             &ahead);
    }
    TessarLog("%u variants with valid alleles in both files.\n",
              static_cast<uint32_t>(pair.z.size()));
    const size_t joined = pair.z.size();
    if (opts->chisq_max_given) {
      TessarFilterChisq(opts->chisq_max, &pair, 1);
      if (pair.z.empty()) {
        fputs("Error: --chisq-max removed every variant.\n", stderr);
        return 1;
      }
    }
    const uint32_t n = static_cast<uint32_t>(pair.z.size());
    TessarWarnLength(n);
    const uint32_t blocks = std::min(n, opts->n_blocks);
    const PairInterceptsStruct pi = PairIntercepts(*opts, i);
    PairFitsStruct fits;
    const std::vector<int8_t>* signs = pair.z.size() == joined ? &index.signs : nullptr;
    if (FitPair(pair, signs, m, blocks, pi, two_step, k, &scratch, &fits)) return 1;

    const double* samp1 = TessarOptAt(opts->samp_prev, 0);
    const double* pop1 = TessarOptAt(opts->pop_prev, 0);
    const double* sampk = TessarOptAt(opts->samp_prev, i);
    const double* popk = TessarOptAt(opts->pop_prev, i);
    if (k == 2) {
      TessarPrintHsq(fits.hsq1, "Heritability of phenotype 1", samp1, pop1);
      h2_1 = fits.hsq1.tot;
      h2_1_se = fits.hsq1.tot_se;
    }
    RgSummaryStruct& s = pairs[i - 1];
    s.h2 = fits.hsqk.tot;
    s.h2_se = fits.hsqk.tot_se;
    s.h2_int = fits.hsqk.intercept;
    s.h2_int_se = fits.hsqk.intercept_se;
    s.gcov = fits.gencov.tot;
    s.gcov_se = fits.gencov.tot_se;
    s.gcov_int = fits.gencov.intercept;
    s.gcov_int_se = fits.gencov.intercept_se;
    const std::string title =
        "Heritability of phenotype " + std::to_string(k) + "/" + std::to_string(n_files);
    TessarPrintHsq(fits.hsqk, title.c_str(), sampk, popk);
    TessarPrintGencov(fits.gencov, samp1, pop1, sampk, popk);
    if (WritePairFiles(prefix, k, fits, *opts)) return 1;
    CorrelatePair(fits, &s);
  }
  return WriteRgSummary(prefix, sumstats_paths, h2_1, h2_1_se, pairs);
}

}  // namespace varnel2

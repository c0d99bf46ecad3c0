// The --h2 run: one trait's heritability, single or partitioned, with the
// optional overlap correction; writes <prefix>.h2 and <prefix>.results.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/distributions.h"
#include "foundation/errors.h"
#include "tessar/common/options.h"
#include "tessar/common/out_file.h"
#include "tessar/common/table_stream.h"
#include "tessar/readers/annot.h"
#include "tessar/readers/ldscore.h"
#include "tessar/readers/sumstats.h"
#include "tessar/regress/hsq.h"
#include "tessar/runs/runs.h"

namespace varnel2 {

namespace {

// Writes one header line and one value line, returning 1 when the file can't be opened and
// otherwise the result of closing it. The 11 header names and the 11 conversions below must stay
// in the same order.
int WriteH2File(const std::string& path, const TessarHsqResultStruct& r,
                double f, uint32_t n_snp, uint32_t n_blocks, double m_tot) {
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fputs("h2\th2_se\tintercept\tintercept_se\tratio\tratio_se\tmean_chisq\t"
        "lambda_gc\tn_snp\tn_blocks\tm\n", out);
  // Only the heritability and its standard error carry the scale factor f: a fit of 0.2 with f =
  // 1.5 is written as 0.3. The intercept, ratio and chi-square figures do not depend on that scale
  // and go out as fitted.
  fprintf(out, "%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%u\t%u\t%.9g\n",
          r.tot * f, f * r.tot_se, r.intercept, r.intercept_se, r.ratio,
          r.ratio_se, r.mean_chisq, r.lambda_gc, n_snp, n_blocks, m_tot);
  return TessarCloseOutput(out, path);
}

// Per-category columns of the .results file.
struct PartTable {
  // One entry per annotation. These four start as copies of the fit's own values, and
  // OverlapCorrect overwrites them by index, so they must already have their full length when it
  // runs.
  std::vector<double> m_prop, prop, prop_se, enrichment;
  std::vector<double> enrichment_se;  // overlap only
  std::vector<double> ln_p;           // overlap only; NaN when missing
};

// Corrects proportions and enrichments for overlapping annotations from the
// overlap matrix o (a x a) of t variants.
void OverlapCorrect(const TessarHsqResultStruct& r, const std::vector<double>& m,
                    const std::vector<double>& o, double t, PartTable* tab) {
  // Worked example: a base annotation of all 100 variants and a category of 20 inside it give m =
  // (100, 20), t = 100 and o = (100, 20; 20, 20).
  const uint32_t a = r.n_annot;
  std::vector<double> rm(static_cast<size_t>(a) * a);
  for (uint32_t j = 0; j < a; ++j) {
    // Entry (j, k) is the share of annotation k's variants that also lie in j. In the example, row
    // 1 is 20/100 = 0.2 and 20/20 = 1.
    for (uint32_t k = 0; k < a; ++k) rm[j * a + k] = o[j * a + k] / m[k];
  }
  tab->enrichment_se.assign(a, 0);
  // Each p-value starts as missing and is replaced only where the test below is defined.
  tab->ln_p.assign(a, NotAvailable());
  std::vector<double> dm(a);
  for (uint32_t j = 0; j < a; ++j) {
    const double* rj = &rm[j * a];
    double prop = 0;
    // Each annotation k passes on to j the part of its heritability that falls on shared variants.
    // With fitted proportions (0.5, 0.5), category 1 gets 0.2 * 0.5 + 1 * 0.5 = 0.6, and its
    // enrichment is 0.6 / 0.2 = 3. The corrected proportions may therefore sum to more than 1.
    for (uint32_t k = 0; k < a; ++k) prop += rj[k] * r.prop[k];
    // Variance of that weighted sum: the row of shares applied to both sides of the covariance of
    // the proportions.
    double v = 0;
    for (uint32_t x = 0; x < a; ++x) {
      for (uint32_t y = 0; y < a; ++y) v += (r.prop_cov[x * a + y] * rj[x]) * rj[y];
    }
    // Rounding can push a variance that is really zero slightly below it, and the square root
    // would then be NaN.
    double prop_se = v < 0 ? 0 : std::sqrt(v);
    double m_prop = m[j] / t;
    tab->prop[j] = prop;
    tab->prop_se[j] = prop_se;
    tab->m_prop[j] = m_prop;
    tab->enrichment[j] = prop / m_prop;
    tab->enrichment_se[j] = prop_se / m_prop;

    // Weights for comparing per-variant heritability inside j with that outside j: the share of
    // j's variants lying in k, minus the same share among the t - m[j] variants outside. In the
    // example, category 1 gets (1 - 80/80, 1 - 0/80) = (0, 1), so the test is on its own
    // coefficient.
    for (uint32_t k = 0; k < a; ++k) {
      // An annotation covering every variant has no outside, and t - m[j] would be a zero divisor.
      // Zero weights make the difference and its variance 0, so its p-value stays missing.
      dm[k] = (m[j] == t) ? 0.0
                          : o[j * a + k] / m[j] - (m[k] - o[j * a + k]) / (t - m[j]);
    }
    double diff = 0;
    for (uint32_t k = 0; k < a; ++k) diff += dm[k] * r.coef[k];
    double dv = 0;
    for (uint32_t x = 0; x < a; ++x) {
      for (uint32_t y = 0; y < a; ++y) dv += (r.coef_cov[x * a + y] * dm[x]) * dm[y];
    }
    // A negative or NaN variance fails this comparison and leaves the p-value missing, as does a
    // zero standard error below.
    if (dv >= 0) {
      double s = std::sqrt(dv);
      if (s > 0) tab->ln_p[j] = TstatToLnP(diff / s, r.n_blocks);
    }
  }
}

// Pass overlap as true only for a table that went through OverlapCorrect, because the enrichment
// error and p-value columns are empty vectors until then.
int WriteResultsFile(const std::string& path, const TessarHsqResultStruct& r,
                     const std::vector<std::string>& names, const PartTable& tab,
                     bool overlap, double f) {
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fputs("Category\tProp._SNPs\tProp._h2\tProp._h2_std_error\tEnrichment", out);
  if (overlap) fputs("\tEnrichment_std_error\tEnrichment_p", out);
  fputs("\tCoefficient\tCoefficient_std_error\tCoefficient_z-score\n", out);
  for (uint32_t k = 0; k < r.n_annot; ++k) {
    fprintf(out, "%s\t%.9g\t%.9g\t%.9g\t%.9g", names[k].c_str(), tab.m_prop[k],
            tab.prop[k], tab.prop_se[k], tab.enrichment[k]);
    if (overlap) {
      fprintf(out, "\t%.9g", tab.enrichment_se[k]);
      if (std::isnan(tab.ln_p[k])) {
        fputs("\tNA", out);
      } else {
        // The table holds the natural log of the p-value, so it is turned back here; an extremely
        // small one underflows and prints as 0.
        fprintf(out, "\t%.9g", std::exp(tab.ln_p[k]));
      }
    }
    // The coefficient and its standard error are both scaled by f, which cancels in their ratio,
    // so the z-score uses the unscaled pair.
    fprintf(out, "\t%.9g\t%.9g\t%.9g\n", r.coef[k] * f, r.coef_se[k] * f,
            r.coef[k] / r.coef_se[k]);
  }
  return TessarCloseOutput(out, path);
}

// Number of values strictly below cutoff: the rows the two-step estimator's
// first step keeps.
uint32_t CountBelow(const std::vector<double>& values, double cutoff) {
  // A value equal to the cutoff is not counted, and neither is a NaN.
  uint32_t ct = 0;
  for (double v : values) ct += v < cutoff;
  return ct;
}

// Logs the summary-statistics count line.
void LogSumstatsRead(size_t id_ct, const char* path, uint32_t dropped) {
  TessarLog("Read summary statistics for %lu variants from %s",
            static_cast<unsigned long>(id_ct), path);
  if (dropped) TessarLog(" (%u incomplete rows dropped)", dropped);
  TessarLog(".\n");
}

}  // namespace

// Trait-dependent failures go to *held when it is given (see runs.h).
int TessarH2FromMerged(TessarDataStruct* data_in, const TessarScoresStruct& ref,
                       const char* ref_ld, uint32_t ref_ld_chr, const std::vector<double>& m,
                       const TessarOptsStruct* opts, const char* out_prefix,
                       TessarH2OverlapCacheStruct* overlap_cache, std::string* held,
                       TessarH2SummaryStruct* summary) {
  // The caller's data is changed in place: the chi-square filter removes rows from it and its
  // spare capacity is released.
  TessarDataStruct& data = *data_in;
  const uint32_t a = static_cast<uint32_t>(ref.annot_names.size());
  double m_tot = 0.0;
  for (double v : m) m_tot += v;
  if (data.z.empty()) {
    TessarFailMessage(held,
                      "Error: No variants remain after merging the summary statistics with "
                      "the LD\nScores.\n");
    return 1;
  }
  TessarLog("After merging with reference panel LD and regression weight LD, %u variants\n"
            "remain.\n", static_cast<uint32_t>(data.z.size()));

  // Intercept treatment.
  double fixed_value = 1.0;
  // A null pointer means the intercept is estimated. Otherwise it points at the local fixed_value,
  // with no_intercept (value 1) taking precedence over a given intercept.
  const double* fixed = nullptr;
  if (opts->no_intercept) {
    fixed = &fixed_value;
  } else if (const double* given = TessarOptAt(opts->intercept_h2, 0)) {
    fixed_value = *given;
    fixed = &fixed_value;
  }

  // Chi-square ceiling.
  if (opts->chisq_max_given || a > 1) {
    // Without a user value, which happens here only for a partitioned run, the ceiling follows the
    // largest sample size but is at least 80: 50000 gives 80, 100000 gives 100.
    double ceiling = opts->chisq_max;
    if (!opts->chisq_max_given) {
      double n_max = 0;
      for (double v : data.n) n_max = std::max(n_max, v);
      ceiling = std::max(0.001 * n_max, 80.0);
    }
    TessarFilterChisq(ceiling, &data, 0);
    if (data.z.empty()) {
      TessarFailMessage(held, "Error: --chisq-max removed every variant.\n");
      return 1;
    }
  }
  // The reference rows the merge or the ceiling dropped stay in the tail of
  // the matrix's buffer; with many annotations they would stay resident
  // through the .annot reading.
  TessarReleaseSpareCapacity(&data.ld_scores);
  // Counted after the filter, since the block count, the fit and both outputs must describe the
  // rows that remain.
  const uint32_t n = static_cast<uint32_t>(data.z.size());
  TessarWarnLength(n);

  // Two-step estimator.
  double cutoff = 30;
  // Null means a one-step fit. The estimator runs only with a free intercept and a single
  // annotation, at the default cutoff of 30 or the user's; an explicit request in other cases is
  // logged and ignored.
  const double* two_step = nullptr;
  if (opts->two_step_given) {
    if (fixed) {
      TessarLog("Ignoring --two-step: it only applies when the intercept is free.\n");
    } else if (a > 1) {
      TessarLog("Ignoring --two-step: it is not defined for a partitioned regression.\n");
    } else {
      cutoff = opts->two_step;
      two_step = &cutoff;
    }
  } else if (!fixed && a == 1) {
    two_step = &cutoff;
  }
  if (two_step) TessarLog("Using two-step estimator with cutoff at %g.\n", cutoff);

  // There can't be more jackknife blocks than variants: 200 requested blocks with 150 variants
  // become 150.
  const uint32_t blocks = std::min(opts->n_blocks, n);
  std::vector<double> chisq(n);
  for (uint32_t i = 0; i < n; ++i) chisq[i] = data.z[i] * data.z[i];

  // Too few variants below the two-step cutoff: the engine would report it
  // itself; it is reported here, once, in the same words.
  if (two_step && CountBelow(chisq, *two_step) < blocks) {
    TessarFailMessage(held,
                      "Error: only %u variants pass the two-step cutoff, fewer than the "
                      "%u\njackknife blocks.  Raise --two-step, or lower --n-blocks.\n",
                      CountBelow(chisq, *two_step), blocks);
    return 1;
  }
  TessarHsqResultStruct res;
  if (TessarHsqFit(chisq.data(), data.ld_scores.data(), data.ld_tot.data(),
                   data.w_ld.data(), data.n.data(), n, a, m.data(), blocks, fixed,
                   two_step, &res)) {
    TessarFailMessage(held,
                      "Error: Heritability regression failed (singular design, or "
                      "nonpositive\nregression weights).\n");
    return 1;
  }
  const double* samp_prev = TessarOptAt(opts->samp_prev, 0);
  const double* pop_prev = TessarOptAt(opts->pop_prev, 0);
  TessarPrintHsq(res, "Heritability of phenotype 1", samp_prev, pop_prev);

  const std::string prefix(out_prefix);
  // The optional matrices come before the main table, so a failed write here returns with no .h2
  // file written by this call.
  if (opts->print_cov &&
      TessarWriteMatrix(prefix + ".cov", res.coef_cov.data(), a, a,
                        "the covariance matrix of the estimates")) {
    return 1;
  }
  if (opts->print_delete_vals &&
      (TessarWriteMatrix(prefix + ".delete", res.tot_delete_values.data(),
                         res.n_blocks, 1, "block jackknife delete values") ||
       TessarWriteMatrix(prefix + ".part_delete", res.part_delete_values.data(),
                         res.n_blocks, a,
                         "partitioned block jackknife delete values"))) {
    return 1;
  }
  // The liability scale needs both prevalences; with only one or neither, the factor is 1 and
  // results stay on the observed scale.
  const double f = (samp_prev && pop_prev) ? TessarLiabilityFactor(*samp_prev, *pop_prev)
                                           : 1.0;
  const std::string h2_path = prefix + ".h2";
  if (WriteH2File(h2_path, res, f, n, blocks, m_tot)) return 1;
  TessarLog("\nResults written to %s .\n", h2_path.c_str());
  // Filled as soon as the .h2 file is written, so a later failure in the partitioned part returns
  // 1 with the summary already set.
  if (summary) {
    *summary = TessarH2SummaryStruct{true, res.tot * f, f * res.tot_se, res.intercept,
                                     res.intercept_se, res.ratio, res.ratio_se,
                                     res.mean_chisq, res.lambda_gc, m_tot, n, blocks};
  }
  // A single annotation has nothing to partition, so no .results file is produced.
  if (a <= 1) return 0;

  PartTable tab{res.m_prop, res.prop, res.prop_se, res.enrichment, {}, {}};
  if (opts->overlap_annot) {
    TessarH2OverlapCacheStruct local;
    TessarH2OverlapCacheStruct* ov = overlap_cache ? overlap_cache : &local;
    // A shared cache is read once and reused by later calls. It does not record which files it
    // came from, so share it only between calls with the same reference and frequency files. It is
    // marked filled only after a successful read.
    if (!ov->have) {
      if (TessarReadAnnot(ref_ld, ref_ld_chr, opts->frqfile, opts->frqfile_chr, a,
                          ref.fileset_annot_cts, &ov->overlap, &ov->total)) {
        return 1;
      }
      ov->have = true;
    }
    TessarLog("Read annotation overlap for %g variants.\n", ov->total);
    // The annotation sizes in m are divided by, and subtracted from, counts read from the .annot
    // files, so both must count the same set of variants.
    OverlapCorrect(res, m, ov->overlap, ov->total, &tab);
  }
  const std::string results_path = prefix + ".results";
  if (WriteResultsFile(results_path, res, ref.annot_names, tab,
                       opts->overlap_annot != 0, f)) {
    return 1;
  }
  TessarLog("Per-category results written to %s .\n", results_path.c_str());
  if (!opts->overlap_annot) {
    TessarLog("Note: the proportions and enrichments there are only right for annotations\n"
              "that do not overlap.  Add --overlap-annot (with the .annot files, and\n"
              "--frqfile[-chr] to restrict to common variants) to correct for overlap.\n");
  }
  return 0;
}

// Only warns and never stops a run: 199999 variants trigger it, 200000 do not.
void TessarWarnLength(uint32_t variant_ct) {
  if (variant_ct < 200000) {
    TessarLog("WARNING: number of variants less than 200k; this is almost always bad.\n"
              "Such a small number of variants is usually a sign of a data-munging problem.\n");
  }
}

int TessarEstimateH2(const char* sumstats_path, TessarSumstatsAheadStruct* ahead,
                     TessarScoresStruct* ref_in,
                     const char* ref_ld, uint32_t ref_ld_chr,
                     const TessarWeightMap& weight_ld_scores,
                     const std::vector<double>& m, const TessarOptsStruct* opts,
                     const char* out_prefix) {
  TessarDataStruct data;
  {
    // The inner block frees the trait's row map and lookups once the merge is done, before the
    // memory-heavy fit starts.
    TessarSumstatMap rows;
    size_t id_ct = 0;
    uint32_t dropped = 0;
    std::vector<uint32_t> ref_entries;  // the reference rows' lookups, if done
    // Rows come either from a read started earlier or from reading the file now; both paths must
    // set the count and the dropped total that are logged next.
    if (ahead) {
      if (TessarSumstatsAheadTake(ahead, &rows, &id_ct, &dropped, &ref_entries, &data)) {
        return 1;
      }
    } else {
      if (TessarReadSumstats(sumstats_path, 0, &rows, &dropped)) return 1;
      id_ct = rows.keys.size();
    }
    LogSumstatsRead(id_ct, sumstats_path, dropped);
    TessarMergeInPlace(ref_in, weight_ld_scores, rows, 0, &data, &ref_entries);
  }
  // The annotation names and per-fileset counts are still read from the reference after the merge.
  // With no overlap cache passed, any overlap matrix is read for this call alone.
  return TessarH2FromMerged(&data, *ref_in, ref_ld, ref_ld_chr, m, opts, out_prefix, nullptr,
                            nullptr, nullptr);
}

}  // namespace varnel2

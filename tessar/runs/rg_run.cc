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
#include "tessar/runs/rg_pair.h"
#include "tessar/runs/rg_join.h"
#include "tessar/runs/runs.h"

namespace varnel2 {

namespace {

// Decides, once for the run, whether the two-step estimator is used and
// announces it; returns its cutoff or null.
const double* DecideTwoStep(const TessarOptsStruct& opts, uint32_t a, double* cutoff) {
  bool ignored = false;
  const double* two_step = TessarRgTwoStep(opts, a, 0, cutoff, &ignored);
  TessarRgLogTwoStep(two_step, ignored);
  return two_step;
}

// The three fits of one pair.
using PairFitsStruct = TessarRgFitsStruct;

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
            const std::vector<double>& m, uint32_t blocks, const TessarRgInterceptsStruct& pi,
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
        failed1 ? TessarRgTwoStepShortage(two_step, pi.fixed_h2_1, a, chisq1.data(), n, blocks)
                : TessarRgTwoStepShortage(two_step, pi.fixed_h2_k, a, chisqk.data(), n, blocks);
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
    if (!TessarRgTwoStepShortage(two_step, pi.fixed_gencov, a, chisq1.data(), n, blocks)) {
      fprintf(stderr,
              "Error: Genetic covariance regression failed for phenotype pair 1/%u.\n", k);
    }
    return 1;
  }
  return 0;
}

// Logs the summary table and writes <prefix>.rg.
int WriteRgSummary(const std::string& prefix, const std::vector<std::string>& paths,
                   double h2_1, double h2_1_se, const std::vector<TessarRgSummaryStruct>& pairs) {
  TessarLog("\nSummary of Genetic Correlation Results\n");
  TessarLog("p1\tp2\trg\tse\tz\tp\n");
  const std::string path = prefix + ".rg";
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fputs(kTessarRgHeader, out);
  char b[4][32];
  for (size_t i = 0; i < pairs.size(); ++i) {
    const TessarRgSummaryStruct& s = pairs[i];
    const char* p1 = paths[0].c_str();
    const char* pk = paths[i + 1].c_str();
    TessarLog("%s\t%s\t%s\t%s\t%s\t%s\n", p1, pk, TessarFmt(s.rg, b[0], sizeof(b[0])),
              TessarFmt(s.rg_se, b[1], sizeof(b[1])), TessarFmt(s.rg_z, b[2], sizeof(b[2])),
              TessarFmt(s.rg_p, b[3], sizeof(b[3])));
    fputs(TessarRgRow(paths[0], paths[i + 1], h2_1, h2_1_se, s).c_str(), out);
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
  std::vector<TessarRgSummaryStruct> pairs(n_files - 1);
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
    TessarRgInterceptsStruct pi;
    TessarRgPairIntercepts(*opts, 0, i, i, &pi);
    PairFitsStruct fits;
    const std::vector<int8_t>* signs = pair.z.size() == joined ? &index.signs : nullptr;
    if (FitPair(pair, signs, m, blocks, pi, two_step, k, &scratch, &fits)) return 1;

    if (k == 2) {
      h2_1 = fits.hsq1.tot;
      h2_1_se = fits.hsq1.tot_se;
    }
    TessarRgSummaryStruct& s = pairs[i - 1];
    const TessarRgOutcome outcome = TessarRgCorrelate(fits, &s);
    const std::string title =
        "Heritability of phenotype " + std::to_string(k) + "/" + std::to_string(n_files);
    TessarRgLogFits(fits, *opts, 0, i, k == 2, title.c_str());
    if (TessarRgWritePairFiles(prefix + "." + std::to_string(k), fits, *opts)) return 1;
    TessarRgLogCorrelation(s, outcome);
  }
  return WriteRgSummary(prefix, sumstats_paths, h2_1, h2_1_se, pairs);
}

}  // namespace varnel2

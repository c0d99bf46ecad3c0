// Sigma by LD Score regression and the matrix printer (see sigma.h).
#include "velmar/sigma.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmar/ld_regress_batch.h"
#include "velmar/phases.h"

namespace varnel2 {
namespace {

// The univariate regressions, one per trait, then their lines in trait
// order up to the first that failed; 0, or 1 after its message. h2
// receives each trait's estimate.
uint32_t SigmaDiagonal(const double* z, const double* n, const double* ld,
                       uint64_t variant_ct, uint32_t ct, double m,
                       VelmarLdRegFitStruct* fits, double* h2, double* sigma) {
  for (uint32_t i = 0; i < ct; ++i) fits[i] = {i, i, 0, 0, 0, 0, 0, 0, 0};
  if (VelmarLdRegBatchRun(z, n, ld, variant_ct, ct, m, kVelmarLdRegHsq, fits, ct)) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  for (uint32_t i = 0; i < ct; ++i) {
    if (fits[i].failed) {
      fprintf(stderr,
              "Error: univariate LD Score regression failed for trait %u.\n",
              i + 1);
      return 1;
    }
    h2[i] = fits[i].est;
    sigma[i * ct + i] = fits[i].intercept;
    printf("  trait %u: h2 = %.10g, intercept = %.10g\n", i + 1, h2[i],
           fits[i].intercept);
  }
  return 0;
}

// The bivariate regressions of the pairs i < j (i, then j, increasing),
// then their lines in that order up to the first that failed.
uint32_t SigmaPairs(const double* z, const double* n, const double* ld,
                    uint64_t variant_ct, uint32_t ct, double m,
                    VelmarLdRegFitStruct* fits, const double* h2, double* sigma) {
  uint32_t pair_ct = 0;
  for (uint32_t i = 0; i < ct; ++i) {
    for (uint32_t j = i + 1; j < ct; ++j) {
      fits[pair_ct++] = {i, j, h2[i], h2[j], sigma[i * ct + i], sigma[j * ct + j],
                         0, 0, 0};
    }
  }
  if (VelmarLdRegBatchRun(z, n, ld, variant_ct, ct, m, kVelmarLdRegGencov, fits,
                         pair_ct)) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  for (uint32_t k = 0; k < pair_ct; ++k) {
    const uint32_t i = fits[k].i, j = fits[k].j;
    if (fits[k].failed) {
      fprintf(stderr,
              "Error: bivariate LD Score regression failed for traits %u and "
              "%u.\n",
              i + 1, j + 1);
      return 1;
    }
    sigma[i * ct + j] = fits[k].intercept;
    sigma[j * ct + i] = fits[k].intercept;
    printf("  traits %u,%u: gencov = %.10g, intercept = %.10g\n", i + 1, j + 1,
           fits[k].est, fits[k].intercept);
  }
  return 0;
}

}  // namespace

uint32_t VelmarEstimateSigma(const double* z, const double* n,
                             const double* ld, uint64_t variant_ct,
                             uint32_t trait_ct, double m, double* sigma) {
  // Fit records for every pair (and every trait), and the traits' h2.
  const uint64_t fit_ct = static_cast<uint64_t>(trait_ct) * trait_ct;
  VelmarLdRegFitStruct* fits =
      static_cast<VelmarLdRegFitStruct*>(malloc(fit_ct * sizeof(VelmarLdRegFitStruct)));
  double* h2 = static_cast<double*>(malloc(trait_ct * sizeof(double)));
  uint32_t rc = 1;
  if (!fits || !h2) {
    fputs("Error: out of memory.\n", stderr);
  } else {
    printf("LD Score regression on %lu variants (M = %g):\n",
           static_cast<unsigned long>(variant_ct), m);
    rc = SigmaDiagonal(z, n, ld, variant_ct, trait_ct, m, fits, h2, sigma) ||
         SigmaPairs(z, n, ld, variant_ct, trait_ct, m, fits, h2, sigma);
  }
  free(fits);
  free(h2);
  return rc;
}

namespace {

// Keeps the rows whose ID has an LD Score, in order, compacting IDs, Z, N,
// the alleles and the per-trait extras in place and dropping the other
// IDs; ld[r] receives kept row r's LD Score. data->variant_ct becomes the
// kept count.
void RestrictToLdscores(const VelmarLdscoreTableStruct* ldscores,
                        VelmarDataStruct* data, double* ld) {
  const uint32_t ct = data->trait_ct;
  uint64_t kept = 0;
  for (uint64_t r = 0; r < data->variant_ct; ++r) {
    char* id = data->ids[r];
    const double* l2 = VelmarLdscoreOfRow(ldscores, r);
    if (!l2) {
      VelmarDataDropId(data, r);
      continue;
    }
    if (kept != r) {
      data->ids[kept] = id;
      memcpy(data->z + kept * ct, data->z + r * ct, ct * sizeof(double));
      memcpy(data->n + kept * ct, data->n + r * ct, ct * sizeof(double));
      if (data->alleles) memcpy(data->alleles + 2 * kept, data->alleles + 2 * r, 2);
      if (data->extras) VelmarTraitExtrasMoveRow(data->extras, kept, r);
    }
    ld[kept++] = *l2;
  }
  data->variant_ct = kept;
}

}  // namespace

int VelmarSigmaFromLdscores(const char* ldscore_path,
                            const VelmarLdscoreTableStruct* ldscores, double m,
                            VelmarDataStruct* data, double* sigma) {
  if (ldscores->distinct_ct == 0) {
    fprintf(stderr, "Error: no LD Scores read from %s.\n", ldscore_path);
    return 1;
  }
  const uint64_t before = data->variant_ct;
  double* ld = static_cast<double*>(malloc((before ? before : 1) * sizeof(double)));
  if (!ld) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  RestrictToLdscores(ldscores, data, ld);
  const uint64_t kept = data->variant_ct;
  int rc = 1;
  if (kept < 100) {
    fprintf(stderr,
            "Error: only %lu variants have LD Scores; too few to regress on.\n",
            static_cast<unsigned long>(kept));
  } else {
    if (kept != before) {
      printf("%lu of %lu variants have an LD Score.\n",
             static_cast<unsigned long>(kept),
             static_cast<unsigned long>(before));
    }
    const double mm = (m > 0) ? m : static_cast<double>(ldscores->distinct_ct);
    rc = static_cast<int>(VelmarEstimateSigma(data->z, data->n, ld, kept,
                                              data->trait_ct, mm, sigma));
  }
  free(ld);
  return rc;
}

void VelmarPrintMatrix(const char* title, uint32_t trait_ct,
                       const double* matrix) {
  printf("%s:\n", title);
  for (uint32_t i = 0; i < trait_ct; ++i) {
    putchar(' ');
    for (uint32_t j = 0; j < trait_ct; ++j) {
      printf(" %g", matrix[i * trait_ct + j]);
    }
    putchar('\n');
  }
}

}  // namespace varnel2

// Sigma by LD Score regression and the matrix printer (see sigma.h).
#include "velmar/sigma.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmar/ldsc.h"
#include "velmar/phases.h"

namespace varnel2 {
namespace {

// The regression's work arrays, one allocation released on every path.
struct SigmaWorkStruct {
  double* block = nullptr;
  double* y;
  double* nn;
  double* n1;
  double* n2;
  double* w;
  double* x;
  double* h2;
  ~SigmaWorkStruct() { free(block); }
};

uint32_t AllocSigmaWork(uint64_t variant_ct, uint32_t trait_ct,
                        SigmaWorkStruct* wk) {
  const uint64_t total = 6 * variant_ct + trait_ct;
  if (total > SIZE_MAX / sizeof(double)) return 1;
  wk->block = static_cast<double*>(malloc(total * sizeof(double)));
  if (!wk->block) return 1;
  double* p = wk->block;
  double** arrays[6] = {&wk->y, &wk->nn, &wk->n1, &wk->n2, &wk->w, &wk->x};
  for (double** a : arrays) {
    *a = p;
    p += variant_ct;
  }
  wk->h2 = p;
  return 0;
}

// Diagonal element i: the univariate regression of Z_i^2.
uint32_t SigmaDiagonal(const double* z, const double* n, const double* ld,
                       uint64_t variant_ct, uint32_t ct, double m, uint32_t i,
                       SigmaWorkStruct* wk, double* sigma) {
  for (uint64_t v = 0; v < variant_ct; ++v) {
    const double zi = z[v * ct + i];
    wk->y[v] = zi * zi;
    wk->nn[v] = n[v * ct + i];
  }
  VelmarLdscArgsStruct args = {ld, ld, wk->y, wk->nn, nullptr, nullptr,
                               variant_ct, m, 0, 0, 0, 0};
  double intercept;
  if (VelmarLdscRegress(&args, kVelmarLdscHsq, wk->w, wk->x, &wk->h2[i],
                        &intercept)) {
    fprintf(stderr,
            "Error: univariate LD Score regression failed for trait %u.\n",
            i + 1);
    return 1;
  }
  sigma[i * ct + i] = intercept;
  printf("  trait %u: h2 = %.10g, intercept = %.10g\n", i + 1, wk->h2[i],
         intercept);
  return 0;
}

// Off-diagonal pair (i, j): the bivariate regression of Z_i Z_j.
uint32_t SigmaPair(const double* z, const double* n, const double* ld,
                   uint64_t variant_ct, uint32_t ct, double m, uint32_t i,
                   uint32_t j, SigmaWorkStruct* wk, double* sigma) {
  for (uint64_t v = 0; v < variant_ct; ++v) {
    const double* nv = n + v * ct;
    wk->y[v] = z[v * ct + i] * z[v * ct + j];
    wk->nn[v] = std::sqrt(nv[i] * nv[j]);
    wk->n1[v] = nv[i];
    wk->n2[v] = nv[j];
  }
  VelmarLdscArgsStruct args = {ld,         ld,         wk->y,
                               wk->nn,     wk->n1,     wk->n2,
                               variant_ct, m,          wk->h2[i],
                               wk->h2[j],  sigma[i * ct + i],
                               sigma[j * ct + j]};
  double gencov, intercept;
  if (VelmarLdscRegress(&args, kVelmarLdscGencov, wk->w, wk->x, &gencov,
                        &intercept)) {
    fprintf(stderr,
            "Error: bivariate LD Score regression failed for traits %u and "
            "%u.\n",
            i + 1, j + 1);
    return 1;
  }
  sigma[i * ct + j] = intercept;
  sigma[j * ct + i] = intercept;
  printf("  traits %u,%u: gencov = %.10g, intercept = %.10g\n", i + 1, j + 1,
         gencov, intercept);
  return 0;
}

}  // namespace

uint32_t VelmarEstimateSigma(const double* z, const double* n,
                             const double* ld, uint64_t variant_ct,
                             uint32_t trait_ct, double m, double* sigma) {
  SigmaWorkStruct wk;
  if (AllocSigmaWork(variant_ct, trait_ct, &wk)) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  printf("LD Score regression on %lu variants (M = %g):\n",
         static_cast<unsigned long>(variant_ct), m);
  for (uint32_t i = 0; i < trait_ct; ++i) {
    if (SigmaDiagonal(z, n, ld, variant_ct, trait_ct, m, i, &wk, sigma)) {
      return 1;
    }
  }
  for (uint32_t i = 0; i < trait_ct; ++i) {
    for (uint32_t j = i + 1; j < trait_ct; ++j) {
      if (SigmaPair(z, n, ld, variant_ct, trait_ct, m, i, j, &wk, sigma)) {
        return 1;
      }
    }
  }
  return 0;
}

namespace {

// Keeps the rows whose ID has an LD Score, in order, compacting IDs, Z and
// N in place and dropping the other IDs; ld[r] receives kept row r's LD
// Score. data->variant_ct becomes the kept count.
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

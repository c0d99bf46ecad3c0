// velmar's compact LD Score regression (see ld_regress.h for the contract).
#include "velmar/ld_regress.h"

#include <cmath>

namespace varnel2 {

// Solves the two normal equations in closed form from sums gathered in one pass. For x = 1, 2, y =
// 3, 5 and unit weights, d = 2 * 5 - 3 * 3 = 1, slope = 2 * 13 - 3 * 8 = 2 and intercept = 8 * 5 -
// 3 * 13 = 1. On a return of 1 neither output is written.
uint32_t VelmarLdRegWls2(const double* x, const double* y, const double* w,
                        uint64_t count, double* slope, double* intercept) {
  if (count == 0) return 1;
  double sw = 0, swx = 0, swy = 0, swxx = 0, swxy = 0;
  for (uint64_t v = 0; v < count; ++v) {
    const double wx = w[v] * x[v];
    sw += w[v];
    swx += wx;
    swy += w[v] * y[v];
    swxx += wx * x[v];
    swxy += wx * y[v];
  }
  const double d = sw * swxx - swx * swx;
  // Without spread in x no slope is defined: two points at x = 1 with unit weights give 2 * 2 - 2
  // * 2 = 0.
  if (d == 0) return 1;
  *slope = (sw * swxy - swx * swy) / d;
  *intercept = (swy * swxx - swx * swxy) / d;
  return 0;
}

void VelmarLdRegHsqWeights(const double* ld, const double* w_ld,
                          const double* n, uint64_t count, double m, double h2,
                          double intercept, double* weights) {
  // Only the weights see the bounded value; the caller's estimate keeps its own.
  const double h = VelmarLdRegClamp(h2, 0.0, 1.0);
  for (uint64_t v = 0; v < count; ++v) {
    weights[v] = VelmarLdRegHsqWeight(ld[v], w_ld[v], n[v], m, h, intercept);
  }
}

void VelmarLdRegGencovWeights(const double* ld, const double* w_ld,
                             const double* n_trait1, const double* n_trait2,
                             uint64_t count, double m, double h2_1,
                             double h2_2, double gencov, double intercept,
                             double intercept_1, double intercept_2,
                             double* weights) {
  const double h1 = VelmarLdRegClamp(h2_1, 0.0, 1.0);
  const double h2 = VelmarLdRegClamp(h2_2, 0.0, 1.0);
  const double rho = VelmarLdRegClamp(gencov, -1.0, 1.0);
  for (uint64_t v = 0; v < count; ++v) {
    const double nn = std::sqrt(n_trait1[v] * n_trait2[v]);
    weights[v] = VelmarLdRegGencovWeight(ld[v], w_ld[v], n_trait1[v], n_trait2[v],
                                        nn, m, h1, h2, rho, intercept,
                                        intercept_1, intercept_2);
  }
}

namespace {

// est is the h2 or the gencov being fitted, by kind; the two traits' own h2 and intercepts come
// from the arguments and stay fixed between refits.
void LdRegWeights(const VelmarLdRegArgsStruct* a, VelmarLdRegKind kind,
                 double est, double intercept, double* w) {
  if (kind == kVelmarLdRegHsq) {
    VelmarLdRegHsqWeights(a->ld, a->w_ld, a->n, a->variant_ct, a->m, est,
                         intercept, w);
  } else {
    VelmarLdRegGencovWeights(a->ld, a->w_ld, a->n_trait1, a->n_trait2,
                            a->variant_ct, a->m, a->h2_1, a->h2_2, est,
                            intercept, a->intercept_1, a->intercept_2, w);
  }
}

}  // namespace

uint32_t VelmarLdRegress(const VelmarLdRegArgsStruct* args,
                           VelmarLdRegKind kind, double* w_scratch,
                           double* x_scratch, double* est, double* intercept) {
  const uint64_t ct = args->variant_ct;
  if (ct == 0) return 1;
  double sum_y = 0, sum_ldn = 0, sum_n = 0;
  for (uint64_t v = 0; v < ct; ++v) {
    sum_y += args->y[v];
    sum_ldn += args->ld[v] * args->n[v];
    sum_n += args->n[v];
  }
  const double mean_ldn = sum_ldn / static_cast<double>(ct);
  const double nbar = sum_n / static_cast<double>(ct);
  if (mean_ldn == 0) return 1;
  double a = (kind == kVelmarLdRegHsq) ? 1.0 : 0.0;
  // Starting value from the means, taking y = a + e * n * ld / m: mean y 1.2, a = 1, m = 1000 and
  // mean_ldn = 500 give 0.4.
  double e = (sum_y / static_cast<double>(ct) - a) * args->m / mean_ldn;
  LdRegWeights(args, kind, e, a, w_scratch);
  for (uint64_t v = 0; v < ct; ++v) {
    // Dividing by nbar makes the slope e * nbar / m, which the m / nbar factor after each fit
    // undoes.
    x_scratch[v] = args->n[v] * args->ld[v] / nbar;
  }
  for (uint32_t fit = 0; fit < 3; ++fit) {
    double slope;
    // Each fit overwrites a, so the next weights use the new intercept; a failed fit leaves *est
    // and *intercept unwritten.
    if (VelmarLdRegWls2(x_scratch, args->y, w_scratch, ct, &slope, &a)) {
      return 1;
    }
    e = slope * args->m / nbar;
    // No fit follows the third, so w_scratch ends holding the weights that fit used.
    if (fit < 2) LdRegWeights(args, kind, e, a, w_scratch);
  }
  *est = e;
  *intercept = a;
  return 0;
}

}  // namespace varnel2

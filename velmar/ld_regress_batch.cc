// A batch of LD Score regressions in shared passes (see ld_regress_batch.h).
#include "velmar/ld_regress_batch.h"

#include <cmath>
#include <cstdlib>

namespace varnel2 {

namespace {

// What a pass needs of one fit besides its record: the clamped values its
// weights use, the mean sample size, and the pass's sums.
struct FitPassStruct {
  double h;    // univariate: h2 clamped to [0, 1]
  double h1;   // bivariate: the traits' h2 clamped, and gencov to [-1, 1]
  double h2;
  double rho;
  double nbar;
  double s[5];
};

// Response and sample size of fit f at one variant's rows of Z and N, as
// the single regression's callers build them.
inline void Response(const VelmarLdRegFitStruct& f, bool univariate, const double* zv,
                     const double* nv, double* y, double* nn) {
  if (univariate) {
    const double zi = zv[f.i];
    *y = zi * zi;
    *nn = nv[f.i];
  } else {
    *y = zv[f.i] * zv[f.j];
    *nn = std::sqrt(nv[f.i] * nv[f.j]);
  }
}

// The regression weight of one variant, with w_ld = ld (nn is N_i, or
// sqrt(N_i N_j) computed as the single regression's caller computes it).
inline double Weight(const VelmarLdRegFitStruct& f, const FitPassStruct& p, bool univariate,
                     double m, double ldv, double nn, const double* nv) {
  if (univariate) return VelmarLdRegHsqWeight(ldv, ldv, nn, m, p.h, f.intercept);
  return VelmarLdRegGencovWeight(ldv, ldv, nv[f.i], nv[f.j], nn, m, p.h1, p.h2, p.rho,
                                f.intercept, f.intercept_1, f.intercept_2);
}

// The starting estimate of every fit: sums of y, ld * N and N in variant
// order, then VelmarLdRegress's first step.
void StartPass(const double* z, const double* n, const double* ld, uint64_t variant_ct,
               uint32_t trait_ct, double m, bool univariate, VelmarLdRegFitStruct* fits,
               FitPassStruct* pass, uint32_t fit_ct) {
  for (uint32_t k = 0; k < fit_ct; ++k) pass[k].s[0] = pass[k].s[1] = pass[k].s[2] = 0;
  for (uint64_t v = 0; v < variant_ct; ++v) {
    const double* zv = z + v * trait_ct;
    const double* nv = n + v * trait_ct;
    for (uint32_t k = 0; k < fit_ct; ++k) {
      double y, nn;
      Response(fits[k], univariate, zv, nv, &y, &nn);
      pass[k].s[0] += y;
      pass[k].s[1] += ld[v] * nn;
      pass[k].s[2] += nn;
    }
  }
  const double ct = static_cast<double>(variant_ct);
  for (uint32_t k = 0; k < fit_ct; ++k) {
    const double mean_ldn = pass[k].s[1] / ct;
    pass[k].nbar = pass[k].s[2] / ct;
    fits[k].failed = mean_ldn == 0;
    fits[k].intercept = univariate ? 1.0 : 0.0;
    fits[k].est = (pass[k].s[0] / ct - fits[k].intercept) * m / mean_ldn;
  }
}

// One weighted least-squares fit of every live fit, with weights from its
// current estimate and intercept: VelmarLdRegWls2's sums, then its solution.
void FitPass(const double* z, const double* n, const double* ld, uint64_t variant_ct,
             uint32_t trait_ct, double m, bool univariate, VelmarLdRegFitStruct* fits,
             FitPassStruct* pass, uint32_t fit_ct) {
  for (uint32_t k = 0; k < fit_ct; ++k) {
    FitPassStruct& p = pass[k];
    p.h = VelmarLdRegClamp(fits[k].est, 0.0, 1.0);
    p.h1 = VelmarLdRegClamp(fits[k].h2_1, 0.0, 1.0);
    p.h2 = VelmarLdRegClamp(fits[k].h2_2, 0.0, 1.0);
    p.rho = VelmarLdRegClamp(fits[k].est, -1.0, 1.0);
    for (double& s : p.s) s = 0;
  }
  for (uint64_t v = 0; v < variant_ct; ++v) {
    const double* zv = z + v * trait_ct;
    const double* nv = n + v * trait_ct;
    const double ldv = ld[v];
    for (uint32_t k = 0; k < fit_ct; ++k) {
      if (fits[k].failed) continue;
      FitPassStruct& p = pass[k];
      double y, nn;
      Response(fits[k], univariate, zv, nv, &y, &nn);
      const double w = Weight(fits[k], p, univariate, m, ldv, nn, nv);
      const double x = nn * ldv / p.nbar;
      const double wx = w * x;
      p.s[0] += w;
      p.s[1] += wx;
      p.s[2] += w * y;
      p.s[3] += wx * x;
      p.s[4] += wx * y;
    }
  }
  for (uint32_t k = 0; k < fit_ct; ++k) {
    if (fits[k].failed) continue;
    const double* s = pass[k].s;  // sw, swx, swy, swxx, swxy
    const double d = s[0] * s[3] - s[1] * s[1];
    if (d == 0) {
      fits[k].failed = 1;
      continue;
    }
    const double slope = (s[0] * s[4] - s[1] * s[2]) / d;
    fits[k].intercept = (s[2] * s[3] - s[1] * s[4]) / d;
    fits[k].est = slope * m / pass[k].nbar;
  }
}

}  // namespace

uint32_t VelmarLdRegBatchRun(const double* z, const double* n, const double* ld,
                            uint64_t variant_ct, uint32_t trait_ct, double m,
                            VelmarLdRegKind kind, VelmarLdRegFitStruct* fits,
                            uint32_t fit_ct) {
  if (variant_ct == 0) {
    for (uint32_t k = 0; k < fit_ct; ++k) fits[k].failed = 1;
    return 0;
  }
  FitPassStruct* pass =
      static_cast<FitPassStruct*>(malloc((fit_ct ? fit_ct : 1) * sizeof(FitPassStruct)));
  if (!pass) return 1;
  const bool univariate = kind == kVelmarLdRegHsq;
  StartPass(z, n, ld, variant_ct, trait_ct, m, univariate, fits, pass, fit_ct);
  for (uint32_t fit = 0; fit < 3; ++fit) {
    FitPass(z, n, ld, variant_ct, trait_ct, m, univariate, fits, pass, fit_ct);
  }
  free(pass);
  return 0;
}

}  // namespace varnel2

// Sigma and Omega files and the per-trait gain report; see run_summary.h.
#include "velmar/run_summary.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace varnel2 {

// Saves a square matrix as text and reports, trait by trait, how the mean chi-square changes from
// the input to the estimates. The report calls the gain calculation once per trait, each call
// making its own pass over the variants, and takes a NaN gwas_n as the sign that there is no
// sample size to print.
int VelmarWriteMatrixFile(const char* out_prefix, const char* suffix, const char* title,
                          uint32_t trait_ct, const double* matrix) {
  const std::string path = std::string(out_prefix) + suffix;
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    fprintf(stderr, "Error: Failed to open %s for writing.\n", path.c_str());
    return 1;
  }
  bool ok = true;
  for (uint32_t i = 0; ok && i < trait_ct; ++i) {
    for (uint32_t j = 0; ok && j < trait_ct; ++j) {
      ok = fprintf(f, "%s%.17g", j ? "\t" : "", matrix[i * trait_ct + j]) > 0;
    }
    ok = ok && fputc('\n', f) != EOF;
  }
  // Buffered text may reach the disk only here, so a full disk can first show up as a failed
  // close.
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    struct stat st;
    // Only a regular file is removed; a path that leads to a device or pipe is left in place.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(path.c_str());
    fprintf(stderr, "Error: Failed to write %s.\n", path.c_str());
    return 1;
  }
  printf("%s written to %s .\n", title, path.c_str());
  return 0;
}

VelmarGainStruct VelmarTraitGain(const VelmarDataStruct* data, const double* beta,
                                 const double* se, uint32_t t) {
  const uint32_t ct = data->trait_ct;
  double sum_in = 0, sum_out = 0, sum_n = 0;
  uint64_t out_ct = 0;
  for (uint64_t v = 0; v < data->variant_ct; ++v) {
    const uint64_t cell = v * ct + t;
    sum_in += data->z[cell] * data->z[cell];
    sum_n += data->n[cell];
    const double z = beta[cell] / se[cell];
    // A zero or NaN SE gives an infinite or NaN ratio, which would spoil the sum; such variants
    // still count in the input means.
    if (std::isfinite(z)) {
      sum_out += z * z;
      ++out_ct;
    }
  }
  VelmarGainStruct g;
  const double ct_in = static_cast<double>(data->variant_ct);
  g.mean_chisq_in = sum_in / ct_in;
  g.mean_n = sum_n / ct_in;
  g.mean_chisq_out = out_ct ? sum_out / static_cast<double>(out_ct) : NAN;
  // With mean N 50000 and mean chi-square going from 1.5 to 1.75, this gives 50000 * 0.75 / 0.5 =
  // 75000. With no variants the input mean is NaN, fails the test and yields NaN.
  g.gwas_n = g.mean_chisq_in > 1
                 ? g.mean_n * (g.mean_chisq_out - 1) / (g.mean_chisq_in - 1)
                 : NAN;
  return g;
}

void VelmarReportGain(const VelmarDataStruct* data, const double* beta,
                      const double* se) {
  printf("Mean chi^2 of the input and of the VELMAR Z, and the GWAS-equivalent N:\n");
  for (uint32_t t = 0; t < data->trait_ct; ++t) {
    const VelmarGainStruct g = VelmarTraitGain(data, beta, se, t);
    printf("  trait %u: mean chi^2 %.4f -> %.4f, ", t + 1, g.mean_chisq_in,
           g.mean_chisq_out);
    if (std::isnan(g.gwas_n)) {
      printf("GWAS-equivalent N undefined (input mean chi^2 at most 1)\n");
    } else {
      printf("GWAS-equivalent N = %.0f (input mean N %.0f)\n", g.gwas_n, g.mean_n);
    }
  }
}

}  // namespace varnel2

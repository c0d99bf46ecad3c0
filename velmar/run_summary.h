// What a velmar run leaves besides <prefix>.velmar for the steps after it:
// Sigma and Omega as files that --sigma reads back, and the per-trait
// summary of what the multi-trait estimates gained.
//
// Contract:
// - VelmarWriteMatrixFile writes <prefix><suffix>: trait_ct lines of
//   trait_ct tab-separated numbers in "%.17g", which VelmarReadMatrix reads
//   back to the same doubles bit for bit, then prints "%s written to %s .\n"
//   with the title. 0, or 1 after printing "Error: Failed to open %s for
//   writing.\n" or "Error: Failed to write %s.\n"; a file not written in
//   full is removed.
// - VelmarReportGain prints, per trait, the mean chi-square (Z^2) of the
//   input and of the multi-trait Z (BETA / SE, variants with an estimate
//   only) and the GWAS-equivalent sample size: the trait's mean N times
//   (mean multi-trait chi-square - 1) / (mean input chi-square - 1), the N
//   a single-trait study would need for the multi-trait mean chi-square.
//   When the input mean is at most 1 it is not defined and says so.
// - Single-threaded; both read the caller's arrays only.
#ifndef VARNEL_VELMAR_RUN_SUMMARY_H_
#define VARNEL_VELMAR_RUN_SUMMARY_H_

#include <cstdint>

#include "velmar/phases.h"

namespace varnel2 {

int VelmarWriteMatrixFile(const char* out_prefix, const char* suffix, const char* title,
                          uint32_t trait_ct, const double* matrix);

// The three figures of one trait; gwas_n is NaN when not defined.
struct VelmarGainStruct {
  double mean_chisq_in;
  double mean_chisq_out;
  double mean_n;
  double gwas_n;
};

// Trait t's figures (row-major z, n, beta and se of variant_ct rows).
VelmarGainStruct VelmarTraitGain(const VelmarDataStruct* data, const double* beta,
                                 const double* se, uint32_t t);

void VelmarReportGain(const VelmarDataStruct* data, const double* beta,
                      const double* se);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_RUN_SUMMARY_H_

// The merged data set that velmar's phases share, and the entry points of
// the phases that the driver (cli.cc) calls in order after the inputs are
// read and merged:
//
//   inputs (sumstats.h or zn.h)  -> VelmarDataStruct
//   Sigma: --sigma: VelmarReadMatrix (sigma_inputs.h); else
//          VelmarReadLdscores (sigma_inputs.h), then VelmarSigmaFromLdscores;
//          then VelmarPrintMatrix("Sigma", ...)
//   Omega: VelmarGmmOmega, VelmarPosDefAdjustment, the iteration line,
//          VelmarPrintMatrix("Omega", ...)
//   VelmarComputeEstimates, VelmarMaxFdr (unless --no-maxfdr),
//   VelmarWriteResults
//
// What each hook must do:
// - Every int-returning hook returns 0 on success, or 1 after printing its
//   one "Error: ..." message to standard error; the driver then exits with
//   status 1 without printing anything more. Progress lines go to standard
//   output, warnings ("Warning: ...") to standard error.
// - The driver owns every array passed in (merged data, Sigma, Omega, the
//   work arrays, BETA and SE) and frees them at exit; a hook frees only what
//   it allocates itself. Allocation failures print "Error: out of memory.\n".
// - VelmarSigmaFromLdscores restricts the merged set to the variants with an
//   LD Score, compacting data->ids / z / n in place (surviving rows keep
//   their order; a dropped row's ID goes through VelmarDataDropId; the
//   alleles and extras move with their rows) and lowering
//   data->variant_ct (VelmarDataShrink then gives back the room), then
//   estimates Sigma (trait_ct x trait_ct, row-major) by LD Score
//   regression. m is the --m value, 0 when not given. It does
//   not free the LD Score table; the driver does.
// - VelmarGmmOmega fills omega from Z, N and Sigma; VelmarPosDefAdjustment
//   makes it positive semidefinite in place, using scratch (trait_ct^2
//   doubles), and stores the number of shrink steps. They and
//   VelmarPrintMatrix are declared in omega.h and sigma.h.
// - VelmarComputeEstimates checks Omega's diagonal trait by trait, then
//   computes every trait in one block on the worker group (parallel.h),
//   fills beta and se (variant_ct x trait_ct, row-major) and prints the
//   singular warning. omega_cond (trait_ct^3) and omega_ratio (trait_ct^2)
//   are the driver's work arrays, one C and one ω per trait.
// - VelmarMaxFdr runs the maxFDR diagnostic and prints its lines.
// - VelmarWriteResults writes <out_prefix>.velmar (rows formatted as a
//   parallel phase) and prints "VELMAR results written to %s .\n". A file
//   that could not be written in full is removed (output.h).
// - thread_ct is the effective thread count: a phase is parallel only when
//   it is greater than 1 (see parallel.h for the slice rule).
//
// Not-yet-built phases live in *_pending.cc files, one per phase, each
// printing "Error: ... is not available yet.\n" and returning 1; the file
// is replaced by the phase's own source.
#ifndef VARNEL_VELMAR_PHASES_H_
#define VARNEL_VELMAR_PHASES_H_

#include <cstdint>

#include "velmar/omega.h"
#include "velmar/sigma.h"
#include "velmar/sigma_inputs.h"
#include "velmar/trait_extras.h"

namespace varnel2 {

// The merged data set: variant_ct rows, trait_ct traits. ids holds
// variant_ct NUL-terminated strings: when id_bytes is set, all of them lie
// in that one allocation (a malloc per ID costs 32 bytes or more for a
// 10-byte rsID); else each is separately malloc()ed. z and n are
// variant_ct x trait_ct doubles, row-major by variant (row r, trait t at
// r * trait_ct + t). alleles, when set (the --sumstats route), holds each
// row's two alleles in trait 1's orientation, A1 then A2 (upper case A, C,
// G or T), the orientation every trait's Z is on; the --zn route has none.
// extras, when set (the --sumstats route with --per-trait), holds the CHR,
// BP and FRQ columns the inputs had, a row per merged variant
// (trait_extras.h); phases that drop or move rows move these too.
// Owned by the driver; release with VelmarDataCleanup.
struct VelmarDataStruct {
  char** ids;
  double* z;
  double* n;
  uint64_t variant_ct;
  uint32_t trait_ct;
  char* id_bytes;
  char* alleles;
  VelmarTraitExtrasStruct* extras;
};

// Frees row r's ID when it is a separate allocation (a phase dropping the
// row calls this).
void VelmarDataDropId(VelmarDataStruct* data, uint64_t r);

void VelmarDataPreinit(VelmarDataStruct* data);

// Frees the IDs and the arrays and empties the set; safe twice.
void VelmarDataCleanup(VelmarDataStruct* data);

// Gives back the room of the three arrays beyond variant_ct rows (after a
// phase dropped rows); where realloc cannot shrink, an array stays as it is.
void VelmarDataShrink(VelmarDataStruct* data);

// Sigma by LD Score regression (the --ldscore route); see above.
int VelmarSigmaFromLdscores(const char* ldscore_path,
                            const VelmarLdscoreTableStruct* ldscores, double m,
                            VelmarDataStruct* data, double* sigma);




int VelmarComputeEstimates(const VelmarDataStruct* data, const double* sigma,
                           const double* omega, uint32_t thread_ct,
                           double* omega_cond, double* omega_ratio,
                           double* beta, double* se);

int VelmarMaxFdr(const VelmarDataStruct* data, const double* sigma,
                 const double* omega, uint32_t intervals, double p_sig,
                 uint32_t thread_ct);

int VelmarWriteResults(const char* out_prefix, const VelmarDataStruct* data,
                       const double* beta, const double* se,
                       uint32_t thread_ct);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_PHASES_H_

// The --per-trait files: <prefix>.trait<k>.txt for each trait k (from 1),
// tab-separated, one row per merged variant in the merged order, for the
// tools that take one trait's summary statistics (tessar --munge, locus
// look-ups, fine-mapping, plots):
//
//   SNP [CHR BP] [A1 A2] input_z N [FRQ] velmar_beta velmar_se velmar_z
//   velmar_p
//
// SNP is the ID as read. CHR and BP are the trait's own, as read, when its
// file has them, else those of the first trait whose file has them (the
// variant is the same one, merged on ID); absent when no file has them.
// A1 and A2 are trait 1's alleles, the orientation every trait's Z was put
// on in the merge (absent for --zn input, which has none). input_z and N
// are the trait's input values as the run used them; the input statistic
// is not called Z, so that tessar --munge finds velmar_z as the one signed
// statistic. FRQ, when the trait's file has it, is its frequency of A1 as
// read, or 1 - FRQ where its alleles were trait 1's swapped
// (trait_extras.h). A CHR, BP or FRQ the row did not have reads "NA".
// velmar_beta and velmar_se are the multi-trait estimate and its SE,
// velmar_z their ratio (the Z of <prefix>.velmar), velmar_p its two-sided
// p-value, written without underflow (two_sided_p.h). These numbers have 8
// significant digits; NaN is "nan".
//
// Contract:
// - VelmarWriteTraitFiles formats the rows in rounds of about 8 MiB, in
//   chunks on the worker group (parallel.h) when there are at least 4096
//   rows and thread_ct > 1, and writes each round's chunks in order. It
//   prints "Trait %u results written to %s .\n" per file. 0, or 1 after one
//   "Error: ..." message (open, write, memory, thread start); a file not
//   written in full is removed.
// - The caller owns every array; nothing is changed.
#ifndef VARNEL_VELMAR_TRAIT_FILES_H_
#define VARNEL_VELMAR_TRAIT_FILES_H_

#include <cstdint>

#include "velmar/phases.h"

namespace varnel2 {

// The context of one trait's formatting round; workers read it and write
// only their own chunk's buffer and length.
struct TraitFileCtxStruct {
  const VelmarDataStruct* data;
  const double* beta;
  const double* se;
  uint32_t trait;      // 0-based
  const uint16_t* chr;  // the trait's columns of data->extras shown, or null
  const uint32_t* bp;
  const double* frq;
  uint64_t first_row;  // the round's first merged row
  uint64_t row_ct;     // rows in the round
  char** chunk_bufs;
  uint64_t* chunk_lens;
};

// Points the context's chr, bp and frq at trait t's columns.
void VelmarTraitColumns(uint32_t t, TraitFileCtxStruct* ctx);

// The header line of the context's trait file, newline included (at most
// 128 bytes).
uint64_t VelmarTraitHeader(const TraitFileCtxStruct* ctx, char* buf);

// Bytes one row can take at most.
uint64_t VelmarTraitRowBound(const VelmarDataStruct* data);

// Formats the round's rows [begin, end) into buf; *len gets the bytes.
void VelmarFormatTraitRange(const TraitFileCtxStruct* ctx, uint64_t begin,
                            uint64_t end, char* buf, uint64_t* len);

int VelmarWriteTraitFiles(const char* out_prefix, const VelmarDataStruct* data,
                          const double* beta, const double* se, uint32_t thread_ct);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_TRAIT_FILES_H_

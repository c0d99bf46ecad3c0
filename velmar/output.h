// The <prefix>.velmar file: a header "ID\tBETA1\tSE1\tZ1..." and one row per
// merged variant with BETA, SE and Z = BETA / SE per trait, in 8
// significant digits (dtoa_g_p8; NaN is "nan"). Rows are formatted in
// rounds of about 8 MiB of buffer at the row bound; each round in chunks,
// possibly on worker threads, into private buffers sized in advance, written
// in chunk order with one write per chunk. The buffers hold one round, not
// the whole file.
//
// Contract:
// - The caller owns the IDs, the result arrays and the chunk buffers;
//   VelmarFormatRange writes at most (end - first) * VelmarRowBound bytes.
// - VelmarWriteThread is the worker function of a thread group whose
//   work_ctx is a WriteCtxStruct: worker k formats chunk k of
//   (worker_ct + 1) chunks into chunk_bufs[k] and its length into
//   chunk_lens[k]. Workers write only their own chunk's entries. Between
//   rounds the writer points ids, beta, se and variant_ct at the next
//   round's rows while the workers are parked.
// - VelmarWriteResults (declared in phases.h) opens <prefix>.velmar, writes
//   the header, formats the rows as a parallel phase (parallel.h) when there
//   are at least 4096 of them, one block per round, writes each round's
//   chunks in order and prints the
//   "written to" line. On failure it prints its one "Error: ..." message and
//   returns 1; a file that was opened but not fully written is removed, so
//   no output ever looks complete when it is not.
#ifndef VARNEL_VELMAR_OUTPUT_H_
#define VARNEL_VELMAR_OUTPUT_H_

#include <cstdint>

namespace varnel2 {

struct WriteCtxStruct {
  const char* const* ids;  // variant_ct ID strings
  const double* beta;      // variant_ct x trait_ct
  const double* se;        // variant_ct x trait_ct
  uint64_t variant_ct;
  uint32_t trait_ct;
  char** chunk_bufs;       // one buffer per chunk
  uint64_t* chunk_lens;    // bytes formatted per chunk
};

// Bytes one row can take: the longest ID (at least 1), 72 per trait and 2.
uint64_t VelmarRowBound(const WriteCtxStruct* ctx);

// Formats rows [first, end) into buf; *len receives the bytes written.
void VelmarFormatRange(const WriteCtxStruct* ctx, uint64_t first,
                       uint64_t end, char* buf, uint64_t* len);

void* VelmarWriteThread(void* arg);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_OUTPUT_H_

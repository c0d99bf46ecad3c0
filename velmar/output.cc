// The <prefix>.velmar file (see output.h for the contract).
#include "velmar/output.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/fields.h"
#include "foundation/thread_group.h"
#include "velmar/parallel.h"
#include "velmar/phases.h"

namespace varnel2 {

uint64_t VelmarRowBound(const WriteCtxStruct* ctx) {
  uint64_t longest = 1;
  for (uint64_t v = 0; v < ctx->variant_ct; ++v) {
    const uint64_t len = strlen(ctx->ids[v]);
    if (len > longest) longest = len;
  }
  return longest + 72 * static_cast<uint64_t>(ctx->trait_ct) + 2;
}

// Hot leaf: straight-line appends with the table-driven dtoa_g_p8, no
// printf and no bounds checks (the buffer was sized from VelmarRowBound).
void VelmarFormatRange(const WriteCtxStruct* ctx, uint64_t first,
                       uint64_t end, char* buf, uint64_t* len) {
  const uint32_t ct = ctx->trait_ct;
  char* p = buf;
  for (uint64_t v = first; v < end; ++v) {
    const char* id = ctx->ids[v];
    const size_t id_len = strlen(id);
    memcpy(p, id, id_len);
    p += id_len;
    const double* beta = ctx->beta + v * ct;
    const double* se = ctx->se + v * ct;
    for (uint32_t t = 0; t < ct; ++t) {
      *p++ = '\t';
      p = dtoa_g_p8(beta[t], p);
      *p++ = '\t';
      p = dtoa_g_p8(se[t], p);
      *p++ = '\t';
      p = dtoa_g_p8(beta[t] / se[t], p);
    }
    *p++ = '\n';
  }
  *len = static_cast<uint64_t>(p - buf);
}

void* VelmarWriteThread(void* arg) {
  ThreadGroupFuncArgStruct* a = static_cast<ThreadGroupFuncArgStruct*>(arg);
  ThreadGroupMainStruct* g = &a->sharedp->m;
  WriteCtxStruct* ctx = static_cast<WriteCtxStruct*>(g->work_ctx);
  const uint32_t k = a->tidx, slice_ct = g->worker_ct + 1;
  while (true) {
    // Read per block: the writer moves the context to each round's rows.
    const uint64_t n = ctx->variant_ct;
    VelmarFormatRange(ctx, VelmarSliceStart(n, k, slice_ct),
                      VelmarSliceStart(n, k + 1, slice_ct), ctx->chunk_bufs[k],
                      &ctx->chunk_lens[k]);
    if (THREAD_BLOCK_FINISH(a)) break;
  }
  return nullptr;
}

namespace {

std::string HeaderLine(uint32_t trait_ct) {
  std::string h = "ID";
  char field[48];
  for (uint32_t k = 1; k <= trait_ct; ++k) {
    snprintf(field, sizeof(field), "\tBETA%u\tSE%u\tZ%u", k, k, k);
    h += field;
  }
  h += '\n';
  return h;
}

// Everything the writer holds, released on every path. A file that was
// opened but not completed is removed: cut short at a chunk boundary it
// would read as complete.
struct OutputStruct {
  std::string path;
  FILE* f = nullptr;
  bool complete = false;
  char** bufs = nullptr;
  uint64_t* lens = nullptr;
  uint32_t chunk_ct = 0;
  ~OutputStruct() {
    for (uint32_t k = 0; bufs && k < chunk_ct; ++k) free(bufs[k]);
    free(bufs);
    free(lens);
    if (f) fclose(f);
    struct stat st;
    if (!complete && !path.empty() && stat(path.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      remove(path.c_str());
    }
  }
};

// Rows formatted per round: enough that waking the workers is cheap next to
// formatting, few enough that the buffers stay near kRoundBytes in total
// whatever the number of rows.
constexpr uint64_t kRoundBytes = uint64_t{8} << 20;

uint64_t RoundRows(uint64_t bound, uint32_t chunk_ct) {
  const uint64_t rows = kRoundBytes / bound;
  return rows > chunk_ct ? rows : chunk_ct;
}

// One buffer per chunk, each sized for the largest slice of a round of
// round_rows rows at the row bound.
uint32_t AllocChunks(uint64_t bound, uint64_t round_rows, uint32_t chunk_ct,
                     OutputStruct* out) {
  out->bufs = static_cast<char**>(calloc(chunk_ct, sizeof(char*)));
  out->lens = static_cast<uint64_t*>(calloc(chunk_ct, sizeof(uint64_t)));
  if (!out->bufs || !out->lens) return 1;
  out->chunk_ct = chunk_ct;
  const uint64_t rows = (round_rows + chunk_ct - 1) / chunk_ct;
  if (bound && rows > (SIZE_MAX - 64) / bound) return 1;
  for (uint32_t k = 0; k < chunk_ct; ++k) {
    out->bufs[k] = static_cast<char*>(malloc(rows * bound + 64));
    if (!out->bufs[k]) return 1;
  }
  return 0;
}

// Formats the rows round by round, in parallel when there are enough rows,
// and writes each round's chunks in order, so that the buffers hold one
// round rather than the whole file. 0; 1 after printing an allocation or
// thread error; 2 after a failed write (the caller reports it).
int FormatAndWrite(uint32_t thread_ct, WriteCtxStruct* ctx,
                   OutputStruct* out) {
  const WriteCtxStruct all = *ctx;
  VelmarPhaseStruct phase;
  VelmarPhaseBegin(thread_ct, all.variant_ct >= 4096, ctx, VelmarWriteThread,
                   &phase);
  const uint64_t bound = VelmarRowBound(&all);
  const uint64_t round_rows = RoundRows(bound, phase.slice_ct);
  int rc = 0;
  if (AllocChunks(bound, round_rows, phase.slice_ct, out)) {
    fputs("Error: out of memory.\n", stderr);
    rc = 1;
  }
  ctx->chunk_bufs = out->bufs;
  ctx->chunk_lens = out->lens;
  const uint32_t last = phase.slice_ct - 1;
  for (uint64_t first = 0; !rc && first < all.variant_ct;
       first += round_rows) {
    // Workers are parked between rounds: the context may change here.
    const uint64_t left = all.variant_ct - first;
    const uint64_t rows = left < round_rows ? left : round_rows;
    ctx->ids = all.ids + first;
    ctx->beta = all.beta + first * all.trait_ct;
    ctx->se = all.se + first * all.trait_ct;
    ctx->variant_ct = rows;
    rc = VelmarPhaseBlock(&phase, rows, rows == left,
                          [&](uint64_t begin, uint64_t end) {
                            VelmarFormatRange(ctx, begin, end, out->bufs[last],
                                              &out->lens[last]);
                          });
    for (uint32_t k = 0; !rc && k < phase.slice_ct; ++k) {
      if (fwrite(out->bufs[k], 1, out->lens[k], out->f) != out->lens[k]) {
        rc = 2;
      }
    }
  }
  VelmarPhaseEnd(&phase);
  *ctx = all;
  return rc;
}

}  // namespace

int VelmarWriteResults(const char* out_prefix, const VelmarDataStruct* data,
                       const double* beta, const double* se,
                       uint32_t thread_ct) {
  OutputStruct out;
  out.path = std::string(out_prefix) + ".velmar";
  out.f = fopen(out.path.c_str(), "w");
  if (!out.f) {
    fprintf(stderr, "Error: Failed to open %s for writing.\n",
            out.path.c_str());
    return 1;
  }
  const std::string header = HeaderLine(data->trait_ct);
  bool ok = fwrite(header.data(), 1, header.size(), out.f) == header.size();
  WriteCtxStruct ctx = {data->ids, beta,    se,     data->variant_ct,
                        data->trait_ct, nullptr, nullptr};
  if (ok) {
    const int rc = FormatAndWrite(thread_ct, &ctx, &out);
    if (rc == 1) return 1;
    ok = rc == 0;
  }
  if (ferror(out.f)) ok = false;
  const int close_rc = fclose(out.f);
  out.f = nullptr;
  if (!ok || close_rc != 0) {
    fprintf(stderr, "Error: Failed to write %s.\n", out.path.c_str());
    return 1;
  }
  out.complete = true;
  printf("VELMAR results written to %s .\n", out.path.c_str());
  return 0;
}

}  // namespace varnel2

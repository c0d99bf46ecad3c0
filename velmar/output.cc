// The <prefix>.velmar file (see output.h for the contract).
#include "velmar/output.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/fields.h"
#include "foundation/thread_group.h"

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
  const uint64_t k = a->tidx, parts = g->worker_ct + 1, n = ctx->variant_ct;
  while (true) {
    VelmarFormatRange(ctx, k * n / parts, (k + 1) * n / parts,
                      ctx->chunk_bufs[k], &ctx->chunk_lens[k]);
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

}  // namespace

uint32_t VelmarWriteChunks(const char* path, const WriteCtxStruct* ctx,
                           uint32_t chunk_ct) {
  FILE* f = fopen(path, "w");
  if (!f) {
    fprintf(stderr, "Error: Failed to open %s for writing.\n", path);
    return 1;
  }
  const std::string header = HeaderLine(ctx->trait_ct);
  bool ok = fwrite(header.data(), 1, header.size(), f) == header.size();
  for (uint32_t k = 0; ok && k < chunk_ct; ++k) {
    const size_t len = ctx->chunk_lens[k];
    ok = fwrite(ctx->chunk_bufs[k], 1, len, f) == len;
  }
  if (ferror(f)) ok = false;
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    // A file cut short at a chunk boundary would read as complete.
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) remove(path);
    fprintf(stderr, "Error: Failed to write %s.\n", path);
    return 1;
  }
  return 0;
}

}  // namespace varnel2

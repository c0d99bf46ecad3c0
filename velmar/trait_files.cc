// The --per-trait files; see trait_files.h.
#include "velmar/trait_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/fields.h"
#include "foundation/thread_group.h"
#include "velmar/parallel.h"
#include "velmar/trait_extras.h"
#include "velmar/two_sided_p.h"

namespace varnel2 {

namespace {

// Appends a tab and x in 8 significant digits.
inline char* TabNumber(double x, char* p) {
  *p++ = '\t';
  return dtoa_g_p8(x, p);
}

// Appends text (a literal) without its terminating zero.
inline char* Put(const char* text, char* p) {
  const size_t len = strlen(text);
  memcpy(p, text, len);
  return p + len;
}

}  // namespace

// Points ctx at trait t's columns. CHR and BP fall back to another trait's column when t has none,
// as a variant's position holds for every trait; FRQ has no such fallback, since a frequency
// belongs to its own trait. The workers share ctx, so this may run only between blocks.
void VelmarTraitColumns(uint32_t t, TraitFileCtxStruct* ctx) {
  const VelmarDataStruct* d = ctx->data;
  ctx->trait = t;
  ctx->chr = d->extras ? VelmarTraitChr(d->extras, d->trait_ct, t) : nullptr;
  ctx->bp = d->extras ? VelmarTraitBp(d->extras, d->trait_ct, t) : nullptr;
  ctx->frq = d->extras ? d->extras->frq[t] : nullptr;
}

// Writes no terminating zero and returns the length. The tests for optional columns must stay the
// same, and in the same order, as those in VelmarFormatTraitRange, or names and values shift
// apart. With every column present the header takes 71 bytes.
uint64_t VelmarTraitHeader(const TraitFileCtxStruct* ctx, char* buf) {
  char* p = Put("SNP", buf);
  if (ctx->chr) p = Put("\tCHR", p);
  if (ctx->bp) p = Put("\tBP", p);
  if (ctx->data->alleles) p = Put("\tA1\tA2", p);
  p = Put("\tinput_z\tN", p);
  if (ctx->frq) p = Put("\tFRQ", p);
  p = Put("\tvelmar_beta\tvelmar_se\tvelmar_z\tvelmar_p\n", p);
  return static_cast<uint64_t>(p - buf);
}

// One bound serves all traits, because the IDs and the chromosome pool are common to them. It
// costs a pass over every ID.
uint64_t VelmarTraitRowBound(const VelmarDataStruct* data) {
  uint64_t longest = 1;
  for (uint64_t v = 0; v < data->variant_ct; ++v) {
    const uint64_t len = strlen(data->ids[v]);
    if (len > longest) longest = len;
  }
  // CHR and BP with their tabs, alleles 4, five numbers of at most 16 with
  // their tabs, FRQ 25, p 25, newline.
  const uint64_t chr = data->extras ? data->extras->pool.longest + 3 : 0;
  // The 3 added to the longest chromosome name covers the tab and a two-byte "NA" even when the
  // pool is empty. With IDs of up to 12 bytes and names of up to 2, the bound is 12 + 5 + 11 + 4 +
  // 80 + 25 + 25 + 1 = 163.
  return longest + chr + 11 + 4 + 5 * 16 + 25 + 25 + 1;
}

// Hot leaf: straight-line appends, no printf and no bounds checks (the
// buffer was sized from VelmarTraitRowBound).
void VelmarFormatTraitRange(const TraitFileCtxStruct* ctx, uint64_t begin,
                            uint64_t end, char* buf, uint64_t* len) {
  const VelmarDataStruct* d = ctx->data;
  const uint32_t ct = d->trait_ct;
  const uint32_t t = ctx->trait;
  char* p = buf;
  // begin and end count from the round's first row, while v is the row in the whole merged set,
  // which is what the columns are indexed by.
  for (uint64_t v = ctx->first_row + begin; v < ctx->first_row + end; ++v) {
    const char* id = d->ids[v];
    const size_t id_len = strlen(id);
    memcpy(p, id, id_len);
    p += id_len;
    if (ctx->chr) {
      *p++ = '\t';
      p = VelmarWriteChr(&d->extras->pool, ctx->chr[v], p);
    }
    if (ctx->bp) {
      *p++ = '\t';
      p = VelmarWriteBp(ctx->bp[v], p);
    }
    if (d->alleles) {
      p[0] = '\t';
      p[1] = d->alleles[2 * v];
      p[2] = '\t';
      p[3] = d->alleles[2 * v + 1];
      p += 4;
    }
    // The matrices are row-major with one cell per trait: with 3 traits, row 5 of trait 1 is cell
    // 16. The extras are one array per trait and take v alone.
    const uint64_t cell = v * ct + t;
    p = TabNumber(d->z[cell], p);
    p = TabNumber(d->n[cell], p);
    if (ctx->frq) {
      *p++ = '\t';
      p = VelmarWriteFrq(ctx->frq[v], p);
    }
    const double beta = ctx->beta[cell];
    const double se = ctx->se[cell];
    // Taken from the unrounded beta and se, so it can differ in the last digits from the quotient
    // of the printed values.
    const double z = beta / se;
    p = TabNumber(beta, p);
    p = TabNumber(se, p);
    p = TabNumber(z, p);
    *p++ = '\t';
    p = VelmarWriteTwoSidedP(z, p);
    *p++ = '\n';
  }
  *len = static_cast<uint64_t>(p - buf);
}

namespace {

void* TraitFileThread(void* arg) {
  ThreadGroupFuncArgStruct* a = static_cast<ThreadGroupFuncArgStruct*>(arg);
  ThreadGroupMainStruct* g = &a->sharedp->m;
  TraitFileCtxStruct* ctx = static_cast<TraitFileCtxStruct*>(g->work_ctx);
  // The calling thread formats the last slice itself, hence one slice more than there are workers.
  const uint32_t k = a->tidx, slice_ct = g->worker_ct + 1;
  while (true) {
    // Read per block: the writer moves the context to each round's rows.
    const uint64_t n = ctx->row_ct;
    VelmarFormatTraitRange(ctx, VelmarSliceStart(n, k, slice_ct),
                           VelmarSliceStart(n, k + 1, slice_ct), ctx->chunk_bufs[k],
                           &ctx->chunk_lens[k]);
    if (THREAD_BLOCK_FINISH(a)) break;
  }
  return nullptr;
}

// The chunk buffers of all files, and the file being written, released on
// every path; a file opened but not completed is removed.
struct TraitWriterStruct {
  char** bufs = nullptr;
  uint64_t* lens = nullptr;
  uint32_t chunk_ct = 0;
  std::string path;
  FILE* f = nullptr;
  // True until a file is opened, so that cleanup after a failed open leaves whatever already
  // stands at path alone.
  bool complete = true;
  ~TraitWriterStruct() {
    for (uint32_t k = 0; bufs && k < chunk_ct; ++k) free(bufs[k]);
    free(bufs);
    free(lens);
    CloseIncomplete();
  }
  void CloseIncomplete() {
    if (f) fclose(f);
    f = nullptr;
    struct stat st;
    // Only a regular file is removed; an output path that leads to a device or pipe is left in
    // place.
    if (!complete && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      remove(path.c_str());
    }
    complete = true;
  }
  // One buffer per chunk for round_rows rows; 1 when out of memory.
  int Alloc(uint64_t bound, uint64_t round_rows, uint32_t ct) {
    bufs = static_cast<char**>(calloc(ct, sizeof(char*)));
    lens = static_cast<uint64_t*>(calloc(ct, sizeof(uint64_t)));
    if (!bufs || !lens) return 1;
    // Set only once both arrays exist. The pointers start null from calloc, so the destructor can
    // free a partly filled set after a failure here.
    chunk_ct = ct;
    // Rounded up, so the largest share of an even split fits: 1000 rows in 3 chunks give 334 each.
    const uint64_t rows = (round_rows + ct - 1) / ct;
    for (uint32_t k = 0; k < ct; ++k) {
      bufs[k] = static_cast<char*>(malloc(rows * bound + 64));
      if (!bufs[k]) return 1;
    }
    return 0;
  }
};

constexpr uint64_t kRoundBytes = uint64_t{8} << 20;

// Formats and writes one trait's rows round by round; 0, 1 after an
// allocation or thread message, 2 after a failed write.
int WriteRows(VelmarPhaseStruct* phase, uint64_t round_rows, TraitFileCtxStruct* ctx,
              TraitWriterStruct* w, bool last_trait) {
  const uint64_t variant_ct = ctx->data->variant_ct;
  const uint32_t last = phase->slice_ct - 1;
  uint64_t first = 0;
  // The body runs once even with no variants, so the last trait still issues the final block.
  do {
    // Workers are parked between rounds: the context may change here.
    const uint64_t left = variant_ct - first;
    ctx->first_row = first;
    ctx->row_ct = left < round_rows ? left : round_rows;
    // The threads serve all the files, so only the last round of the last trait is final. Two
    // traits of two rounds each make four blocks, and just the fourth ends the workers.
    const bool final_block = last_trait && ctx->row_ct == left;
    if (VelmarPhaseBlock(phase, ctx->row_ct, final_block, [&](uint64_t b, uint64_t e) {
          VelmarFormatTraitRange(ctx, b, e, w->bufs[last], &w->lens[last]);
        })) {
      return 1;
    }
    // Written in slice order, which keeps the merged row order whichever thread finished first.
    for (uint32_t k = 0; k < phase->slice_ct; ++k) {
      if (fwrite(w->bufs[k], 1, w->lens[k], w->f) != w->lens[k]) return 2;
    }
    first += ctx->row_ct;
  } while (first < variant_ct);
  return 0;
}

// Writes trait t's file; 0 or 1 after its message.
int WriteOneFile(const char* out_prefix, VelmarPhaseStruct* phase, uint64_t round_rows,
                 TraitFileCtxStruct* ctx, TraitWriterStruct* w) {
  const uint32_t t = ctx->trait;
  w->path = std::string(out_prefix) + ".trait" + std::to_string(t + 1) + ".txt";
  w->f = fopen(w->path.c_str(), "w");
  if (!w->f) {
    fprintf(stderr, "Error: Failed to open %s for writing.\n", w->path.c_str());
    return 1;
  }
  w->complete = false;
  char header[128];
  const uint64_t header_len = VelmarTraitHeader(ctx, header);
  int rc = fwrite(header, 1, header_len, w->f) == header_len ? 0 : 2;
  if (!rc) rc = WriteRows(phase, round_rows, ctx, w, t + 1 == ctx->data->trait_ct);
  // The file is still open and marked incomplete here; the writer's destructor closes and removes
  // it.
  if (rc == 1) return 1;
  if (ferror(w->f)) rc = 2;
  // Buffered output may fail only when flushed, so the result of closing counts as a write result
  // too.
  const int close_rc = fclose(w->f);
  // Cleared even if closing failed, as the stream may not be closed twice.
  w->f = nullptr;
  if (rc || close_rc) {
    fprintf(stderr, "Error: Failed to write %s.\n", w->path.c_str());
    return 1;
  }
  w->complete = true;
  printf("Trait %u results written to %s .\n", t + 1, w->path.c_str());
  return 0;
}

}  // namespace

int VelmarWriteTraitFiles(const char* out_prefix, const VelmarDataStruct* data,
                          const double* beta, const double* se, uint32_t thread_ct) {
  TraitFileCtxStruct ctx = {data, beta, se, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};
  TraitWriterStruct w;
  VelmarPhaseStruct phase;
  // Sets slice_ct, which the buffer sizes below depend on. The chunk buffers are put into ctx
  // before the first block is run.
  VelmarPhaseBegin(thread_ct, data->variant_ct >= 4096, &ctx, TraitFileThread, &phase);
  const uint64_t bound = VelmarTraitRowBound(data);
  uint64_t round_rows = kRoundBytes / bound;
  // A bound above 8 MiB would give 0 rows per round, and WriteRows would then never advance.
  if (round_rows < phase.slice_ct) round_rows = phase.slice_ct;
  int rc = 0;
  if (w.Alloc(bound, round_rows, phase.slice_ct)) {
    fputs("Error: out of memory.\n", stderr);
    rc = 1;
  }
  ctx.chunk_bufs = w.bufs;
  ctx.chunk_lens = w.lens;
  for (uint32_t t = 0; !rc && t < data->trait_ct; ++t) {
    VelmarTraitColumns(t, &ctx);
    rc = WriteOneFile(out_prefix, &phase, round_rows, &ctx, &w);
  }
  // Reached on failure as well, and before w's destructor frees the buffers the workers write to.
  VelmarPhaseEnd(&phase);
  return rc;
}

}  // namespace varnel2

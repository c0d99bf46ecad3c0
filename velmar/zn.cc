// The --zn reader; see zn.h.
#include "velmar/zn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/fields.h"
#include "foundation/table_rows.h"
#include "foundation/text_stream.h"
#include "velmar/parallel.h"

namespace varnel2 {

namespace {

// Loads the table in two stages: VelmarReadZn copies every data line into one growing text buffer,
// then the rows are parsed by index into arrays sized from the final row count. The parse must
// therefore wait until the last line is in. ZnBuffersStruct owns all of this memory until
// KeepUsableRows packs the usable rows and passes ids, z and n to the caller's data set; an
// earlier return frees everything through its destructor.
constexpr uint64_t kLinesInitialBytes = 16777216;
constexpr uint64_t kLineStartsInitialCt = 1048576;

// Everything the reader allocates, freed on every path; what is handed to
// the merged data set is taken out first.
struct ZnBuffersStruct {
  ParseCtxStruct ctx;
  uint64_t lines_cap = 0;
  uint64_t starts_cap = 0;
  uint64_t lines_len = 0;
  // Null pointers and a zero row_ct make the destructor harmless at whatever point the reader
  // returns.
  ZnBuffersStruct() { memset(&ctx, 0, sizeof(ctx)); }
  ~ZnBuffersStruct() {
    free(ctx.lines);
    free(ctx.line_starts);
    // Walks row_ct entries, so row_ct must not change once ids is allocated.
    if (ctx.ids) {
      for (uint64_t r = 0; r < ctx.row_ct; ++r) free(ctx.ids[r]);
      free(ctx.ids);
    }
    free(ctx.z);
    free(ctx.n);
    free(ctx.row_ok);
  }
  ZnBuffersStruct(const ZnBuffersStruct&) = delete;
  ZnBuffersStruct& operator=(const ZnBuffersStruct&) = delete;
};

// Appends the line at p (up to and including its '\n'); 1 when out of memory.
int AppendLine(const char* p, ZnBuffersStruct* b) {
  const uint64_t len = static_cast<uint64_t>(Rawmemchr(p, '\n') - p) + 1;
  if (b->lines_len + len > b->lines_cap) {
    // Doubles until the line fits, as one line may need several doublings. With 16777200 bytes
    // held, a 20-byte line needs 16777220, so the capacity goes from 16777216 to 33554432.
    uint64_t cap = b->lines_cap ? b->lines_cap : kLinesInitialBytes;
    while (b->lines_len + len > cap) cap *= 2;
    char* lines = static_cast<char*>(realloc(b->ctx.lines, cap));
    // The old block survives a failed realloc and still belongs to ctx, whose destructor frees it.
    if (!lines) return 1;
    b->ctx.lines = lines;
    b->lines_cap = cap;
  }
  if (b->ctx.row_ct == b->starts_cap) {
    const uint64_t cap = b->starts_cap ? b->starts_cap * 2 : kLineStartsInitialCt;
    uint64_t* starts =
        static_cast<uint64_t*>(realloc(b->ctx.line_starts, cap * sizeof(uint64_t)));
    if (!starts) return 1;
    b->ctx.line_starts = starts;
    b->starts_cap = cap;
  }
  memcpy(&b->ctx.lines[b->lines_len], p, len);
  // Stored as an offset, not a pointer, because a later realloc may move the text.
  b->ctx.line_starts[b->ctx.row_ct++] = b->lines_len;
  b->lines_len += len;
  return 0;
}

// Keeps the usable rows in file order and hands them to data.
void KeepUsableRows(ZnBuffersStruct* b, VelmarDataStruct* data) {
  ParseCtxStruct& c = b->ctx;
  const uint32_t trait_ct = c.trait_ct;
  uint64_t kept = 0;
  for (uint64_t r = 0; r < c.row_ct; ++r) {
    if (!c.row_ok[r]) continue;
    if (kept != r) {
      c.ids[kept] = c.ids[r];
      memcpy(&c.z[kept * trait_ct], &c.z[r * trait_ct], trait_ct * sizeof(double));
      memcpy(&c.n[kept * trait_ct], &c.n[r * trait_ct], trait_ct * sizeof(double));
    }
    ++kept;
  }
  data->ids = c.ids;
  data->z = c.z;
  data->n = c.n;
  data->variant_ct = kept;
  data->trait_ct = trait_ct;
  // Ownership has moved to data; without these nulls the destructor would free the same arrays
  // again.
  c.ids = nullptr;
  c.z = nullptr;
  c.n = nullptr;
  VelmarDataShrink(data);
}

}  // namespace

void VelmarParseRange(ParseCtxStruct* ctx, uint64_t first, uint64_t end) {
  const uint32_t trait_ct = ctx->trait_ct;
  for (uint64_t r = first; r < end; ++r) {
    const char* p = SkipBlanks(&ctx->lines[ctx->line_starts[r]]);
    const char* id_end = FieldEnd(p);
    const size_t id_len = static_cast<size_t>(id_end - p);
    char* id = static_cast<char*>(malloc(id_len + 1));
    bool ok = id != nullptr;
    p = id_end;
    double* z = &ctx->z[r * trait_ct];
    double* n = &ctx->n[r * trait_ct];
    for (uint32_t t = 0; ok && t < trait_ct; ++t) {
      // A null p marks a failed number. It clears ok below, which ends the loop before p is used
      // again.
      p = ScanadvDoubleInline(SkipBlanks(p), &z[t]);
      if (p) p = ScanadvDoubleInline(SkipBlanks(p), &n[t]);
      // Written so that a NaN N fails too, since a comparison with NaN is false.
      ok = p && n[t] >= 3;
    }
    if (ok) {
      // p has moved on through the numbers, so the ID's start is recovered from its end and
      // length.
      memcpy(id, id_end - id_len, id_len);
      id[id_len] = '\0';
    } else {
      free(id);
      id = nullptr;
    }
    ctx->ids[r] = id;
    ctx->row_ok[r] = ok ? 1 : 0;
  }
}

void* VelmarParseThread(void* raw_arg) {
  ThreadGroupFuncArgStruct* arg = static_cast<ThreadGroupFuncArgStruct*>(raw_arg);
  ParseCtxStruct* ctx = static_cast<ParseCtxStruct*>(arg->sharedp->m.work_ctx);
  const uint32_t slice_ct = arg->sharedp->m.worker_ct + 1;
  do {
    // Each slice ends where the next begins, so the slices cover all rows without overlap.
    VelmarParseRange(ctx, VelmarSliceStart(ctx->row_ct, arg->tidx, slice_ct),
                     VelmarSliceStart(ctx->row_ct, arg->tidx + 1, slice_ct));
  } while (!THREAD_BLOCK_FINISH(arg));
  return nullptr;
}

int VelmarReadZn(const char* path, uint32_t thread_ct, VelmarDataStruct* data) {
  TessarStreamGuard guard;
  if (TextStreamOpen(path, &guard.txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", path);
    return 1;
  }
  const char* p = TextGet(&guard.txs);
  if (!p) {
    if (TextEndedQuietly(&guard.txs)) {
      fprintf(stderr, "Error: %s is empty.\n", path);
    } else {
      fprintf(stderr, "Error: Failed to read %s.\n", path);
    }
    return 1;
  }
  uint32_t field_ct = 0;
  for (; IsFieldByte(*p); ++field_ct) p = SkipBlanks(FieldEnd(p));
  // An ID plus Z and N pairs gives an odd count: 5 fields mean 2 traits, while 4 are refused. Only
  // the count is checked, not the column names.
  if (field_ct < 3 || field_ct % 2 == 0) {
    fprintf(stderr, "Error: %s header must be 'ID Z1 N1 Z2 N2 ...'.\n", path);
    return 1;
  }
  ZnBuffersStruct b;
  b.ctx.trait_ct = (field_ct - 1) / 2;
  while ((p = TextGet(&guard.txs)) != nullptr) {
    if (AppendLine(p, &b)) {
      fputs("Error: out of memory.\n", stderr);
      return 1;
    }
  }
  // A null line can mean the end or a read failure, so the two are told apart before the rows are
  // used.
  if (!TextEndedQuietly(&guard.txs) || guard.Close()) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  ParseCtxStruct& c = b.ctx;
  if (!c.row_ct) {
    fprintf(stderr, "Error: no rows in %s.\n", path);
    return 1;
  }
  const size_t cells = c.row_ct * c.trait_ct;
  c.z = static_cast<double*>(malloc(cells * sizeof(double)));
  c.n = static_cast<double*>(malloc(cells * sizeof(double)));
  // Zeroed so that the destructor can free every entry even if the parse phase fails before
  // filling them all.
  c.ids = static_cast<char**>(calloc(c.row_ct, sizeof(char*)));
  c.row_ok = static_cast<unsigned char*>(malloc(c.row_ct));
  if (!c.z || !c.n || !c.ids || !c.row_ok) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  if (VelmarRunPhase(thread_ct, c.row_ct, kVelmarParallelRowMin, &c, VelmarParseThread,
                     [&c](uint64_t first, uint64_t end) {
                       VelmarParseRange(&c, first, end);
                     })) {
    return 1;
  }
  // IDs and numbers are copies by now, so nothing points into the text any more.
  free(c.lines);
  c.lines = nullptr;
  KeepUsableRows(&b, data);
  if (!data->variant_ct) {
    // data already owns the arrays even with no rows kept, so they are released here to leave it
    // empty.
    VelmarDataCleanup(data);
    fprintf(stderr, "Error: no usable rows in %s.\n", path);
    return 1;
  }
  return 0;
}

}  // namespace varnel2

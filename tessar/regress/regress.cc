// LD Score regression engine (see regress.h for the contract).
#include "tessar/regress/regress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/run_beside.h"
#include "tessar/regress/regress_small.h"

namespace varnel2 {

uint32_t g_tessar_jknife_threads = 2;

namespace {

// ---------------------------------------------------------------------------
// Cross-product kernel.
//
// The jackknife needs, per block, the upper triangle of [X y]'[X y]. Rows are
// gathered (weighted or scaled on the way) into a small row-major buffer of
// kChunkBytes whose row stride pp is p + 1 rounded up to a multiple of 8, the
// padding columns being zero. The buffer stays in L1/L2 while every tile of
// the triangle (4 x 4 in two-wide registers, 4 x 8 in four-wide AVX2
// registers, or 8 x 16 in eight-wide AVX-512 registers) streams through it with its sums held in registers, so the
// accumulators are loaded and stored once per chunk, not once per row.
//
// Each sum still receives its row products one row at a time in row order
// (the vectors run across columns, never across rows), so the result is
// bit-identical to the plain loop "s[j][k] += x[r][j] * x[r][k]" from 0.0.
// ---------------------------------------------------------------------------

typedef double V2 __attribute__((vector_size(16)));

constexpr size_t kChunkBytes = 96 * 1024;

// Row stride of the gather buffer: p + 1 rounded up to a multiple of 8, so
// that both kernels below tile it without edge cases.
uint32_t PaddedWidth(uint32_t p) { return (p + 1 + 7) & ~7u; }

uint32_t ChunkRows(uint32_t pp) {
  size_t rows = kChunkBytes / (sizeof(double) * pp);
  return static_cast<uint32_t>(std::max<size_t>(16, std::min<size_t>(rows, 1024)));
}

// Adds rows [0, rows) of buf (stride pp) to the tiles of acc (pp x pp) on or
// above the diagonal. Hot leaf: a 4 x 4 tile held in eight two-wide
// registers, vectorised over k; the row values of j are broadcast.
void AccumulateChunkSse2(const double* buf, uint32_t rows, uint32_t pp,
                         double* acc) {
  const size_t st = pp;
  for (uint32_t j0 = 0; j0 < pp; j0 += 4) {
    for (uint32_t k0 = j0; k0 < pp; k0 += 4) {
      double* a = acc + j0 * st + k0;
      V2 s00, s01, s10, s11, s20, s21, s30, s31;
      memcpy(&s00, a, 16);
      memcpy(&s01, a + 2, 16);
      memcpy(&s10, a + st, 16);
      memcpy(&s11, a + st + 2, 16);
      memcpy(&s20, a + 2 * st, 16);
      memcpy(&s21, a + 2 * st + 2, 16);
      memcpy(&s30, a + 3 * st, 16);
      memcpy(&s31, a + 3 * st + 2, 16);
      const double* row = buf;
      for (uint32_t r = 0; r < rows; ++r, row += st) {
        V2 x0, x1;
        memcpy(&x0, row + k0, 16);
        memcpy(&x1, row + k0 + 2, 16);
        const double* xj = row + j0;
        s00 += xj[0] * x0;
        s01 += xj[0] * x1;
        s10 += xj[1] * x0;
        s11 += xj[1] * x1;
        s20 += xj[2] * x0;
        s21 += xj[2] * x1;
        s30 += xj[3] * x0;
        s31 += xj[3] * x1;
      }
      memcpy(a, &s00, 16);
      memcpy(a + 2, &s01, 16);
      memcpy(a + st, &s10, 16);
      memcpy(a + st + 2, &s11, 16);
      memcpy(a + 2 * st, &s20, 16);
      memcpy(a + 2 * st + 2, &s21, 16);
      memcpy(a + 3 * st, &s30, 16);
      memcpy(a + 3 * st + 2, &s31, 16);
    }
  }
}

// The same sums on AVX2 machines: a 4 x 8 tile in eight four-wide registers.
// Only AVX2 is enabled here, not FMA, so every product is rounded before it
// is added and the sums are bit-identical to the two-wide kernel's.
__attribute__((target("avx2"))) void AccumulateChunkAvx2(const double* buf,
                                                         uint32_t rows,
                                                         uint32_t pp,
                                                         double* acc) {
  typedef double V4 __attribute__((vector_size(32)));
  const size_t st = pp;
  for (uint32_t j0 = 0; j0 < pp; j0 += 4) {
    for (uint32_t k0 = j0 & ~7u; k0 < pp; k0 += 8) {
      double* a = acc + j0 * st + k0;
      V4 s00, s01, s10, s11, s20, s21, s30, s31;
      memcpy(&s00, a, 32);
      memcpy(&s01, a + 4, 32);
      memcpy(&s10, a + st, 32);
      memcpy(&s11, a + st + 4, 32);
      memcpy(&s20, a + 2 * st, 32);
      memcpy(&s21, a + 2 * st + 4, 32);
      memcpy(&s30, a + 3 * st, 32);
      memcpy(&s31, a + 3 * st + 4, 32);
      const double* row = buf;
      for (uint32_t r = 0; r < rows; ++r, row += st) {
        V4 x0, x1;
        memcpy(&x0, row + k0, 32);
        memcpy(&x1, row + k0 + 4, 32);
        const double* xj = row + j0;
        s00 += xj[0] * x0;
        s01 += xj[0] * x1;
        s10 += xj[1] * x0;
        s11 += xj[1] * x1;
        s20 += xj[2] * x0;
        s21 += xj[2] * x1;
        s30 += xj[3] * x0;
        s31 += xj[3] * x1;
      }
      memcpy(a, &s00, 32);
      memcpy(a + 4, &s01, 32);
      memcpy(a + st, &s10, 32);
      memcpy(a + st + 4, &s11, 32);
      memcpy(a + 2 * st, &s20, 32);
      memcpy(a + 2 * st + 4, &s21, 32);
      memcpy(a + 3 * st, &s30, 32);
      memcpy(a + 3 * st + 4, &s31, 32);
    }
  }
}

// One 8 x (8 * NK) tile on AVX-512 machines: rows j0 .. j0 + 7 by columns
// k0 .. k0 + 8 * NK - 1, held in 8 * NK eight-wide registers over the chunk.
// Only AVX-512F is enabled and the build turns off floating-point
// contraction, so every product is rounded before it is added, as in the
// other kernels.
template <int NK>
__attribute__((target("avx512f"), always_inline)) inline void TileAvx512(
    const double* buf, uint32_t rows, size_t st, uint32_t j0, uint32_t k0,
    double* acc) {
  typedef double V8 __attribute__((vector_size(64)));
  V8 s[8][NK];
  double* a = acc + j0 * st + k0;
  for (int j = 0; j < 8; ++j) {
    for (int v = 0; v < NK; ++v) memcpy(&s[j][v], a + j * st + 8 * v, 64);
  }
  const double* row = buf;
  for (uint32_t r = 0; r < rows; ++r, row += st) {
    V8 x[NK];
    for (int v = 0; v < NK; ++v) memcpy(&x[v], row + k0 + 8 * v, 64);
    const double* xj = row + j0;
    for (int j = 0; j < 8; ++j) {
      for (int v = 0; v < NK; ++v) s[j][v] += xj[j] * x[v];
    }
  }
  for (int j = 0; j < 8; ++j) {
    for (int v = 0; v < NK; ++v) memcpy(a + j * st + 8 * v, &s[j][v], 64);
  }
}

// The same sums on AVX-512 machines: tiles of 8 x 16 (sixteen eight-wide
// registers, the row's eight j values broadcast once for both halves), and
// 8 x 8 where a row of tiles ends. Twice the AVX2 kernel's width per
// instruction, and the tiles start at the diagonal, so little is computed
// below it.
__attribute__((target("avx512f"))) void AccumulateChunkAvx512(
    const double* buf, uint32_t rows, uint32_t pp, double* acc) {
  const size_t st = pp;
  for (uint32_t j0 = 0; j0 < pp; j0 += 8) {
    uint32_t k0 = j0;
    for (; k0 + 16 <= pp; k0 += 16) TileAvx512<2>(buf, rows, st, j0, k0, acc);
    if (k0 < pp) TileAvx512<1>(buf, rows, st, j0, k0, acc);
  }
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

bool HasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return has;
}

void AccumulateChunk(const double* buf, uint32_t rows, uint32_t pp,
                     double* acc) {
  TessarAccumulateCrossprod(buf, rows, pp, acc, 0);
}

// Number of entries of the packed upper triangle of a q x q matrix.
size_t TriSize(uint32_t q) { return static_cast<size_t>(q) * (q + 1) / 2; }

// Runs fn(i, slot) for every i < count, on this thread (slot 0) and, when
// two_threads is set and a second processor is there, on one helper thread
// (slot 1) as well: each takes the next index from a shared counter. fn
// must write only what index i and its slot's scratch own, so the results
// do not depend on which thread ran which index. Runs alone when no thread
// can be started.
template <class Fn>
void ForEachIndex(uint32_t count, bool two_threads, Fn& fn) {
  std::atomic<uint32_t> next{0};
  auto work = [&next, count, &fn](uint32_t slot) {
    for (uint32_t i = next++; i < count; i = next++) fn(i, slot);
  };
  RunBeside(two_threads && count > 1 && g_tessar_jknife_threads > 1, [&work] { work(1); },
            [&work] { work(0); });
}

// Whether a jackknife over n_rows rows of p coefficients is worth a second
// thread: only wide fits (partitioned regressions), whose cross-products
// take tens of milliseconds or more.
bool WideFit(uint32_t n_rows, uint32_t p) {
  const double pp = PaddedWidth(p);
  return p >= 8 && static_cast<double>(n_rows) * pp * pp >= 16e6;
}

// A chunk buffer whose rows start on 64-byte boundaries (the stride is a
// multiple of 8 doubles), so that no wide load of the kernels straddles two
// cache lines; the padding columns are zero.
struct ChunkBufStruct {
  std::vector<double> store;
  double* rows = nullptr;
  void Init(size_t n) {
    store.assign(n + 8, 0.0);
    const uintptr_t at = reinterpret_cast<uintptr_t>(store.data());
    rows = store.data() + ((64 - at % 64) % 64) / sizeof(double);
  }
};

// Per-block packed triangles of the augmented (p + 1) x (p + 1) matrices
// [X y]'[X y] of `count` regressions over the same rows, rows of each
// triangle in order: (0,0) (0,1) ... (0,p) (1,1) ... Entry (j, p) is
// X'y[j]. fill(first_row, rows, bufs, stride) writes rows first_row ..
// first_row + rows - 1 of regression g into bufs[g] as p design values
// followed by the response, and must leave the padding columns alone; for a
// wide fit it is called from two threads at once (for different rows).
// Each block is accumulated by one thread, row by row in order, so the sums
// do not depend on the number of threads. tri_blocks[g] receives
// regression g's blocks, one triangle after another.
template <class Fill>
void BlockCrossprodsMulti(Fill& fill, uint32_t p, uint32_t count,
                          const std::vector<uint32_t>& separators,
                          std::vector<double>* tri_blocks) {
  const uint32_t q = p + 1;
  const uint32_t pp = PaddedWidth(p);
  const uint32_t chunk_rows = ChunkRows(pp);
  const uint32_t n_blocks = static_cast<uint32_t>(separators.size()) - 1;
  const size_t tri = TriSize(q);
  const size_t acc_size = static_cast<size_t>(pp) * pp;
  struct SlotStruct {
    std::vector<ChunkBufStruct> bufs;
    std::vector<double*> rows;
    std::vector<double> acc;  // count accumulators of pp x pp
  } slots[2];
  for (uint32_t g = 0; g < count; ++g) tri_blocks[g].resize(tri * n_blocks);
  auto block = [&](uint32_t b, uint32_t slot_id) {
    SlotStruct& slot = slots[slot_id];
    if (slot.acc.empty()) {
      slot.bufs.resize(count);
      for (ChunkBufStruct& buf : slot.bufs) {
        buf.Init(static_cast<size_t>(chunk_rows) * pp);
        slot.rows.push_back(buf.rows);
      }
      slot.acc.resize(acc_size * count);
    }
    std::fill(slot.acc.begin(), slot.acc.end(), 0.0);
    for (uint32_t r = separators[b]; r < separators[b + 1];) {
      const uint32_t cnt = std::min(chunk_rows, separators[b + 1] - r);
      fill(r, cnt, slot.rows.data(), pp);
      for (uint32_t g = 0; g < count; ++g) {
        AccumulateChunk(slot.rows[g], cnt, pp, slot.acc.data() + acc_size * g);
      }
      r += cnt;
    }
    for (uint32_t g = 0; g < count; ++g) {
      const double* a = slot.acc.data() + acc_size * g;
      double* out = tri_blocks[g].data() + tri * b;
      for (uint32_t j = 0; j < q; ++j) {
        const double* src = a + static_cast<size_t>(j) * pp;
        for (uint32_t k = j; k < q; ++k) *out++ = src[k];
      }
    }
  };
  ForEachIndex(n_blocks, WideFit(separators.back(), p), block);
}

// BlockCrossprodsMulti of one regression, whose fill(first_row, rows, buf,
// stride) writes one buffer.
template <class Fill>
void BlockCrossprods(Fill& fill, uint32_t p,
                     const std::vector<uint32_t>& separators,
                     std::vector<double>* tri_blocks) {
  auto fill_one = [&fill](uint32_t r0, uint32_t cnt, double* const* bufs,
                          uint32_t stride) { fill(r0, cnt, bufs[0], stride); };
  BlockCrossprodsMulti(fill_one, p, 1, separators, tri_blocks);
}

// Unpacks a packed augmented triangle into the full p x p matrix a and the
// right-hand side b.
void UnpackSystem(const double* tri, uint32_t p, double* a, double* b) {
  const uint32_t q = p + 1;
  for (uint32_t j = 0; j < q; ++j) {
    for (uint32_t k = j; k < q; ++k) {
      const double v = *tri++;
      if (k == p) {
        if (j < p) b[j] = v;
      } else {
        a[static_cast<size_t>(j) * p + k] = v;
        a[static_cast<size_t>(k) * p + j] = v;
      }
    }
  }
}

// est and delete values from per-block cross-products: totals summed in
// block order, each delete-one-block system is (total - block) entrywise.
// The delete-one-block solves of a wide fit are shared by two threads.
int SolveBlocks(const std::vector<double>& tri_blocks, uint32_t p,
                uint32_t n_blocks, TessarJknifeStruct* jknife) {
  const size_t tri = TriSize(p + 1);
  std::vector<double> total(tri, 0.0);
  for (uint32_t b = 0; b < n_blocks; ++b) {
    const double* blk = tri_blocks.data() + tri * b;
    for (size_t t = 0; t < tri; ++t) total[t] += blk[t];
  }
  struct ScratchStruct {
    std::vector<double> a, rhs, diff;
  } scratch[2];
  for (ScratchStruct& sc : scratch) {
    sc.a.resize(static_cast<size_t>(p) * p);
    sc.rhs.resize(p);
    sc.diff.resize(tri);
  }
  jknife->n_blocks = n_blocks;
  jknife->n_params = p;
  jknife->est.assign(p, 0.0);
  jknife->delete_values.assign(static_cast<size_t>(n_blocks) * p, 0.0);
  UnpackSystem(total.data(), p, scratch[0].a.data(), scratch[0].rhs.data());
  if (TessarSolve(p, scratch[0].a.data(), scratch[0].rhs.data(),
                  jknife->est.data())) {
    return 1;
  }
  std::atomic<int> failed{0};
  auto solve = [&](uint32_t b, uint32_t slot) {
    if (failed.load(std::memory_order_relaxed)) return;
    ScratchStruct& sc = scratch[slot];
    const double* blk = tri_blocks.data() + tri * b;
    for (size_t t = 0; t < tri; ++t) sc.diff[t] = total[t] - blk[t];
    UnpackSystem(sc.diff.data(), p, sc.a.data(), sc.rhs.data());
    if (TessarSolve(p, sc.a.data(), sc.rhs.data(),
                    jknife->delete_values.data() + static_cast<size_t>(b) * p)) {
      failed = 1;
    }
  };
  // p^3 per solve: wide when the solves together are worth a thread.
  ForEachIndex(n_blocks, p >= 16 && static_cast<double>(n_blocks) * p * p * p >= 4e6,
               solve);
  if (failed) return 1;
  TessarFinishJknife(jknife);
  return 0;
}

// Common tail of every fast jackknife: accumulate, solve, finish.
template <class Fill>
int JknifeFromRows(Fill& fill, uint32_t p,
                   const std::vector<uint32_t>& separators,
                   TessarJknifeStruct* jknife) {
  if (p == 0 || separators.size() < 2) return 1;
  std::vector<double> tri_blocks;
  BlockCrossprods(fill, p, separators, &tri_blocks);
  return SolveBlocks(tri_blocks, p,
                     static_cast<uint32_t>(separators.size()) - 1, jknife);
}

// Square roots of the weights into sw (which may be w): false as soon as a
// weight is not positive (a NaN is not), sw then partly written.
bool SqrtIfAllPositive(const double* w, uint32_t n, double* sw) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!(w[i] > 0)) return false;  // NaN counts as not positive
    sw[i] = sqrt(w[i]);
  }
  return true;
}

// Weighted jackknives of partitioned regressions straight from the LD Score
// matrix (and each context's leading columns, when it has them): row i of
// regression g is ((n[i] * ld[i][k]) / nbar) * sw_g[i] for each annotation,
// then sw_g[i] for a free intercept, with response (y[i] - offset) *
// sw_g[i] (offset is the fixed intercept, or none). The scaled design is
// never stored; its values are formed exactly as a stored copy would hold
// them. The regressions share ld, n and the column layout, so each row's
// (n[i] * ld[i][k]) / nbar (a division per value, the costly part of
// forming a row) is computed once for all of them. live lists the
// regressions to fit; results[g] becomes 0 or 1.
void PartitionedJknives(const TessarRegCtxStruct* ctxs,
                        const std::vector<uint32_t>& live, const double* y,
                        const double* offset, const std::vector<double>* sw,
                        double nbar, uint32_t n_snp, uint32_t n_blocks,
                        uint32_t free_icpt, TessarJknifeStruct* jknifes,
                        int* results) {
  const TessarRegCtxStruct& ctx = ctxs[live[0]];
  const uint32_t count = static_cast<uint32_t>(live.size());
  const uint32_t n_annot = ctx.n_annot;
  const uint32_t p = n_annot + free_icpt;
  const uint32_t lead = ctx.lead_ct;
  const uint32_t rest = n_annot - lead;
  const double* nn = ctx.n;
  auto fill = [&](uint32_t r0, uint32_t cnt, double* const* bufs, uint32_t stride) {
    for (uint32_t c = 0; c < cnt; ++c) {
      const uint32_t i = r0 + c;
      const double* li = ctx.ld + static_cast<size_t>(i) * rest;
      const double ni = nn[i];
      const size_t at = static_cast<size_t>(c) * stride;
      // The shared values go into the last regression's row first, and
      // are multiplied by its weight after every other row took them.
      double* shared = bufs[count - 1] + at + lead;
      for (uint32_t k = 0; k < rest; ++k) shared[k] = (ni * li[k]) / nbar;
      for (uint32_t g = 0; g < count; ++g) {
        const TessarRegCtxStruct& cg = ctxs[live[g]];
        const double s = sw[live[g]][i];
        double* out = bufs[g] + at;
        const double* lead_i =
            lead ? cg.ld_lead + static_cast<size_t>(i) * lead : nullptr;
        for (uint32_t k = 0; k < lead; ++k) out[k] = ((ni * lead_i[k]) / nbar) * s;
        double* out_rest = out + lead;
        if (g + 1 < count) {
          for (uint32_t k = 0; k < rest; ++k) out_rest[k] = shared[k] * s;
        } else {
          for (uint32_t k = 0; k < rest; ++k) out_rest[k] *= s;
        }
        if (free_icpt) out[n_annot] = 1.0 * s;
        out[p] = (offset ? y[i] - *offset : y[i]) * s;
      }
    }
  };
  std::vector<uint32_t> separators;
  TessarGetSeparators(n_snp, n_blocks, &separators);
  std::vector<std::vector<double>> tri_blocks(count);
  BlockCrossprodsMulti(fill, p, count, separators, tri_blocks.data());
  for (uint32_t g = 0; g < count; ++g) {
    results[live[g]] = SolveBlocks(tri_blocks[g], p, n_blocks, &jknifes[live[g]]);
    std::vector<double>().swap(tri_blocks[g]);
  }
}

}  // namespace

uint32_t TessarAccumulateCrossprod(const double* buf, uint32_t rows,
                                   uint32_t stride, double* acc,
                                   uint32_t kernel) {
  if (kernel == 0) kernel = HasAvx512() ? 3 : HasAvx2() ? 2 : 1;
  if (kernel == 3 && HasAvx512()) {
    AccumulateChunkAvx512(buf, rows, stride, acc);
    return 3;
  }
  if (kernel >= 2 && HasAvx2()) {
    AccumulateChunkAvx2(buf, rows, stride, acc);
    return 2;
  }
  AccumulateChunkSse2(buf, rows, stride, acc);
  return 1;
}

int TessarRegress(const TessarRegCtxStruct& ctx, const double* y,
                  uint32_t n_snp, uint32_t n_blocks,
                  const double* fixed_intercept, const double* two_step_cutoff,
                  const double* two_step_stat, double default_intercept,
                  TessarJknifeStruct* jknife, double* nbar_out) {
  if (ctx.lead_ct && (ctx.n_annot < 2 || ctx.lead_ct > ctx.n_annot)) {
    *nbar_out = 0;
    return 1;
  }
  // One annotation: the fused kernel, same results in far fewer passes.
  if (ctx.n_annot == 1) {
    return TessarRegressSmall(ctx, y, n_snp, n_blocks, fixed_intercept,
                              two_step_cutoff, two_step_stat, default_intercept,
                              jknife, nbar_out);
  }
  // Several annotations: a partitioned fit (the two-step request does not
  // apply).
  int result = 1;
  TessarRegressBatch(&ctx, 1, y, n_snp, n_blocks, fixed_intercept,
                     default_intercept, jknife, nbar_out, &result);
  return result;
}

void TessarRegressBatch(const TessarRegCtxStruct* ctxs, uint32_t count,
                        const double* y, uint32_t n_snp, uint32_t n_blocks,
                        const double* fixed_intercept, double default_intercept,
                        TessarJknifeStruct* jknifes, double* nbar_out,
                        int* results) {
  const TessarRegCtxStruct& c0 = ctxs[0];
  double s_y = 0.0;
  double s_n = 0.0;
  for (uint32_t i = 0; i < n_snp; ++i) {
    s_y += y[i];
    s_n += c0.n[i];
  }
  const double nd = static_cast<double>(n_snp);
  const double nbar = s_n / nd;
  *nbar_out = nbar;
  std::vector<uint32_t> live;
  for (uint32_t g = 0; g < count; ++g) {
    const TessarRegCtxStruct& c = ctxs[g];
    results[g] = 1;
    if (n_snp == 0 || n_blocks == 0 || c.n_annot < 2 || c.lead_ct > c.n_annot ||
        c.ld != c0.ld || c.n != c0.n || c.n_annot != c0.n_annot ||
        c.lead_ct != c0.lead_ct) {
      continue;
    }
    live.push_back(g);
  }
  const double a0 = fixed_intercept ? *fixed_intercept : default_intercept;
  // Starting weights of each regression from its aggregate estimate and the
  // starting intercept; their square roots weight the rows.
  std::vector<std::vector<double>> sw(count);
  size_t kept = 0;
  for (uint32_t g : live) {
    const TessarRegCtxStruct& c = ctxs[g];
    double s_nl = 0.0;
    for (uint32_t i = 0; i < n_snp; ++i) s_nl += c.n[i] * c.ld_tot[i];
    const double agg = ((s_y / nd) - a0) * c.m_tot / (s_nl / nd);
    TessarRegCtxStruct cw = c;
    cw.row_map = nullptr;
    cw.n_annot = 1;
    cw.nbar = nbar;
    cw.constrain_intercept = 1;
    cw.fixed_intercept = a0;
    const double coef0 = agg * nbar / c.m_tot;
    sw[g].resize(n_snp);
    TessarUpdateWeights(cw, &coef0, 1, n_snp, sw[g].data());
    if (!SqrtIfAllPositive(sw[g].data(), n_snp, sw[g].data())) {
      std::vector<double>().swap(sw[g]);
      continue;
    }
    live[kept++] = g;
  }
  live.resize(kept);
  if (live.empty()) return;
  PartitionedJknives(ctxs, live, y, fixed_intercept, sw.data(), nbar, n_snp,
                     n_blocks, fixed_intercept ? 0 : 1, jknifes, results);
}

int TessarIrwls(const TessarRegCtxStruct& ctx, const double* x,
                const double* y, const double* w, uint32_t n_rows, uint32_t p,
                const std::vector<uint32_t>& separators,
                TessarJknifeStruct* jknife) {
  std::vector<double> sw(n_rows);
  if (!SqrtIfAllPositive(w, n_rows, sw.data())) return 1;
  std::vector<double> coef(p);
  for (int iter = 0; iter < 2; ++iter) {
    if (TessarWls(x, y, sw.data(), n_rows, p, coef.data())) return 1;
    // The new weights replace the old square roots once the fit is done.
    TessarUpdateWeights(ctx, coef.data(), p, n_rows, sw.data());
    if (!SqrtIfAllPositive(sw.data(), n_rows, sw.data())) return 1;
  }
  return TessarWeightedJknife(x, y, sw.data(), n_rows, p, separators, jknife);
}

namespace {

// TessarWls's normal equations for p = 2 (one annotation and the
// intercept) with the loops unrolled: the same products and sums in the
// same order, without the general loop's inner loops and scratch vector.
void WlsSums2(const double* x, const double* y, const double* sqrt_w,
              uint32_t n_rows, double* xtx, double* xty) {
  double a00 = 0.0, a01 = 0.0, a10 = 0.0, a11 = 0.0, b0 = 0.0, b1 = 0.0;
  for (uint32_t i = 0; i < n_rows; ++i) {
    const double s = sqrt_w[i] * sqrt_w[i];
    const double x0 = x[2 * static_cast<size_t>(i)];
    const double x1 = x[2 * static_cast<size_t>(i) + 1];
    const double t0 = x0 * s;
    const double t1 = x1 * s;
    b0 += y[i] * t0;
    a00 += t0 * x0;
    a01 += t0 * x1;
    b1 += y[i] * t1;
    a10 += t1 * x0;
    a11 += t1 * x1;
  }
  xtx[0] = a00;
  xtx[1] = a01;
  xtx[2] = a10;
  xtx[3] = a11;
  xty[0] = b0;
  xty[1] = b1;
}

}  // namespace

int TessarWls(const double* x, const double* y, const double* sqrt_w,
              uint32_t n_rows, uint32_t p, double* coef) {
  if (p == 2) {
    double xtx[4];
    double xty[2];
    WlsSums2(x, y, sqrt_w, n_rows, xtx, xty);
    return TessarSolve(p, xtx, xty, coef);
  }
  std::vector<double> xtx(static_cast<size_t>(p) * p, 0.0);
  std::vector<double> xty(p, 0.0);
  std::vector<double> t(p);
  for (uint32_t i = 0; i < n_rows; ++i) {
    const double s = sqrt_w[i] * sqrt_w[i];
    const double* xi = x + static_cast<size_t>(i) * p;
    for (uint32_t j = 0; j < p; ++j) t[j] = xi[j] * s;
    for (uint32_t j = 0; j < p; ++j) {
      xty[j] += y[i] * t[j];
      double* row = xtx.data() + static_cast<size_t>(j) * p;
      for (uint32_t k = 0; k < p; ++k) row[k] += t[j] * xi[k];
    }
  }
  return TessarSolve(p, xtx.data(), xty.data(), coef);
}

int TessarSolve(uint32_t p, const double* a, const double* b, double* x) {
  const size_t w = static_cast<size_t>(p) + 1;
  std::vector<double> m(w * p);
  for (uint32_t r = 0; r < p; ++r) {
    memcpy(&m[r * w], a + static_cast<size_t>(r) * p, sizeof(double) * p);
    m[r * w + p] = b[r];
  }
  for (uint32_t j = 0; j < p; ++j) {
    uint32_t piv = j;
    double best = fabs(m[j * w + j]);
    for (uint32_t r = j + 1; r < p; ++r) {
      const double v = fabs(m[r * w + j]);
      if (v > best) {
        best = v;
        piv = r;
      }
    }
    if (best == 0.0) return 1;
    // Columns up to j are never read again once column j is eliminated
    // (the pivot search, the factors and the solution all lie to the
    // right), so the row operations skip them: half the work, and every
    // value that is read again is computed exactly as before.
    double* rj = &m[j * w];
    if (piv != j) std::swap_ranges(rj + j, rj + w, &m[piv * w + j]);
    const double inv = 1.0 / rj[j];
    for (size_t c = j + 1; c < w; ++c) rj[c] *= inv;
    for (uint32_t r = 0; r < p; ++r) {
      if (r == j) continue;
      double* rr = &m[r * w];
      const double f = rr[j];
      if (f == 0.0) continue;
      for (size_t c = j + 1; c < w; ++c) rr[c] -= f * rj[c];
    }
  }
  for (uint32_t r = 0; r < p; ++r) x[r] = m[r * w + p];
  return 0;
}

void TessarUpdateWeights(const TessarRegCtxStruct& ctx, const double* coef,
                         uint32_t p, uint32_t n_rows, double* w) {
  double s = 0.0;
  for (uint32_t k = 0; k < ctx.n_annot; ++k) s += coef[k];
  const double est = s * ctx.m_tot / ctx.nbar;
  const double a = ctx.constrain_intercept ? ctx.fixed_intercept : coef[p - 1];
  const double m_tot = ctx.m_tot;
  if (ctx.kind == 0) {
    const double h = est < 0 ? 0.0 : std::min(est, 1.0);
    for (uint32_t i = 0; i < n_rows; ++i) {
      const uint32_t v = ctx.row_map ? ctx.row_map[i] : i;
      const double l = std::max(1.0, ctx.ld_tot[v]);
      const double wl = std::max(1.0, ctx.w_ld[v]);
      const double c = ((ctx.n[v] * h) / m_tot) * l + a;
      w[i] = 1.0 / ((c * (2.0 * c)) * wl);
    }
    return;
  }
  const double r = est < -1 ? -1.0 : std::min(est, 1.0);
  const double h1 = ctx.hsq1 < 0 ? 0.0 : std::min(ctx.hsq1, 1.0);
  const double h2 = ctx.hsq2 < 0 ? 0.0 : std::min(ctx.hsq2, 1.0);
  for (uint32_t i = 0; i < n_rows; ++i) {
    const uint32_t v = ctx.row_map ? ctx.row_map[i] : i;
    const double l = std::max(1.0, ctx.ld_tot[v]);
    const double wl = std::max(1.0, ctx.w_ld[v]);
    const double n1 = ctx.n_trait1[v];
    const double n2 = ctx.n_trait2[v];
    const double ta = ((h1 * n1) * l) / m_tot + ctx.intercept_hsq1;
    const double tb = ((h2 * n2) * l) / m_tot + ctx.intercept_hsq2;
    const double tc = ((sqrt(n1 * n2) * r) * l) / m_tot + a;
    w[i] = 1.0 / (wl * (tc * tc + tb * ta));
  }
}

void TessarGetSeparators(uint32_t n_rows, uint32_t n_blocks,
                         std::vector<uint32_t>* separators) {
  separators->resize(static_cast<size_t>(n_blocks) + 1);
  if (n_blocks == 0) {
    (*separators)[0] = 0;
    return;
  }
  for (uint32_t i = 0; i <= n_blocks; ++i) {
    (*separators)[i] = static_cast<uint32_t>(
        floor((static_cast<double>(i) * static_cast<double>(n_rows)) /
              static_cast<double>(n_blocks)));
  }
  (*separators)[0] = 0;
  (*separators)[n_blocks] = n_rows;
}

int TessarWeightedJknife(const double* x, const double* y,
                         const double* sqrt_w, uint32_t n_rows, uint32_t p,
                         const std::vector<uint32_t>& separators,
                         TessarJknifeStruct* jknife) {
  if (separators.empty() || separators.back() != n_rows) return 1;
  auto fill = [&](uint32_t r0, uint32_t cnt, double* buf, uint32_t stride) {
    for (uint32_t c = 0; c < cnt; ++c) {
      const uint32_t r = r0 + c;
      const double s = sqrt_w[r];
      const double* xr = x + static_cast<size_t>(r) * p;
      double* out = buf + static_cast<size_t>(c) * stride;
      for (uint32_t j = 0; j < p; ++j) out[j] = xr[j] * s;
      out[p] = y[r] * s;
    }
  };
  return JknifeFromRows(fill, p, separators, jknife);
}

int TessarLstsqJknifeFast(const double* x, const double* y, uint32_t p,
                          const std::vector<uint32_t>& separators,
                          TessarJknifeStruct* jknife) {
  auto fill = [&](uint32_t r0, uint32_t cnt, double* buf, uint32_t stride) {
    for (uint32_t c = 0; c < cnt; ++c) {
      const uint32_t r = r0 + c;
      double* out = buf + static_cast<size_t>(c) * stride;
      memcpy(out, x + static_cast<size_t>(r) * p, sizeof(double) * p);
      out[p] = y[r];
    }
  };
  return JknifeFromRows(fill, p, separators, jknife);
}

void TessarFinishJknife(TessarJknifeStruct* jknife) {
  const uint32_t nb = jknife->n_blocks;
  const uint32_t p = jknife->n_params;
  const double bd = static_cast<double>(nb);
  const double bm1 = static_cast<double>(nb) - 1.0;
  std::vector<double> pv(static_cast<size_t>(nb) * p);
  for (uint32_t b = 0; b < nb; ++b) {
    for (uint32_t j = 0; j < p; ++j) {
      const size_t idx = static_cast<size_t>(b) * p + j;
      pv[idx] = bd * jknife->est[j] - bm1 * jknife->delete_values[idx];
    }
  }
  jknife->jknife_est.assign(p, 0.0);
  for (uint32_t j = 0; j < p; ++j) {
    double s = 0.0;
    for (uint32_t b = 0; b < nb; ++b) s += pv[static_cast<size_t>(b) * p + j];
    jknife->jknife_est[j] = s / bd;
  }
  const double denom = bm1 * bd;
  const double* m = jknife->jknife_est.data();
  // Deviations from the mean once; then each entry on or above the diagonal
  // sums its blocks in order (the loop over k innermost, so the entries of
  // a row advance together), and the lower triangle is its mirror image:
  // the product of two deviations is the same either way round.
  for (uint32_t b = 0; b < nb; ++b) {
    double* row = pv.data() + static_cast<size_t>(b) * p;
    for (uint32_t j = 0; j < p; ++j) row[j] -= m[j];
  }
  std::vector<double>& cov = jknife->jknife_cov;
  cov.assign(static_cast<size_t>(p) * p, 0.0);
  for (uint32_t j = 0; j < p; ++j) {
    double* s = cov.data() + static_cast<size_t>(j) * p;
    for (uint32_t b = 0; b < nb; ++b) {
      const double* row = pv.data() + static_cast<size_t>(b) * p;
      const double dj = row[j];
      for (uint32_t k = j; k < p; ++k) s[k] += dj * row[k] / denom;
    }
    for (uint32_t k = j + 1; k < p; ++k) cov[static_cast<size_t>(k) * p + j] = s[k];
  }
  jknife->jknife_se.assign(p, 0.0);
  for (uint32_t j = 0; j < p; ++j) {
    jknife->jknife_se[j] = sqrt(jknife->jknife_cov[static_cast<size_t>(j) * p + j]);
  }
}

void TessarCombineTwostep(const TessarJknifeStruct& j1,
                          const TessarJknifeStruct& j2, double a1, double c,
                          TessarJknifeStruct* out) {
  const uint32_t nb = j1.n_blocks;
  out->n_blocks = nb;
  out->n_params = 2;
  out->est = {j2.est[0], a1};
  out->delete_values.assign(2 * static_cast<size_t>(nb), 0.0);
  for (uint32_t b = 0; b < nb; ++b) {
    const double d = j1.delete_values[2 * static_cast<size_t>(b) + 1];
    out->delete_values[2 * static_cast<size_t>(b)] =
        j2.delete_values[b] - (d - a1) * c;
    out->delete_values[2 * static_cast<size_t>(b) + 1] = d;
  }
  TessarFinishJknife(out);
}

void TessarRatioJknife(double est, const double* numer, const double* denom,
                       uint32_t n_blocks, double* jknife_est_out,
                       double* se_out) {
  TessarJknifeStruct j;
  j.n_blocks = n_blocks;
  j.n_params = 1;
  j.est = {est};
  j.delete_values.resize(n_blocks);
  for (uint32_t b = 0; b < n_blocks; ++b) j.delete_values[b] = numer[b] / denom[b];
  TessarFinishJknife(&j);
  *jknife_est_out = j.jknife_est[0];
  *se_out = j.jknife_se[0];
}

void TessarRatioJknifeMulti(const double* est, const double* numer,
                            const double* denom, uint32_t n_blocks, uint32_t p,
                            std::vector<double>* cov_out,
                            std::vector<double>* se_out) {
  TessarJknifeStruct j;
  j.n_blocks = n_blocks;
  j.n_params = p;
  j.est.assign(est, est + p);
  j.delete_values.resize(static_cast<size_t>(n_blocks) * p);
  for (uint32_t b = 0; b < n_blocks; ++b) {
    for (uint32_t k = 0; k < p; ++k) {
      const size_t idx = static_cast<size_t>(b) * p + k;
      j.delete_values[idx] = numer[idx] / denom[b];
    }
  }
  TessarFinishJknife(&j);
  *cov_out = std::move(j.jknife_cov);
  *se_out = std::move(j.jknife_se);
}

}  // namespace varnel2

// Partitioned LD Score regression on 1.2 million synthetic variants with 1,
// 50 and 100 annotations (200 jackknife blocks), timed against the floor of
// one pass that only accumulates X'X over the same design, in the same run.
//
// For each annotation count it prints the median of the repetitions for:
//   fit        TessarRegress (free intercept; IRWLS for one annotation)
//   plain      a plain pass accumulating the upper triangle of X'X
//   tiled      the same pass register-tiled over cache-sized row chunks
// the ratios fit / plain and fit / tiled (the floor), and the fit's peak heap use beyond its inputs as a
// fraction of one scaled copy of the design (n x (A + 1) doubles).
//
// Usage: regress_bench [repetitions (default 5)] [rows (default 1200000)]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "tessar/regress/regress.h"

// Heap accounting: current and peak bytes of live allocations.
static std::atomic<size_t> g_live{0};
static std::atomic<size_t> g_peak{0};

static void* CountedAlloc(size_t n) {
  void* p = malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  const size_t live = g_live += n;
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}

static void CountedFree(void* p) {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_live -= *reinterpret_cast<size_t*>(base);
  free(base);
}

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

using varnel2::TessarJknifeStruct;
using varnel2::TessarRegCtxStruct;
using Clock = std::chrono::steady_clock;

struct Data {
  uint32_t n, a;
  std::vector<double> ld, ld_tot, w_ld, nn, chisq;
};

Data MakeData(uint32_t n, uint32_t a) {
  std::mt19937_64 rng(42 + a);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Data d{n, a, {}, {}, {}, {}, {}};
  d.ld.resize(static_cast<size_t>(n) * a + 8);  // padding for the tiled floor
  d.ld_tot.resize(n);
  d.w_ld.resize(n);
  d.nn.resize(n);
  d.chisq.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    double tot = 0, mean = 1.02;
    for (uint32_t k = 0; k < a; ++k) {
      const double v = (k == 0 || u(rng) < 0.3) ? 40.0 * u(rng) / (1 + k % 7) : 0.0;
      d.ld[static_cast<size_t>(i) * a + k] = v;
      tot += v;
    }
    d.ld_tot[i] = tot;
    d.w_ld[i] = 1.0 + 30.0 * u(rng);
    d.nn[i] = 5e4 + 5e4 * u(rng);
    mean += d.nn[i] * 3e-7 * tot / a;
    const double z = sqrt(mean) * (u(rng) - 0.5) * 3.46;
    d.chisq[i] = z * z;
  }
  return d;
}

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Floor 1: one pass over the design accumulating the upper triangle of X'X,
// written the plain way (the compiler vectorises the inner loop).
double PlainFloor(const Data& d, std::vector<double>* xtx) {
  const uint32_t a = d.a;
  xtx->assign(static_cast<size_t>(a) * a, 0.0);
  double* s = xtx->data();
  const auto t0 = Clock::now();
  for (uint32_t i = 0; i < d.n; ++i) {
    const double* x = d.ld.data() + static_cast<size_t>(i) * a;
    for (uint32_t j = 0; j < a; ++j) {
      const double xj = x[j];
      double* sj = s + static_cast<size_t>(j) * a;
      for (uint32_t k = j; k < a; ++k) sj[k] += xj * x[k];
    }
  }
  return Seconds(t0);
}

typedef double V2 __attribute__((vector_size(16)));

// Floor 2: the same accumulation done the fast way, in place on the design
// (no gathering, scaling or weighting): rows taken a cache-sized chunk at a
// time, and for each tile of the triangle the chunk streams through sums
// held in registers (4 x 4 two-wide, or 4 x 8 four-wide on AVX2, as the
// engine does). Tiles that reach past column A read the next row's values
// (or the padding at the end of the array); those sums are not used.
void TiledChunk(const double* buf, uint32_t rows, size_t st, uint32_t aw,
                double* xtx) {
  for (uint32_t j0 = 0; j0 < aw; j0 += 4) {
    for (uint32_t k0 = j0; k0 < aw; k0 += 4) {
      double* acc = xtx + j0 * static_cast<size_t>(aw) + k0;
      V2 s[8];
      for (int u = 0; u < 4; ++u) {
        memcpy(&s[2 * u], acc + u * aw, 16);
        memcpy(&s[2 * u + 1], acc + u * aw + 2, 16);
      }
      const double* row = buf;
      for (uint32_t r = 0; r < rows; ++r, row += st) {
        V2 x0, x1;
        memcpy(&x0, row + k0, 16);
        memcpy(&x1, row + k0 + 2, 16);
        s[0] += row[j0] * x0;
        s[1] += row[j0] * x1;
        s[2] += row[j0 + 1] * x0;
        s[3] += row[j0 + 1] * x1;
        s[4] += row[j0 + 2] * x0;
        s[5] += row[j0 + 2] * x1;
        s[6] += row[j0 + 3] * x0;
        s[7] += row[j0 + 3] * x1;
      }
      for (int u = 0; u < 4; ++u) {
        memcpy(acc + u * aw, &s[2 * u], 16);
        memcpy(acc + u * aw + 2, &s[2 * u + 1], 16);
      }
    }
  }
}

__attribute__((target("avx2"))) void TiledChunkAvx2(const double* buf,
                                                    uint32_t rows, size_t st,
                                                    uint32_t aw, double* xtx) {
  typedef double V4 __attribute__((vector_size(32)));
  for (uint32_t j0 = 0; j0 < aw; j0 += 4) {
    for (uint32_t k0 = j0 & ~7u; k0 < aw; k0 += 8) {
      double* acc = xtx + j0 * static_cast<size_t>(aw) + k0;
      V4 s[8];
      for (int u = 0; u < 4; ++u) {
        memcpy(&s[2 * u], acc + u * aw, 32);
        memcpy(&s[2 * u + 1], acc + u * aw + 4, 32);
      }
      const double* row = buf;
      for (uint32_t r = 0; r < rows; ++r, row += st) {
        V4 x0, x1;
        memcpy(&x0, row + k0, 32);
        memcpy(&x1, row + k0 + 4, 32);
        s[0] += row[j0] * x0;
        s[1] += row[j0] * x1;
        s[2] += row[j0 + 1] * x0;
        s[3] += row[j0 + 1] * x1;
        s[4] += row[j0 + 2] * x0;
        s[5] += row[j0 + 2] * x1;
        s[6] += row[j0 + 3] * x0;
        s[7] += row[j0 + 3] * x1;
      }
      for (int u = 0; u < 4; ++u) {
        memcpy(acc + u * aw, &s[2 * u], 32);
        memcpy(acc + u * aw + 4, &s[2 * u + 1], 32);
      }
    }
  }
}

double TiledFloor(const Data& d, std::vector<double>* xtx) {
  const uint32_t a = d.a;
  const uint32_t aw = (a + 7) & ~7u;
  xtx->assign(static_cast<size_t>(aw) * aw, 0.0);
  const size_t st = a;
  const uint32_t chunk = std::max<uint32_t>(16, 96 * 1024 / (8 * aw));
  const bool avx2 = __builtin_cpu_supports("avx2");
  const auto t0 = Clock::now();
  for (uint32_t r0 = 0; r0 < d.n; r0 += chunk) {
    const uint32_t rows = std::min(chunk, d.n - r0);
    const double* buf = d.ld.data() + r0 * st;
    if (avx2) {
      TiledChunkAvx2(buf, rows, st, aw, xtx->data());
    } else {
      TiledChunk(buf, rows, st, aw, xtx->data());
    }
  }
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? atoi(argv[1]) : 5;
  const uint32_t n = argc > 2 ? static_cast<uint32_t>(atol(argv[2])) : 1200000;
  const uint32_t n_blocks = 200;
  printf("rows %u, blocks %u, repetitions %d (medians)\n", n, n_blocks, reps);
  printf("%6s %8s %8s %8s %8s %8s %10s %8s\n", "annot", "fit_s", "plain_s",
         "tiled_s", "/plain", "/tiled", "peak_MiB", "/design");
  for (uint32_t a : {1u, 50u, 100u}) {
    const Data d = MakeData(n, a);
    double m_tot = 0;
    for (uint32_t k = 0; k < a; ++k) m_tot += 1e6 / (1 + k % 7);
    TessarRegCtxStruct ctx;
    ctx.ld = d.ld.data();
    ctx.ld_tot = d.ld_tot.data();
    ctx.w_ld = d.w_ld.data();
    ctx.n = d.nn.data();
    ctx.n_annot = a;
    ctx.m_tot = m_tot;
    std::vector<double> fit_t, plain_t, tiled_t;
    size_t peak = 0;
    double sink = 0;
    for (int r = 0; r < reps; ++r) {
      std::vector<double> xtx;
      if (r < 3) {  // slow and only for context: at most three runs
        plain_t.push_back(PlainFloor(d, &xtx));
        sink += xtx[0];
      }
      tiled_t.push_back(TiledFloor(d, &xtx));
      sink += xtx[0];
      TessarJknifeStruct j;
      double nbar;
      const size_t live0 = g_live.load();
      g_peak = live0;
      const auto t0 = Clock::now();
      if (varnel2::TessarRegress(ctx, d.chisq.data(), n, n_blocks, nullptr,
                                 nullptr, nullptr, 1.0, &j, &nbar)) {
        fprintf(stderr, "fit failed\n");
        return 1;
      }
      fit_t.push_back(Seconds(t0));
      peak = std::max(peak, g_peak.load() - live0);
      sink += j.est[0];
    }
    const double design = static_cast<double>(n) * (a + 1) * sizeof(double);
    const double fit = Median(fit_t), plain = Median(plain_t),
                 tiled = Median(tiled_t);
    printf("%6u %8.3f %8.3f %8.3f %8.2f %8.2f %10.1f %8.3f\n", a, fit, plain,
           tiled, fit / plain, fit / tiled, peak / 1048576.0, peak / design);
    fflush(stdout);
    if (sink == 12345.678) printf("!\n");
  }
  return 0;
}

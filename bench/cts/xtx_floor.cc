// The floor of one cross-product pass: the upper triangle of X'X over an
// n x w matrix already in memory, accumulated by the regression engine's own
// kernel (register tiles over cache-sized row chunks), with none of the
// fit's other work (forming weighted rows, the jackknife solves). A fit of
// p coefficients accumulates [X y]'[X y], so its floor is w = p + 1.
//
// Prints the median wall and thread CPU seconds of the passes.
//
// Usage: xtx_floor <rows> <w> [repetitions (default 5)]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tessar/regress/regress.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xtx_floor <rows> <w> [repetitions]\n");
    return 1;
  }
  const uint32_t rows = static_cast<uint32_t>(atol(argv[1]));
  const uint32_t w = static_cast<uint32_t>(atol(argv[2]));
  const int reps = argc > 3 ? atoi(argv[3]) : 5;
  // The engine's stride: w rounded up to a multiple of 8, padding zero.
  const uint32_t stride = (w + 7) & ~7u;
  std::vector<double> x(static_cast<size_t>(rows) * stride, 0.0);
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < w; ++c) x[static_cast<size_t>(r) * stride + c] = u(rng);
  }
  // Chunks of about 96 KiB, as the engine gathers them.
  const uint32_t chunk = std::max<uint32_t>(16, 96 * 1024 / (8 * stride));
  std::vector<double> wall, cpu;
  double sink = 0;
  for (int rep = 0; rep < reps; ++rep) {
    std::vector<double> acc(static_cast<size_t>(stride) * stride, 0.0);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpuSeconds();
    for (uint32_t r0 = 0; r0 < rows; r0 += chunk) {
      const uint32_t cnt = std::min(chunk, rows - r0);
      varnel2::TessarAccumulateCrossprod(x.data() + static_cast<size_t>(r0) * stride, cnt,
                                         stride, acc.data(), 0);
    }
    cpu.push_back(ThreadCpuSeconds() - c0);
    wall.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    sink += acc[1];
  }
  printf("xtx rows %u width %u: wall %.4f s, cpu %.4f s (medians of %d)\n", rows, w,
         Median(wall), Median(cpu), reps);
  return sink == 1.5 ? 2 : 0;
}

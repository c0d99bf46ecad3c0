// The maxFDR grid search at 10 intervals for 3 traits (19,448 points) and
// 4 traits (3,268,760 points), with an Omega and Sigma of realistic size
// (the 3-trait simulation truth, plus a fourth trait), on 1 and 2 threads.
//
// For each case it prints the medians of the repetitions: wall and CPU
// seconds of the whole step, grid points per second per thread, and the
// 2-thread speed-up (1-thread wall / 2-thread wall). As the floor it times
// the per-point computation the search replaces (decode every index, check
// it, VelmarComputeFdr for every trait) on the first points of the same
// grid, and prints the search's per-point speed as a multiple of it. On a
// busy machine wall time says little, so it also times (in CPU seconds, on
// one thread) the two slices a 2-thread run gets: their total over the
// larger is the 2-thread speed-up that the split allows.
//
// Usage: maxfdr_bench [repetitions (default 3)] [floor points (default 200000)]
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/distributions.h"
#include "velmar/maxfdr.h"
#include "velmar/phases.h"

namespace {

using varnel2::VelmarGridCt;

double Now(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Case {
  uint32_t traits;
  std::vector<double> omega, sigma, n;  // n: one variant row per sample size set
};

Case MakeCase(uint32_t traits) {
  const double omega4[16] = {1.414430836e-05, 5.77438971e-06, 3.22798198e-06, 4.1e-06,
                             5.77438971e-06,  9.42953891e-06, 5.2712725e-06,  2.9e-06,
                             3.22798198e-06,  5.2712725e-06,  1.178692364e-05, 3.6e-06,
                             4.1e-06,         2.9e-06,         3.6e-06,         1.05e-05};
  const double sigma4[16] = {1,    0.3059411708, 0.09,         0.12, 0.3059411708, 1.04,
                             0.3059411708, 0.05, 0.09, 0.3059411708, 1, 0.2,
                             0.12, 0.05, 0.2, 1.02};
  const double n4[4] = {50000, 40000, 60000, 45000};
  Case c{traits, {}, {}, {}};
  for (uint32_t i = 0; i < traits; ++i) {
    for (uint32_t j = 0; j < traits; ++j) {
      c.omega.push_back(omega4[i * 4 + j]);
      c.sigma.push_back(sigma4[i * 4 + j]);
    }
  }
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t i = 0; i < traits; ++i) c.n.push_back(n4[i] * (0.9 + 0.1 * r));
  }
  return c;
}

// Runs the step with standard output sent to /dev/null (after the first
// run, whose lines are shown). Returns wall and CPU seconds.
void TimeStep(const Case& c, uint32_t threads, bool show, double* wall, double* cpu) {
  fflush(stdout);
  const int saved = dup(1);
  if (!show) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  const double w0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
  varnel2::VelmarDataStruct data{nullptr, nullptr, const_cast<double*>(c.n.data()),
                                 c.n.size() / c.traits, c.traits, nullptr, nullptr, nullptr};
  const int rc = varnel2::VelmarMaxFdr(&data, c.sigma.data(), c.omega.data(), 10, 5e-8, threads);
  fflush(stdout);
  *wall = Now(CLOCK_MONOTONIC) - w0;
  *cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - c0;
  dup2(saved, 1);
  close(saved);
  if (rc) exit(1);
}

// S = Sigma scaled by the mean sample sizes, as the phase computes it.
std::vector<double> ScaledSigma(const Case& c) {
  const uint32_t t = c.traits;
  std::vector<double> s(static_cast<size_t>(t) * t), nbar(t, 0.0);
  const size_t rows = c.n.size() / t;
  for (size_t r = 0; r < rows; ++r) {
    for (uint32_t i = 0; i < t; ++i) nbar[i] += c.n[r * t + i];
  }
  for (uint32_t i = 0; i < t; ++i) nbar[i] /= static_cast<double>(rows);
  for (uint32_t i = 0; i < t; ++i) {
    for (uint32_t j = 0; j < t; ++j) s[i * t + j] = c.sigma[i * t + j] / std::sqrt(nbar[i] * nbar[j]);
  }
  return s;
}

// CPU seconds of each half of the grid, searched on this thread.
void TimeHalves(const Case& c, double* half) {
  const uint32_t t = c.traits, p = 1u << t;
  std::vector<unsigned char> pat(static_cast<size_t>(p) * t);
  varnel2::VelmarBuildPatterns(t, pat.data());
  const std::vector<double> s = ScaledSigma(c);
  std::vector<double> slot(t);
  unsigned char failed = 0;
  const uint64_t n = VelmarGridCt(p, 10);
  varnel2::MaxFdrCtxStruct ctx{c.omega.data(), s.data(), pat.data(), p, t, 10,
                               varnel2::VelmarNormalIsf(2.5e-8), n, slot.data(), 1, &failed};
  for (uint32_t k = 0; k < 2; ++k) {
    const double c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
    varnel2::VelmarMaxFdrRange(&ctx, k * n / 2, (k + 1) * n / 2, slot.data());
    half[k] = Now(CLOCK_PROCESS_CPUTIME_ID) - c0;
  }
}

// Seconds per point of the per-point computation over the first points.
double FloorPerPoint(const Case& c, uint64_t points) {
  const uint32_t t = c.traits, p = 1u << t;
  const size_t tt = static_cast<size_t>(t) * t;
  std::vector<unsigned char> pat(static_cast<size_t>(p) * t);
  varnel2::VelmarBuildPatterns(t, pat.data());
  const std::vector<double> s = ScaledSigma(c);
  points = std::min<uint64_t>(points, VelmarGridCt(p, 10));
  const double z = varnel2::VelmarNormalIsf(2.5e-8);
  std::vector<uint32_t> bars(p);
  std::vector<double> pi(p), star(tt), os(tt), scratch(3 * tt + 3 * t), best(t, -1);
  const double w0 = Now(CLOCK_PROCESS_CPUTIME_ID);
  for (uint64_t g = 0; g < points; ++g) {
    varnel2::VelmarGridPoint(g, p, 10, bars.data(), pi.data());
    if (!varnel2::VelmarGridPointUsable(pi.data(), pat.data(), p, t)) continue;
    for (uint32_t k = 0; k < t; ++k) {
      best[k] = std::max(best[k], varnel2::VelmarComputeFdr(pi.data(), k, c.omega.data(), s.data(),
                                                            pat.data(), p, z, t, star.data(),
                                                            os.data(), scratch.data()));
    }
  }
  return (Now(CLOCK_PROCESS_CPUTIME_ID) - w0) / static_cast<double>(points);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? atoi(argv[1]) : 3;
  const uint64_t floor_points = argc > 2 ? strtoull(argv[2], nullptr, 10) : 200000;
  for (uint32_t traits : {3u, 4u}) {
    const Case c = MakeCase(traits);
    const double grid = static_cast<double>(VelmarGridCt(1u << traits, 10));
    printf("== %u traits, 10 intervals: %.0f grid points\n", traits, grid);
    double wall[2], cpu[2];
    for (uint32_t threads = 1; threads <= 2; ++threads) {
      std::vector<double> ws, cs;
      for (int r = 0; r < reps; ++r) {
        double w, cp;
        TimeStep(c, threads, threads == 1 && r == 0, &w, &cp);
        ws.push_back(w);
        cs.push_back(cp);
      }
      wall[threads - 1] = Median(ws);
      cpu[threads - 1] = Median(cs);
      printf("%u thread(s): wall %.3f s  cpu %.3f s  points/s/thread %.3g by wall, %.3g by cpu\n",
             threads, wall[threads - 1], cpu[threads - 1], grid / wall[threads - 1] / threads,
             grid / cpu[threads - 1]);
    }
    printf("2-thread speed-up %.2fx (wall), cpu ratio 2t/1t %.2f\n", wall[0] / wall[1],
           cpu[1] / cpu[0]);
    double half[2];
    TimeHalves(c, half);
    printf("2-thread slices: %.3f and %.3f cpu s; the split allows %.2fx\n", half[0], half[1],
           (half[0] + half[1]) / std::max(half[0], half[1]));
    const double per_point = FloorPerPoint(c, floor_points);
    printf("per-point floor: %.3g points/s (cpu); search is %.1fx faster per point (1 thread)\n",
           1 / per_point, per_point * grid / cpu[0]);
  }
  return 0;
}

// The estimates phase of velmar alone (VelmarComputeEstimates: every trait
// in one block on the worker group) on synthetic data of realistic size, with
// 1 and 2 threads, timed in alternating pairs so that both see the same
// load on a shared machine. Prints the medians and the speed-up 1 / 2.
//
// CPU time (all threads of the process) is printed beside the wall time: on
// a shared machine whose cores are busy, the wall-time speed-up is bounded
// by the CPU share the bench gets, and CPU time shows whether two threads
// do more work than one.
//
// Usage: velmar_estimates_bench [pairs (default 7)] [variants (default
// 1200000)] [traits (default 3)]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "velmar/phases.h"

namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

struct Timing {
  double wall, cpu;
};

Timing Run(const varnel2::VelmarDataStruct& d, const std::vector<double>& sigma,
           const std::vector<double>& omega, uint32_t threads,
           std::vector<double>* beta, std::vector<double>* se) {
  const uint32_t tct = d.trait_ct;
  std::vector<double> cond(tct * tct * tct), ratio(tct * tct);
  const double c0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  if (varnel2::VelmarComputeEstimates(&d, sigma.data(), omega.data(), threads,
                                      cond.data(), ratio.data(), beta->data(),
                                      se->data())) {
    exit(1);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  return {wall, CpuSeconds() - c0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? atoi(argv[1]) : 7;
  const uint64_t vct = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1200000;
  const uint32_t tct = argc > 3 ? atoi(argv[3]) : 3;
  std::mt19937_64 rng(1);
  std::normal_distribution<double> nd;
  std::vector<double> z(vct * tct), n(vct * tct);
  for (uint64_t i = 0; i < vct * tct; ++i) {
    z[i] = nd(rng);
    n[i] = 40000 + 1000 * (i % 17);
  }
  std::vector<double> sigma(tct * tct), omega(tct * tct);
  for (uint32_t i = 0; i < tct; ++i) {
    for (uint32_t j = 0; j < tct; ++j) {
      sigma[i * tct + j] = (i == j) ? 1.0 : 0.2;
      omega[i * tct + j] = (i == j) ? 1e-5 : 0.5e-5;
    }
  }
  varnel2::VelmarDataStruct d = {nullptr, z.data(), n.data(), vct, tct, nullptr, nullptr, nullptr};
  std::vector<double> beta(vct * tct), se(vct * tct);
  std::vector<double> wall[2], cpu[2];
  for (int p = 0; p < pairs; ++p) {
    for (uint32_t k = 0; k < 2; ++k) {
      const Timing t = Run(d, sigma, omega, k + 1, &beta, &se);
      wall[k].push_back(t.wall);
      cpu[k].push_back(t.cpu);
    }
  }
  printf("estimates phase, %lu variants x %u traits, %d alternating pairs\n",
         static_cast<unsigned long>(vct), tct, pairs);
  for (uint32_t k = 0; k < 2; ++k) {
    printf("  %u thread%s  wall median %.3f s (min %.3f)  CPU median %.3f s\n",
           k + 1, k ? "s" : " ", Median(wall[k]),
           *std::min_element(wall[k].begin(), wall[k].end()), Median(cpu[k]));
  }
  printf("  speed-up   %.2fx (wall medians)\n", Median(wall[0]) / Median(wall[1]));
  return 0;
}

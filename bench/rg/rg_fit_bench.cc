// The three regressions of one --rg pair (both heritabilities and the
// genetic covariance, one annotation, two-step estimator, 200 blocks) on 1.2
// million synthetic variants, the per-pair work that follows the join.
// Prints the median over the repetitions of the thread CPU time of each
// fit, of the two TessarMedian calls inside the heritability fits, and of
// the whole pair.
//
// Usage: rg_fit_bench [repetitions (default 7)] [rows (default 1200000)]
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tessar/regress/gencov.h"
#include "tessar/regress/hsq.h"

namespace {

double CpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnel2;
  const int reps = argc > 1 ? atoi(argv[1]) : 7;
  const uint32_t n = argc > 2 ? static_cast<uint32_t>(atol(argv[2])) : 1200000;
  // LD Scores and z-scores with the expected LD Score regression slope:
  // E z^2 = 1 + N h2 l / M, and covariance N rho h l / M between the traits.
  std::mt19937_64 rng(7);
  std::lognormal_distribution<double> ldd(3.0, 0.8);
  std::normal_distribution<double> nd;
  const double m = 1.0e6, nn = 50000, h1 = 0.3, h2 = 0.2, gc = 0.12;
  std::vector<double> ld(n), w(n), n1(n, nn), n2(n, 0.8 * nn), z1(n), z2(n), c1(n), c2(n);
  for (uint32_t i = 0; i < n; ++i) {
    ld[i] = ldd(rng);
    w[i] = std::max(1.0, ld[i] * 0.9);
    const double v1 = 1 + n1[i] * h1 * ld[i] / m, v2 = 1 + n2[i] * h2 * ld[i] / m;
    const double c = 0.2 + std::sqrt(n1[i] * n2[i]) * gc * ld[i] / m;
    const double r = c / std::sqrt(v1 * v2);
    const double a = nd(rng), b = nd(rng);
    z1[i] = std::sqrt(v1) * a;
    z2[i] = std::sqrt(v2) * (r * a + std::sqrt(1 - r * r) * b);
    c1[i] = z1[i] * z1[i];
    c2[i] = z2[i] * z2[i];
  }
  const double mv[1] = {m};
  const double cutoff = 30;
  std::vector<double> t_h1, t_h2, t_gc, t_med, t_pair;
  for (int rep = 0; rep < reps; ++rep) {
    TessarHsqResultStruct r1, r2;
    TessarGencovResultStruct rg;
    const double t0 = CpuNow();
    if (TessarHsqFit(c1.data(), ld.data(), ld.data(), w.data(), n1.data(), n, 1, mv, 200,
                     nullptr, &cutoff, &r1)) return 1;
    const double t1 = CpuNow();
    if (TessarHsqFit(c2.data(), ld.data(), ld.data(), w.data(), n2.data(), n, 1, mv, 200,
                     nullptr, &cutoff, &r2)) return 1;
    const double t2 = CpuNow();
    if (TessarGencovFit(z1.data(), z2.data(), ld.data(), ld.data(), w.data(), n1.data(),
                        n2.data(), n, 1, mv, 200, r1.tot, r2.tot, r1.intercept,
                        r2.intercept, nullptr, &cutoff, &rg)) return 1;
    const double t3 = CpuNow();
    volatile double sink = TessarMedian(c1.data(), n) + TessarMedian(c2.data(), n);
    (void)sink;
    const double t4 = CpuNow();
    t_h1.push_back(t1 - t0);
    t_h2.push_back(t2 - t1);
    t_gc.push_back(t3 - t2);
    t_med.push_back(t4 - t3);
    t_pair.push_back(t3 - t0);
    if (rep == 0) {
      printf("h2 %.4f (%.4f)  h2 %.4f (%.4f)  gencov %.4f (%.4f) intercept %.4f\n", r1.tot,
             r1.tot_se, r2.tot, r2.tot_se, rg.tot, rg.tot_se, rg.intercept);
    }
  }
  printf("%u rows, %d repetitions, thread CPU medians:\n", n, reps);
  printf("  hsq fit 1      %.4f s\n  hsq fit 2      %.4f s\n  gencov fit     %.4f s\n",
         Median(t_h1), Median(t_h2), Median(t_gc));
  printf("  two medians    %.4f s (inside the hsq fits)\n  pair           %.4f s\n",
         Median(t_med), Median(t_pair));
  return 0;
}

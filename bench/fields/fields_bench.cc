// Field scanning and number writing against the C library on the same data:
// strtod and std::from_chars are the floors for the scanners, snprintf
// "%.8g" for the writer. Compare the rows of one run with each other.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/fields.h"

namespace {

// A column of numbers shaped like summary-statistic fields: effect sizes,
// standard errors, p-values in both notations, sample sizes, frequencies.
// Each ends in a tab, as in a line.
const std::string& Column() {
  static const std::string col = [] {
    std::mt19937_64 rng(1);
    std::string s;
    char buf[64];
    for (int i = 0; i < 65536; ++i) {
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      switch (i % 5) {
        case 0: snprintf(buf, sizeof buf, "%.6f", u - 0.5); break;
        case 1: snprintf(buf, sizeof buf, "%.4g", u * 0.05); break;
        case 2: snprintf(buf, sizeof buf, "%.3e", std::pow(u, 40.0)); break;
        case 3: snprintf(buf, sizeof buf, "%d", static_cast<int>(u * 500000)); break;
        default: snprintf(buf, sizeof buf, "%.5g", u); break;
      }
      s += buf;
      s += '\t';
    }
    return s;
  }();
  return col;
}

template <typename Scan>
void RunScan(benchmark::State& state, Scan scan) {
  const std::string& col = Column();
  double sum = 0;
  for (auto _ : state) {
    const char* p = col.data();
    const char* end = p + col.size();
    while (p < end) {
      double v = 0;
      p = scan(p, end, &v);
      sum += v;
      ++p;  // the tab
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * col.size());
  state.SetItemsProcessed(state.iterations() * 65536);
}

void BM_ScanadvDouble(benchmark::State& state) {
  RunScan(state, [](const char* p, const char*, double* v) {
    return varnel2::ScanadvDouble(p, v);
  });
}
void BM_TessarScanDouble(benchmark::State& state) {
  RunScan(state, [](const char* p, const char*, double* v) {
    varnel2::TessarScanDouble(p, v);
    while (static_cast<unsigned char>(*p) > 32) ++p;
    return p;
  });
}
void BM_FloorStrtod(benchmark::State& state) {
  RunScan(state, [](const char* p, const char*, double* v) {
    char* e;
    *v = strtod(p, &e);
    return static_cast<const char*>(e);
  });
}
void BM_FloorFromChars(benchmark::State& state) {
  RunScan(state, [](const char* p, const char* end, double* v) {
    return std::from_chars(p, end, *v).ptr;
  });
}

const std::vector<double>& Values() {
  static const std::vector<double> vals = [] {
    std::mt19937_64 rng(2);
    std::vector<double> v(65536);
    std::normal_distribution<double> norm;
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = norm(rng) * std::pow(10.0, static_cast<int>(rng() % 12) - 6);
    }
    return v;
  }();
  return vals;
}

void BM_DtoaGP8(benchmark::State& state) {
  const std::vector<double>& vals = Values();
  char buf[32];
  size_t n = 0;
  for (auto _ : state) {
    for (double x : vals) n += varnel2::dtoa_g_p8(x, buf) - buf;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * vals.size());
}
void BM_FloorSnprintf8g(benchmark::State& state) {
  const std::vector<double>& vals = Values();
  char buf[32];
  size_t n = 0;
  for (auto _ : state) {
    for (double x : vals) n += snprintf(buf, sizeof buf, "%.8g", x);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * vals.size());
}

}  // namespace

BENCHMARK(BM_FloorStrtod);
BENCHMARK(BM_FloorFromChars);
BENCHMARK(BM_ScanadvDouble);
BENCHMARK(BM_TessarScanDouble);
BENCHMARK(BM_FloorSnprintf8g);
BENCHMARK(BM_DtoaGP8);

BENCHMARK_MAIN();

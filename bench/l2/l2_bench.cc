// Benchmark of LD Scores from genotypes (tessar --l2's engine) against
// floors measured in the same run.
//
//   l2_bench [variants (default 60000)] [threads (default 2)] [dir] [keep]
//
// L2_BENCH_KERNELS=avx2 or plain times the kernels a processor without
// AVX-512 (or without AVX2) would run, floors included.
//
// Writes a simulated panel of 500 samples at whole-genome density (3,000
// variants per cM, so about 6,000 variants in a 1 cM window) on one
// chromosome, and an .annot file of 97 annotations (0/1 and continuous),
// then times the engine with --ld-wind-cm 1 and reports:
//   pairs/s         unique variant pairs inside the window (self included)
//   products/s      useful multiply-adds of r^2 with annotation values
//                   (both directions of every pair, times 97)
// against the machine's limits for the same arithmetic, measured here on
// the same number of threads:
//   popcount floor  the pair kernel's popcounts alone (8 AND + popcount +
//                   add per 512 samples and pair), from L1-resident planes,
//                   with the popcounts of the kernels timed: 512-bit, 256-bit
//                   table lookups, or the popcount instruction
//   product floor   the same number of multiply-adds through the engine's
//                   product kernel on a cache-resident 128 x 128 x 97 tile
//   peak mul+add    register-only vector multiplies and adds (no memory),
//                   512- or (below AVX-512) 256-bit
// and projects the time for 10 million variants with 97 annotations. Peak
// memory (ru_maxrss) is printed for the bound-by-window check (run.sh runs
// two panel lengths).
#include <immintrin.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessar/genotype/l2.h"
#include "tessar/genotype/l2_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kSamples = 500;
constexpr uint32_t kAnnots = 97;
constexpr double kPerCm = 3000.0;

double Seconds(Clock::time_point a) {
  return std::chrono::duration<double>(Clock::now() - a).count();
}

// CPU seconds of the process so far, every thread (user + system): steadier
// than wall time on a shared machine.
double CpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// Wall and CPU seconds of fn().
struct Timing {
  double wall, cpu;
};
template <class Fn>
Timing Timed(Fn fn) {
  const double c0 = CpuSeconds();
  const auto t0 = Clock::now();
  fn();
  return Timing{Seconds(t0), CpuSeconds() - c0};
}

// Haplotypes copied in segments from 8 founders; segments end at random
// with about 5 switches per cM, so LD decays over a fraction of a cM.
void WritePanel(const std::string& prefix, uint32_t variant_ct, std::vector<double>* cms) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0, 1);
  FILE* bim = fopen((prefix + ".bim").c_str(), "w");
  FILE* bed = fopen((prefix + ".bed").c_str(), "wb");
  FILE* fam = fopen((prefix + ".fam").c_str(), "w");
  for (uint32_t s = 0; s != kSamples; ++s) fprintf(fam, "F%u I%u 0 0 1 -9\n", s, s);
  const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
  fwrite(magic, 1, 3, bed);
  std::vector<uint32_t> src(2 * kSamples);
  for (auto& s : src) s = static_cast<uint32_t>(rng() % 8);
  const int code[3] = {0, 2, 3};
  for (uint32_t v = 0; v != variant_ct; ++v) {
    const double cm = v / kPerCm;
    cms->push_back(cm);
    for (auto& s : src) {
      if (u(rng) < 5.0 / kPerCm) s = static_cast<uint32_t>(rng() % 8);
    }
    const uint32_t alleles = static_cast<uint32_t>(rng() % 255) + 1;
    std::vector<unsigned char> row((kSamples + 3) / 4, 0);
    for (uint32_t s = 0; s != kSamples; ++s) {
      const int g = ((alleles >> src[2 * s]) & 1) + ((alleles >> src[2 * s + 1]) & 1);
      const int c = u(rng) < 0.02 ? 1 : code[g];
      row[s / 4] |= static_cast<unsigned char>(c << (2 * (s % 4)));
    }
    fwrite(row.data(), 1, row.size(), bed);
    fprintf(bim, "1\trs%u\t%.7f\t%u\tA\tG\n", v, cm, 1000 + v * 33);
  }
  fclose(bim);
  fclose(bed);
  fclose(fam);
  FILE* an = fopen((prefix + ".annot").c_str(), "w");
  fputs("CHR\tBP\tSNP\tCM", an);
  for (uint32_t c = 0; c != kAnnots; ++c) fprintf(an, "\tA%u", c);
  fputc('\n', an);
  for (uint32_t v = 0; v != variant_ct; ++v) {
    fprintf(an, "1\t%u\trs%u\t%.7f", 1000 + v * 33, v, (*cms)[v]);
    for (uint32_t c = 0; c != kAnnots; ++c) {
      if (c % 4 == 3) {
        fprintf(an, "\t%.3f", u(rng) * 2);
      } else {
        fprintf(an, "\t%d", u(rng) < 0.2);
      }
    }
    fputc('\n', an);
  }
  fclose(an);
}

// Runs fn(thread index) on thread_ct threads and returns the wall time.
template <class Fn>
double OnThreads(uint32_t thread_ct, Fn fn) {
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (uint32_t t = 1; t < thread_ct; ++t) threads.emplace_back(fn, t);
  fn(0);
  for (auto& th : threads) th.join();
  return Seconds(t0);
}

std::atomic<uint64_t> g_sink{0};

// The pair kernel's popcount work for pair_ct pairs of 512-sample planes.
__attribute__((target("avx512f,avx512vpopcntdq"))) void PopcountFloor(uint64_t pair_ct) {
  alignas(64) uint64_t planes[64][24];
  std::mt19937_64 rng(1);
  for (auto& p : planes) {
    for (auto& w : p) w = rng();
  }
  __m512i acc = _mm512_setzero_si512();
  for (uint64_t i = 0; i < pair_ct; i += 64) {
    const uint64_t* pj = planes[i % 61];
    const __m512i aj = _mm512_load_si512(pj);
    const __m512i bj = _mm512_load_si512(pj + 8);
    const __m512i mj = _mm512_load_si512(pj + 16);
    for (uint32_t k = 0; k != 64; ++k) {
      const __m512i ak = _mm512_load_si512(planes[k]);
      const __m512i bk = _mm512_load_si512(planes[k] + 8);
      const __m512i mk = _mm512_load_si512(planes[k] + 16);
      __m512i s = _mm512_popcnt_epi64(_mm512_and_si512(aj, ak));
      s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(aj, bk)));
      s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(bj, ak)));
      s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(bj, bk)));
      s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(aj, mk)));
      s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(bj, mk)));
      s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(ak, mj)));
      s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(mk, mj)));
      acc = _mm512_add_epi64(acc, s);
    }
  }
  alignas(64) uint64_t out[8];
  _mm512_store_si512(out, acc);
  g_sink += out[0] + out[7];
}

// Bytewise popcounts of x by two 4-bit table lookups per byte.
__attribute__((target("avx2"))) inline __m256i ByteCounts(__m256i x) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                         1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  return _mm256_add_epi8(
      _mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble)),
      _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

// The same work with 256-bit vectors, whose popcount is two 4-bit table
// lookups per byte, summed into 64-bit lanes every 8 pairs.
__attribute__((target("avx2"))) void PopcountFloorAvx2(uint64_t pair_ct) {
  alignas(64) uint64_t planes[64][24];
  std::mt19937_64 rng(1);
  for (auto& p : planes) {
    for (auto& w : p) w = rng();
  }
  __m256i acc = _mm256_setzero_si256();
  for (uint64_t i = 0; i < pair_ct; i += 64) {
    const uint64_t* pj = planes[i % 61];
    for (uint32_t k0 = 0; k0 != 64; k0 += 2) {
      __m256i s = _mm256_setzero_si256();
      for (uint32_t k = k0; k != k0 + 2; ++k) {
        for (uint32_t h = 0; h != 2; ++h) {
          const auto* vj = reinterpret_cast<const __m256i*>(pj) + h;
          const auto* vk = reinterpret_cast<const __m256i*>(planes[k]) + h;
          const __m256i aj = _mm256_load_si256(vj), bj = _mm256_load_si256(vj + 2);
          const __m256i mj = _mm256_load_si256(vj + 4);
          const __m256i ak = _mm256_load_si256(vk), bk = _mm256_load_si256(vk + 2);
          const __m256i mk = _mm256_load_si256(vk + 4);
          s = _mm256_add_epi8(s, ByteCounts(_mm256_and_si256(aj, ak)));
          s = _mm256_add_epi8(s, ByteCounts(_mm256_and_si256(aj, bk)));
          s = _mm256_add_epi8(s, ByteCounts(_mm256_and_si256(bj, ak)));
          s = _mm256_add_epi8(s, ByteCounts(_mm256_and_si256(bj, bk)));
          s = _mm256_add_epi8(s, ByteCounts(_mm256_and_si256(aj, mk)));
          s = _mm256_add_epi8(s, ByteCounts(_mm256_and_si256(bj, mk)));
          s = _mm256_add_epi8(s, ByteCounts(_mm256_and_si256(ak, mj)));
          s = _mm256_add_epi8(s, ByteCounts(_mm256_and_si256(mk, mj)));
        }
      }
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(s, _mm256_setzero_si256()));
    }
  }
  alignas(32) uint64_t out[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), acc);
  g_sink += out[0] + out[3];
}

// The same work with the popcount instruction, for processors without
// vector popcounts.
__attribute__((target("popcnt"))) void PopcountFloorScalar(uint64_t pair_ct) {
  alignas(64) uint64_t planes[64][24];
  std::mt19937_64 rng(1);
  for (auto& p : planes) {
    for (auto& w : p) w = rng();
  }
  uint64_t acc = 0;
  for (uint64_t i = 0; i < pair_ct; i += 64) {
    const uint64_t* pj = planes[i % 61];
    for (uint32_t k = 0; k != 64; ++k) {
      const uint64_t* pk = planes[k];
      for (uint32_t w = 0; w != 8; ++w) {
        const uint64_t aj = pj[w], bj = pj[w + 8], mj = pj[w + 16];
        const uint64_t ak = pk[w], bk = pk[w + 8], mk = pk[w + 16];
        acc += __builtin_popcountll(aj & ak) + __builtin_popcountll(aj & bk) +
               __builtin_popcountll(bj & ak) + __builtin_popcountll(bj & bk) +
               __builtin_popcountll(aj & mk) + __builtin_popcountll(bj & mk) +
               __builtin_popcountll(ak & mj) + __builtin_popcountll(mk & mj);
      }
    }
  }
  g_sink += acc;
}

// The engine's product kernel on a cache-resident tile, mac_ct
// multiply-adds in all.
void ProductFloor(uint64_t mac_ct) {
  const uint32_t n = 128;
  std::vector<double> r(n * n), a(n * kAnnots), t(n * kAnnots, 0.0);
  for (size_t i = 0; i != r.size(); ++i) r[i] = 1e-3 * static_cast<double>(i % 97);
  for (size_t i = 0; i != a.size(); ++i) a[i] = static_cast<double>(i % 5);
  const uint64_t per = static_cast<uint64_t>(n) * n * kAnnots;
  for (uint64_t done = 0; done < mac_ct; done += per) {
    varnel2::TessarAddProduct(r.data(), n, n, n, a.data(), kAnnots, kAnnots, t.data(),
                              kAnnots);
  }
  g_sink += static_cast<uint64_t>(t[5]);
}

// Independent vector multiplies and adds in registers: 8 doubles x 12
// chains per step.
__attribute__((target("avx512f"))) void PeakMulAdd(uint64_t mac_ct) {
  __m512d acc[12];
  for (int i = 0; i != 12; ++i) acc[i] = _mm512_set1_pd(i);
  const __m512d x = _mm512_set1_pd(1.0000001);
  const __m512d y = _mm512_set1_pd(1e-9);
  for (uint64_t done = 0; done < mac_ct; done += 96) {
    for (int i = 0; i != 12; ++i) acc[i] = _mm512_add_pd(acc[i], _mm512_mul_pd(acc[i], y));
    (void)x;
  }
  alignas(64) double out[8];
  __m512d s = acc[0];
  for (int i = 1; i != 12; ++i) s = _mm512_add_pd(s, acc[i]);
  _mm512_store_pd(out, s);
  g_sink += static_cast<uint64_t>(out[0]);
}

// The same with 256-bit vectors: 4 doubles x 12 chains per step.
__attribute__((target("avx2"))) void PeakMulAddAvx2(uint64_t mac_ct) {
  __m256d acc[12];
  for (int i = 0; i != 12; ++i) acc[i] = _mm256_set1_pd(i);
  const __m256d y = _mm256_set1_pd(1e-9);
  for (uint64_t done = 0; done < mac_ct; done += 48) {
    for (int i = 0; i != 12; ++i) acc[i] = _mm256_add_pd(acc[i], _mm256_mul_pd(acc[i], y));
  }
  alignas(32) double out[4];
  __m256d s = acc[0];
  for (int i = 1; i != 12; ++i) s = _mm256_add_pd(s, acc[i]);
  _mm256_store_pd(out, s);
  g_sink += static_cast<uint64_t>(out[0]);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t variant_ct = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 60000;
  const uint32_t thread_ct = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 2;
  const std::string dir = argc > 3 ? argv[3] : "/tmp";
  const std::string prefix = dir + "/l2_bench_panel";
  const char* limit = getenv("L2_BENCH_KERNELS");
  if (limit && strcmp(limit, "avx2") == 0) {
    varnel2::TessarL2LimitKernels(varnel2::kTessarL2KernelsAvx2);
  } else if (limit && strcmp(limit, "plain") == 0) {
    varnel2::TessarL2LimitKernels(varnel2::kTessarL2KernelsPlain);
  }
  const bool wide = strcmp(varnel2::TessarL2KernelName(), "avx512") == 0;
  std::vector<double> cms;
  WritePanel(prefix, variant_ct, &cms);
  // Unique pairs inside the window, self included.
  uint64_t pair_ct = 0;
  for (size_t j = 0, k = 0; j != cms.size(); ++j) {
    while (k < cms.size() && cms[k] - cms[j] <= 1.0) ++k;
    pair_ct += k - j;
  }
  const uint64_t mac_ct = (2 * pair_ct - variant_ct) * kAnnots;
  varnel2::TessarL2OptionsStruct opts;
  opts.window = 1.0;
  opts.thread_ct = thread_ct;
  varnel2::TessarL2AnnotInputStruct annot;
  const std::string annot_path = prefix + ".annot";
  annot.annot_path = annot_path.c_str();
  varnel2::TessarL2SummaryStruct summary;
  std::string err;
  int rc = 0;
  const Timing run = Timed([&] {
    rc = varnel2::TessarL2WriteFileset(prefix.c_str(), nullptr, annot, opts,
                                       (prefix + "_out").c_str(), &summary, &err);
  });
  if (rc) {
    fputs(err.c_str(), stderr);
    return 1;
  }
  const uint64_t pairs_per_thread = pair_ct / thread_ct;
  const Timing pop = Timed([&] {
    OnThreads(thread_ct, [&](uint32_t) {
      if (wide) {
        PopcountFloor(pairs_per_thread);
      } else if (strcmp(varnel2::TessarL2KernelName(), "avx2") == 0) {
        PopcountFloorAvx2(pairs_per_thread);
      } else {
        PopcountFloorScalar(pairs_per_thread);
      }
    });
  });
  const Timing prod = Timed([&] {
    OnThreads(thread_ct, [&](uint32_t) { ProductFloor(mac_ct / thread_ct); });
  });
  const Timing peak = Timed([&] {
    OnThreads(thread_ct, [&](uint32_t) {
      if (wide) {
        PeakMulAdd(mac_ct / thread_ct);
      } else if (__builtin_cpu_supports("avx2")) {
        PeakMulAddAvx2(mac_ct / thread_ct);
      }
    });
  });
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  const double per_variant = run.cpu / thread_ct / variant_ct;
  printf("l2 bench: %u variants x %u samples, 1 cM window (%.0f variants per window), "
         "%u annotations, %u threads, kernels %s\n",
         variant_ct, kSamples, 2.0 * pair_ct / variant_ct - 1, kAnnots, thread_ct,
         varnel2::TessarL2KernelName());
  printf("  (wall and CPU seconds, all threads; rates and ratios from CPU time)\n");
  printf("  run              %7.2f s wall %7.2f s cpu   %.3g pairs/s, %.3g products/s\n",
         run.wall, run.cpu, thread_ct * pair_ct / run.cpu, thread_ct * mac_ct / run.cpu);
  printf("  popcount floor   %7.2f s wall %7.2f s cpu   %.3g pairs/s       run / floor %.2f\n",
         pop.wall, pop.cpu, thread_ct * pair_ct / pop.cpu, run.cpu / pop.cpu);
  printf("  product floor    %7.2f s wall %7.2f s cpu   %.3g products/s    run / floor %.2f\n",
         prod.wall, prod.cpu, thread_ct * mac_ct / prod.cpu, run.cpu / prod.cpu);
  printf("  both floors                        %7.2f s cpu                        run / floors %.2f\n",
         pop.cpu + prod.cpu, run.cpu / (pop.cpu + prod.cpu));
  printf("  peak mul+add     %7.2f s wall %7.2f s cpu   %.3g products/s    (register-only)\n",
         peak.wall, peak.cpu, thread_ct * mac_ct / peak.cpu);
  printf("  projection: 10 million variants x 97 annotations in %.0f s (%.1f min) on %u "
         "threads with the cores to themselves\n",
         per_variant * 1e7, per_variant * 1e7 / 60, thread_ct);
  printf("  peak memory %ld MiB (ru_maxrss)\n", ru.ru_maxrss / 1024);
  if (argc > 4 && strcmp(argv[4], "keep") == 0) return 0;
  const std::string rm = "rm -f " + prefix + ".* " + prefix + "_out.*";
  return system(rm.c_str()) == 0 ? 0 : 1;
}

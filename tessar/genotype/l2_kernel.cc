// Genotype planes, exact pair sums and the annotation product; see
// l2_kernel.h.
#include "tessar/genotype/l2_kernel.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>

// GCC 12's AVX-512 shift and extract intrinsics start from a deliberately
// undefined vector, which its flow analysis reports as maybe uninitialized
// once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace varnel2 {

namespace {

std::atomic<uint32_t> g_force_plain{0};

bool HasAvx512Popcount() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512dq") != 0 &&
           __builtin_cpu_supports("avx512vpopcntdq") != 0;
  }();
  return has;
}

bool UseAvx512() { return HasAvx512Popcount() && !g_force_plain.load(std::memory_order_relaxed); }

// The even bits of w (sample codes' low bits) packed into 32 bits.
inline uint64_t EvenBits(uint64_t w) {
  w &= 0x5555555555555555ULL;
  w = (w | (w >> 1)) & 0x3333333333333333ULL;
  w = (w | (w >> 2)) & 0x0f0f0f0f0f0f0f0fULL;
  w = (w | (w >> 4)) & 0x00ff00ff00ff00ffULL;
  w = (w | (w >> 8)) & 0x0000ffff0000ffffULL;
  w = (w | (w >> 16)) & 0x00000000ffffffffULL;
  return w;
}

// The packed rows of the first sample_ct samples, 64 at a time.
void DecodeAll(const unsigned char* row, uint32_t sample_ct, uint32_t plane_words,
               uint64_t* a, uint64_t* b, uint64_t* m) {
  const uint32_t row_bytes = (sample_ct + 3) / 4;
  const uint32_t used_words = (sample_ct + 63) / 64;
  for (uint32_t w = 0; w != used_words; ++w) {
    uint64_t two[2] = {0, 0};
    const uint32_t first = w * 16;
    const uint32_t bytes = row_bytes - first < 16 ? row_bytes - first : 16;
    memcpy(two, row + first, bytes);
    const uint64_t lo = EvenBits(two[0]) | (EvenBits(two[1]) << 32);
    const uint64_t hi = EvenBits(two[0] >> 1) | (EvenBits(two[1] >> 1) << 32);
    const uint32_t valid = sample_ct - 64 * w;
    const uint64_t mask = valid >= 64 ? ~0ULL : ((1ULL << valid) - 1);
    a[w] = hi & mask;
    b[w] = lo & hi & mask;
    m[w] = ~(lo & ~hi) & mask;
  }
  for (uint32_t w = used_words; w != plane_words; ++w) a[w] = b[w] = m[w] = 0;
}

// The kept samples only, one at a time.
void DecodeKept(const unsigned char* row, const uint32_t* keep_idx, uint32_t sample_ct,
                uint32_t plane_words, uint64_t* a, uint64_t* b, uint64_t* m) {
  memset(a, 0, plane_words * 8);
  memset(b, 0, plane_words * 8);
  memset(m, 0, plane_words * 8);
  for (uint32_t s = 0; s != sample_ct; ++s) {
    const uint32_t src = keep_idx[s];
    const uint32_t code = (row[src / 4] >> (2 * (src % 4))) & 3;
    const uint64_t bit = 1ULL << (s % 64);
    if (code != 1) m[s / 64] |= bit;
    if (code >= 2) a[s / 64] |= bit;
    if (code == 3) b[s / 64] |= bit;
  }
}

// Unbiased r^2 from the four counts; one fixed order of operations.
inline double R2FromCounts(double n_both, double s_jk, double s_j, double s_k,
                           const TessarGenoStatsStruct& sj, const TessarGenoStatsStruct& sk,
                           const TessarPairScaleStruct& scale) {
  const double num = ((s_jk - sk.mean * s_j) - sj.mean * s_k) + (sj.mean * sk.mean) * n_both;
  const double r = ((num * sj.inv_sd) * sk.inv_sd) * scale.inv_n;
  const double r2 = r * r;
  return r2 - (1.0 - r2) * scale.inv_n_m2;
}

inline void CountsPlain(const uint64_t* pj, const uint64_t* pk, uint32_t pw, uint64_t c[4]) {
  const uint64_t* aj = pj;
  const uint64_t* bj = pj + pw;
  const uint64_t* mj = pj + 2 * pw;
  const uint64_t* ak = pk;
  const uint64_t* bk = pk + pw;
  const uint64_t* mk = pk + 2 * pw;
  uint64_t n = 0, sjk = 0, s_j = 0, s_k = 0;
  for (uint32_t w = 0; w != pw; ++w) {
    n += __builtin_popcountll(mj[w] & mk[w]);
    sjk += __builtin_popcountll(aj[w] & ak[w]) + __builtin_popcountll(aj[w] & bk[w]) +
           __builtin_popcountll(bj[w] & ak[w]) + __builtin_popcountll(bj[w] & bk[w]);
    s_j += __builtin_popcountll(aj[w] & mk[w]) + __builtin_popcountll(bj[w] & mk[w]);
    s_k += __builtin_popcountll(ak[w] & mj[w]) + __builtin_popcountll(bk[w] & mj[w]);
  }
  c[0] = n;
  c[1] = sjk;
  c[2] = s_j;
  c[3] = s_k;
}

inline void R2RowPlain(const uint64_t* pj, const TessarGenoStatsStruct& sj,
                       const uint64_t* pk, const TessarGenoStatsStruct* sk, uint32_t k_ct,
                       const TessarPairScaleStruct& scale, double* out) {
  const uint32_t pw = scale.plane_words;
  for (uint32_t k = 0; k != k_ct; ++k) {
    uint64_t c[4];
    CountsPlain(pj, pk + static_cast<size_t>(k) * 3 * pw, pw, c);
    out[k] = R2FromCounts(static_cast<double>(c[0]), static_cast<double>(c[1]),
                          static_cast<double>(c[2]), static_cast<double>(c[3]), sj, sk[k],
                          scale);
  }
}

// The plain kernel with the processor's popcount instruction (every x86-64
// of the last fifteen years), else with the compiler's bit-trick one.
__attribute__((target("popcnt"))) void R2RowPopcnt(
    const uint64_t* pj, const TessarGenoStatsStruct& sj, const uint64_t* pk,
    const TessarGenoStatsStruct* sk, uint32_t k_ct, const TessarPairScaleStruct& scale,
    double* out) {
  R2RowPlain(pj, sj, pk, sk, k_ct, scale, out);
}

bool HasPopcnt() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}

#define VARNEL_AVX512_POPCNT __attribute__((target("avx512f,avx512dq,avx512vpopcntdq")))

// The four sums of one pair, per 64-bit lane, for up to 16383 samples:
// N | S_jk << 16 | S_j << 32 | S_k << 48. Every total stays below 2^16
// (S_jk <= 4n), and lane partial sums are smaller, so no field carries.
VARNEL_AVX512_POPCNT inline __m512i PackedCounts(const uint64_t* pj, const uint64_t* pk,
                                                uint32_t pw) {
  __m512i acc = _mm512_setzero_si512();
  for (uint32_t w = 0; w < pw; w += 8) {
    const __m512i aj = _mm512_loadu_si512(pj + w);
    const __m512i bj = _mm512_loadu_si512(pj + pw + w);
    const __m512i mj = _mm512_loadu_si512(pj + 2 * pw + w);
    const __m512i ak = _mm512_loadu_si512(pk + w);
    const __m512i bk = _mm512_loadu_si512(pk + pw + w);
    const __m512i mk = _mm512_loadu_si512(pk + 2 * pw + w);
    // b is inside a, so aj&bk and bj&ak overlap exactly in bj&bk: their
    // popcounts add up to those of their union and of bj&bk.
    const __m512i cross = _mm512_ternarylogic_epi64(_mm512_and_si512(aj, bk), bj, ak, 0xf8);
    const __m512i both2 = _mm512_and_si512(bj, bk);
    __m512i sjk = _mm512_add_epi64(_mm512_popcnt_epi64(_mm512_and_si512(aj, ak)),
                                   _mm512_popcnt_epi64(cross));
    sjk = _mm512_add_epi64(sjk, _mm512_slli_epi64(_mm512_popcnt_epi64(both2), 1));
    const __m512i s_j = _mm512_add_epi64(_mm512_popcnt_epi64(_mm512_and_si512(aj, mk)),
                                         _mm512_popcnt_epi64(_mm512_and_si512(bj, mk)));
    const __m512i s_k = _mm512_add_epi64(_mm512_popcnt_epi64(_mm512_and_si512(ak, mj)),
                                         _mm512_popcnt_epi64(_mm512_and_si512(bk, mj)));
    const __m512i n = _mm512_popcnt_epi64(_mm512_and_si512(mj, mk));
    const __m512i lo = _mm512_add_epi64(n, _mm512_slli_epi64(sjk, 16));
    const __m512i hi = _mm512_add_epi64(_mm512_slli_epi64(s_j, 32), _mm512_slli_epi64(s_k, 48));
    acc = _mm512_add_epi64(acc, _mm512_add_epi64(lo, hi));
  }
  return acc;
}

// Sums each vector's eight lanes: lane i of the result is the total of
// v[i]. Three rounds of pairwise adds.
VARNEL_AVX512_POPCNT inline __m512i ReduceEight(const __m512i* v) {
  __m512i t[4];
  for (int i = 0; i != 4; ++i) {
    t[i] = _mm512_add_epi64(_mm512_unpacklo_epi64(v[2 * i], v[2 * i + 1]),
                            _mm512_unpackhi_epi64(v[2 * i], v[2 * i + 1]));
  }
  __m512i u[2];
  for (int i = 0; i != 2; ++i) {
    u[i] = _mm512_add_epi64(_mm512_shuffle_i64x2(t[2 * i], t[2 * i + 1], 0x88),
                            _mm512_shuffle_i64x2(t[2 * i], t[2 * i + 1], 0xdd));
  }
  // u[0]'s 128-bit lanes hold (v0, v1) partial sums of lanes 0-3 and 4-7,
  // then (v2, v3) likewise; u[1] the same for v4 to v7. The last round
  // adds the halves: vector i's total lands in lane i.
  return _mm512_add_epi64(_mm512_shuffle_i64x2(u[0], u[1], 0x88),
                          _mm512_shuffle_i64x2(u[0], u[1], 0xdd));
}

// Eight pairs at once: the same operations, in the same order, as
// R2FromCounts, one lane per pair.
VARNEL_AVX512_POPCNT void R2EightAvx512(__m512i v, const TessarGenoStatsStruct& sj,
                                        const TessarGenoStatsStruct* sk,
                                        const TessarPairScaleStruct& scale, double* out) {
  const __m512i m16 = _mm512_set1_epi64(0xffff);
  const __m512d n_both = _mm512_cvtepu64_pd(_mm512_and_si512(v, m16));
  const __m512d s_jk = _mm512_cvtepu64_pd(_mm512_and_si512(_mm512_srli_epi64(v, 16), m16));
  const __m512d s_j = _mm512_cvtepu64_pd(_mm512_and_si512(_mm512_srli_epi64(v, 32), m16));
  const __m512d s_k = _mm512_cvtepu64_pd(_mm512_srli_epi64(v, 48));
  const __m512d mk = _mm512_set_pd(sk[7].mean, sk[6].mean, sk[5].mean, sk[4].mean,
                                   sk[3].mean, sk[2].mean, sk[1].mean, sk[0].mean);
  const __m512d ik = _mm512_set_pd(sk[7].inv_sd, sk[6].inv_sd, sk[5].inv_sd, sk[4].inv_sd,
                                   sk[3].inv_sd, sk[2].inv_sd, sk[1].inv_sd, sk[0].inv_sd);
  const __m512d mj = _mm512_set1_pd(sj.mean);
  __m512d num = _mm512_sub_pd(s_jk, _mm512_mul_pd(mk, s_j));
  num = _mm512_sub_pd(num, _mm512_mul_pd(mj, s_k));
  num = _mm512_add_pd(num, _mm512_mul_pd(_mm512_mul_pd(mj, mk), n_both));
  __m512d r = _mm512_mul_pd(num, _mm512_set1_pd(sj.inv_sd));
  r = _mm512_mul_pd(_mm512_mul_pd(r, ik), _mm512_set1_pd(scale.inv_n));
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d bias =
      _mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(1.0), r2), _mm512_set1_pd(scale.inv_n_m2));
  _mm512_storeu_pd(out, _mm512_sub_pd(r2, bias));
}

VARNEL_AVX512_POPCNT void R2RowAvx512(const uint64_t* pj, const TessarGenoStatsStruct& sj,
                                      const uint64_t* pk, const TessarGenoStatsStruct* sk,
                                      uint32_t k_ct, const TessarPairScaleStruct& scale,
                                      double* out) {
  const uint32_t pw = scale.plane_words;
  const size_t stride = static_cast<size_t>(3) * pw;
  uint32_t k = 0;
  for (; k + 8 <= k_ct; k += 8) {
    __m512i v[8];
    for (uint32_t i = 0; i != 8; ++i) v[i] = PackedCounts(pj, pk + (k + i) * stride, pw);
    R2EightAvx512(ReduceEight(v), sj, sk + k, scale, out + k);
  }
  for (; k != k_ct; ++k) {
    const uint64_t v = static_cast<uint64_t>(
        _mm512_reduce_add_epi64(PackedCounts(pj, pk + k * stride, pw)));
    out[k] = R2FromCounts(static_cast<double>(v & 0xffff),
                          static_cast<double>((v >> 16) & 0xffff),
                          static_cast<double>((v >> 32) & 0xffff),
                          static_cast<double>(v >> 48), sj, sk[k], scale);
  }
}

// Rows i0 .. i0 + R - 1 of the product, every column.
template <int R>
__attribute__((target("avx512f"))) void ProductRowsAvx512(const double* r, size_t r_stride,
                                                          size_t r_inner, uint32_t inner_ct,
                                                          const double* a, size_t a_stride,
                                                          uint32_t col_ct, double* t,
                                                          size_t t_stride, uint32_t overwrite) {
  for (uint32_t c0 = 0; c0 < col_ct; c0 += 24) {
    __mmask8 mask[3];
    for (int v = 0; v != 3; ++v) {
      const int32_t left = static_cast<int32_t>(col_ct) - static_cast<int32_t>(c0) - 8 * v;
      mask[v] = left >= 8 ? 0xff : (left <= 0 ? 0 : static_cast<__mmask8>((1u << left) - 1));
    }
    __m512d acc[R][3];
    for (int i = 0; i != R; ++i) {
      for (int v = 0; v != 3; ++v) {
        acc[i][v] = overwrite ? _mm512_setzero_pd()
                              : _mm512_maskz_loadu_pd(mask[v], t + i * t_stride + c0 + 8 * v);
      }
    }
    for (uint32_t k = 0; k != inner_ct; ++k) {
      const double* ak = a + k * a_stride + c0;
      __m512d av[3];
      for (int v = 0; v != 3; ++v) av[v] = _mm512_maskz_loadu_pd(mask[v], ak + 8 * v);
      for (int i = 0; i != R; ++i) {
        const __m512d rb = _mm512_set1_pd(r[i * r_stride + k * r_inner]);
        for (int v = 0; v != 3; ++v) {
          acc[i][v] = _mm512_add_pd(acc[i][v], _mm512_mul_pd(rb, av[v]));
        }
      }
    }
    for (int i = 0; i != R; ++i) {
      for (int v = 0; v != 3; ++v) {
        _mm512_mask_storeu_pd(t + i * t_stride + c0 + 8 * v, mask[v], acc[i][v]);
      }
    }
  }
}

__attribute__((target("avx512f"))) void AddProductAvx512(
    const double* r, size_t r_stride, size_t r_inner, uint32_t row_ct, uint32_t inner_ct,
    const double* a, size_t a_stride, uint32_t col_ct, double* t, size_t t_stride,
    uint32_t overwrite) {
  uint32_t i = 0;
  for (; i + 4 <= row_ct; i += 4) {
    ProductRowsAvx512<4>(r + i * r_stride, r_stride, r_inner, inner_ct, a, a_stride, col_ct,
                         t + i * t_stride, t_stride, overwrite);
  }
  for (; i < row_ct; ++i) {
    ProductRowsAvx512<1>(r + i * r_stride, r_stride, r_inner, inner_ct, a, a_stride, col_ct,
                         t + i * t_stride, t_stride, overwrite);
  }
}

void AddProductPlain(const double* r, size_t r_stride, size_t r_inner, uint32_t row_ct,
                     uint32_t inner_ct, const double* a, size_t a_stride, uint32_t col_ct,
                     double* t, size_t t_stride, uint32_t overwrite) {
  for (uint32_t i = 0; i != row_ct; ++i) {
    double* ti = t + i * t_stride;
    if (overwrite) {
      for (uint32_t c = 0; c != col_ct; ++c) ti[c] = 0.0;
    }
    for (uint32_t k = 0; k != inner_ct; ++k) {
      const double rik = r[i * r_stride + k * r_inner];
      const double* ak = a + k * a_stride;
      for (uint32_t c = 0; c != col_ct; ++c) ti[c] = ti[c] + rik * ak[c];
    }
  }
}

}  // namespace

uint32_t TessarPlaneWords(uint32_t sample_ct) {
  const uint32_t words = (sample_ct + 63) / 64;
  return (words + 7) & ~7u;
}

void TessarDecodeRow(const unsigned char* row, const uint32_t* keep_idx,
                     uint32_t sample_ct, uint32_t plane_words, uint64_t* planes,
                     TessarGenoStatsStruct* stats) {
  uint64_t* a = planes;
  uint64_t* b = planes + plane_words;
  uint64_t* m = planes + 2 * plane_words;
  if (keep_idx) {
    DecodeKept(row, keep_idx, sample_ct, plane_words, a, b, m);
  } else {
    DecodeAll(row, sample_ct, plane_words, a, b, m);
  }
  uint64_t present = 0, ones = 0, twos = 0;
  for (uint32_t w = 0; w != plane_words; ++w) {
    present += __builtin_popcountll(m[w]);
    ones += __builtin_popcountll(a[w]);
    twos += __builtin_popcountll(b[w]);
  }
  stats->present_ct = static_cast<uint32_t>(present);
  stats->sum = static_cast<uint32_t>(ones + twos);
  stats->sum_sq = static_cast<uint32_t>(ones + 3 * twos);
  if (present == 0) {
    stats->mean = stats->sd = stats->inv_sd = stats->maf = 0;
    return;
  }
  const double cnt = static_cast<double>(present);
  stats->mean = static_cast<double>(stats->sum) / cnt;
  // Variance over the present samples, its numerator an exact integer.
  const int64_t var_num = static_cast<int64_t>(present) * stats->sum_sq -
                          static_cast<int64_t>(stats->sum) * stats->sum;
  stats->sd = std::sqrt(static_cast<double>(var_num) / (cnt * cnt));
  stats->inv_sd = stats->sd > 0 ? 1.0 / stats->sd : 0.0;
  const double freq = static_cast<double>(stats->sum) / (2.0 * cnt);
  stats->maf = freq < 0.5 ? freq : 1.0 - freq;
}

void TessarR2Row(const uint64_t* pj, const TessarGenoStatsStruct& sj, const uint64_t* pk,
                 const TessarGenoStatsStruct* sk, uint32_t k_ct,
                 const TessarPairScaleStruct& scale, double* out) {
  // The packed counts hold totals below 2^16, so up to 16383 samples.
  if (UseAvx512() && scale.sample_ct <= 16383) {
    R2RowAvx512(pj, sj, pk, sk, k_ct, scale, out);
  } else if (HasPopcnt()) {
    R2RowPopcnt(pj, sj, pk, sk, k_ct, scale, out);
  } else {
    R2RowPlain(pj, sj, pk, sk, k_ct, scale, out);
  }
}

void TessarAddProduct(const double* r, size_t r_stride, uint32_t row_ct,
                      uint32_t inner_ct, const double* a, size_t a_stride,
                      uint32_t col_ct, double* t, size_t t_stride, uint32_t overwrite) {
  if (UseAvx512()) {
    AddProductAvx512(r, r_stride, 1, row_ct, inner_ct, a, a_stride, col_ct, t, t_stride,
                     overwrite);
  } else {
    AddProductPlain(r, r_stride, 1, row_ct, inner_ct, a, a_stride, col_ct, t, t_stride,
                    overwrite);
  }
}

void TessarAddProductTransposed(const double* r, size_t r_stride, uint32_t row_ct,
                                uint32_t inner_ct, const double* a, size_t a_stride,
                                uint32_t col_ct, double* t, size_t t_stride,
                                uint32_t overwrite) {
  if (UseAvx512()) {
    AddProductAvx512(r, 1, r_stride, row_ct, inner_ct, a, a_stride, col_ct, t, t_stride,
                     overwrite);
  } else {
    AddProductPlain(r, 1, r_stride, row_ct, inner_ct, a, a_stride, col_ct, t, t_stride,
                    overwrite);
  }
}

void TessarPairCounts(const uint64_t* pj, const uint64_t* pk, uint32_t plane_words,
                      uint64_t counts[4]) {
  CountsPlain(pj, pk, plane_words, counts);
}

const char* TessarL2KernelName() { return UseAvx512() ? "avx512" : "plain"; }

void TessarL2ForcePlainKernels(uint32_t force_plain) {
  g_force_plain.store(force_plain, std::memory_order_relaxed);
}

}  // namespace varnel2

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

std::atomic<uint32_t> g_limit{kTessarL2KernelsAvx512};

bool HasAvx512Popcount() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512dq") != 0 &&
           __builtin_cpu_supports("avx512vpopcntdq") != 0;
  }();
  return has;
}

// The best set this processor runs, then no better than the limit.
TessarL2KernelSet ActiveSet() {
  static const TessarL2KernelSet best = [] {
    __builtin_cpu_init();
    if (HasAvx512Popcount()) return kTessarL2KernelsAvx512;
    return __builtin_cpu_supports("avx2") != 0 ? kTessarL2KernelsAvx2 : kTessarL2KernelsPlain;
  }();
  const uint32_t limit = g_limit.load(std::memory_order_relaxed);
  return static_cast<TessarL2KernelSet>(best > limit ? best : limit);
}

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
inline double R2FromCounts(double n_both, double s_jk, double s_j, double s_k, double mean_j,
                           double inv_sd_j, double mean_k, double inv_sd_k,
                           const TessarPairScaleStruct& scale) {
  const double num = ((s_jk - mean_k * s_j) - mean_j * s_k) + (mean_j * mean_k) * n_both;
  const double r = ((num * inv_sd_j) * inv_sd_k) * scale.inv_n;
  const double r2 = r * r;
  return r2 - (1.0 - r2) * scale.inv_n_m2;
}

// The four sums of the variant whose first word is at pj with the one at
// pk (each a group's base plus its lane; a variant's words are 8 apart).
inline void CountsPlain(const uint64_t* pj, const uint64_t* pk, uint32_t pw, uint64_t c[4]) {
  uint64_t n = 0, sjk = 0, s_j = 0, s_k = 0;
  for (uint32_t w = 0; w != pw; ++w) {
    const uint64_t aj = pj[24 * w], bj = pj[24 * w + 8], mj = pj[24 * w + 16];
    const uint64_t ak = pk[24 * w], bk = pk[24 * w + 8], mk = pk[24 * w + 16];
    n += __builtin_popcountll(mj & mk);
    sjk += __builtin_popcountll(aj & ak) + __builtin_popcountll(aj & bk) +
           __builtin_popcountll(bj & ak) + __builtin_popcountll(bj & bk);
    s_j += __builtin_popcountll(aj & mk) + __builtin_popcountll(bj & mk);
    s_k += __builtin_popcountll(ak & mj) + __builtin_popcountll(bk & mj);
  }
  c[0] = n;
  c[1] = sjk;
  c[2] = s_j;
  c[3] = s_k;
}

inline void R2RowPlain(const uint64_t* groups, const double* mean, const double* inv_sd,
                       size_t j, size_t k_begin, size_t k_end,
                       const TessarPairScaleStruct& scale, double* out) {
  const uint32_t pw = scale.plane_words;
  const size_t gw = TessarGroupWords(pw);
  const uint64_t* pj = groups + (j / 8) * gw + j % 8;
  for (size_t k = k_begin; k != k_end; ++k) {
    uint64_t c[4];
    CountsPlain(pj, groups + (k / 8) * gw + k % 8, pw, c);
    out[k - k_begin] = R2FromCounts(static_cast<double>(c[0]), static_cast<double>(c[1]),
                                    static_cast<double>(c[2]), static_cast<double>(c[3]),
                                    mean[j], inv_sd[j], mean[k], inv_sd[k], scale);
  }
}

// The plain kernel with the processor's popcount instruction (every x86-64
// of the last fifteen years), else with the compiler's bit-trick one.
__attribute__((target("popcnt"))) void R2RowPopcnt(
    const uint64_t* groups, const double* mean, const double* inv_sd, size_t j,
    size_t k_begin, size_t k_end, const TessarPairScaleStruct& scale, double* out) {
  R2RowPlain(groups, mean, inv_sd, j, k_begin, k_end, scale, out);
}

bool HasPopcnt() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}

// The lanes of width variants from variant first on that lie in [k_begin,
// k_end), to out[k - k_begin]: a vector of pairs the row's range starts or
// ends inside.
inline void StoreLanesInRange(const double* lanes, size_t first, size_t width, size_t k_begin,
                              size_t k_end, double* out) {
  const size_t lo = first > k_begin ? first : k_begin;
  const size_t hi = first + width < k_end ? first + width : k_end;
  for (size_t k = lo; k != hi; ++k) out[k - k_begin] = lanes[k - first];
}

#define VARNEL_AVX512_POPCNT __attribute__((target("avx512f,avx512dq,avx512vpopcntdq")))

// Unbiased r^2 of the variant whose first word is at pj with the 8 of
// group gk, lane by lane. Each word step broadcasts j's word to every lane
// and counts against the 8 variants' words: 9 logic operations, 7
// popcounts and 7 adds for 8 pairs x 64 samples, and no sums across lanes.
// The counts stay in 64-bit lanes, so any sample count fits.
VARNEL_AVX512_POPCNT inline __m512d R2GroupAvx512(const uint64_t* pj, const uint64_t* gk,
                                                  uint32_t pw, __m512d mean_j,
                                                  __m512d inv_sd_j, const double* mean_k,
                                                  const double* inv_sd_k,
                                                  const TessarPairScaleStruct& scale) {
  __m512i n = _mm512_setzero_si512();
  __m512i once = _mm512_setzero_si512();  // pairs of copies counted once
  __m512i twice = _mm512_setzero_si512();  // both homozygous: counted twice more
  __m512i s_j = _mm512_setzero_si512();
  __m512i s_k = _mm512_setzero_si512();
  for (uint32_t w = 0; w != pw; ++w) {
    const uint64_t* wj = pj + 24 * w;
    const uint64_t* wk = gk + 24 * w;
    const __m512i aj = _mm512_set1_epi64(static_cast<long long>(wj[0]));
    const __m512i bj = _mm512_set1_epi64(static_cast<long long>(wj[8]));
    const __m512i mj = _mm512_set1_epi64(static_cast<long long>(wj[16]));
    const __m512i ak = _mm512_loadu_si512(wk);
    const __m512i bk = _mm512_loadu_si512(wk + 8);
    const __m512i mk = _mm512_loadu_si512(wk + 16);
    // b is inside a, so aj&bk and bj&ak overlap exactly in bj&bk: their
    // popcounts add up to those of their union and of bj&bk.
    const __m512i cross = _mm512_ternarylogic_epi64(_mm512_and_si512(aj, bk), bj, ak, 0xf8);
    n = _mm512_add_epi64(n, _mm512_popcnt_epi64(_mm512_and_si512(mj, mk)));
    once = _mm512_add_epi64(once, _mm512_popcnt_epi64(_mm512_and_si512(aj, ak)));
    once = _mm512_add_epi64(once, _mm512_popcnt_epi64(cross));
    twice = _mm512_add_epi64(twice, _mm512_popcnt_epi64(_mm512_and_si512(bj, bk)));
    s_j = _mm512_add_epi64(s_j, _mm512_popcnt_epi64(_mm512_and_si512(aj, mk)));
    s_j = _mm512_add_epi64(s_j, _mm512_popcnt_epi64(_mm512_and_si512(bj, mk)));
    s_k = _mm512_add_epi64(s_k, _mm512_popcnt_epi64(_mm512_and_si512(ak, mj)));
    s_k = _mm512_add_epi64(s_k, _mm512_popcnt_epi64(_mm512_and_si512(bk, mj)));
  }
  const __m512i s_jk = _mm512_add_epi64(once, _mm512_slli_epi64(twice, 1));
  // The same operations, in the same order, as R2FromCounts.
  const __m512d nd = _mm512_cvtepu64_pd(n);
  const __m512d mk = _mm512_loadu_pd(mean_k);
  __m512d num =
      _mm512_sub_pd(_mm512_cvtepu64_pd(s_jk), _mm512_mul_pd(mk, _mm512_cvtepu64_pd(s_j)));
  num = _mm512_sub_pd(num, _mm512_mul_pd(mean_j, _mm512_cvtepu64_pd(s_k)));
  num = _mm512_add_pd(num, _mm512_mul_pd(_mm512_mul_pd(mean_j, mk), nd));
  __m512d r = _mm512_mul_pd(num, inv_sd_j);
  r = _mm512_mul_pd(_mm512_mul_pd(r, _mm512_loadu_pd(inv_sd_k)), _mm512_set1_pd(scale.inv_n));
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d bias =
      _mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(1.0), r2), _mm512_set1_pd(scale.inv_n_m2));
  return _mm512_sub_pd(r2, bias);
}

VARNEL_AVX512_POPCNT void R2RowAvx512(const uint64_t* groups, const double* mean,
                                      const double* inv_sd, size_t j, size_t k_begin,
                                      size_t k_end, const TessarPairScaleStruct& scale,
                                      double* out) {
  const uint32_t pw = scale.plane_words;
  const size_t gw = TessarGroupWords(pw);
  const uint64_t* pj = groups + (j / 8) * gw + j % 8;
  const __m512d mean_j = _mm512_set1_pd(mean[j]);
  const __m512d inv_sd_j = _mm512_set1_pd(inv_sd[j]);
  for (size_t g = k_begin / 8; 8 * g < k_end; ++g) {
    const size_t first = 8 * g;
    const __m512d r2 = R2GroupAvx512(pj, groups + g * gw, pw, mean_j, inv_sd_j, mean + first,
                                     inv_sd + first, scale);
    if (first >= k_begin && first + 8 <= k_end) {
      _mm512_storeu_pd(out + (first - k_begin), r2);
      continue;
    }
    // A group the range starts or ends inside: only its lanes in range.
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, r2);
    StoreLanesInRange(lanes, first, 8, k_begin, k_end, out);
  }
}

#define VARNEL_AVX2 __attribute__((target("avx2")))

// Bytewise popcounts of x (each byte of the result counts the bits of the
// same byte of x) by two lookups of 4-bit counts: AVX2 has no popcount of
// its own.
VARNEL_AVX2 inline __m256i ByteCounts(__m256i x) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                         1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble));
  const __m256i hi =
      _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
  return _mm256_add_epi8(lo, hi);
}

// Counts below 2^52 as doubles, exactly: the count as the mantissa of
// 2^52, less 2^52 (AVX2 has no 64-bit integer conversion).
VARNEL_AVX2 inline __m256d CountsToDouble(__m256i x) {
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(x, _mm256_castpd_si256(two52))),
                       two52);
}

// Words a byte counter takes before it could pass 255: two popcounts of up
// to 8 a byte per word.
constexpr uint32_t kByteCountWords = 15;

// The pair sums of the variant whose first word is at pj with the 4
// variants whose first words start at pk (a group's base plus lane 0 or
// 4), as R2GroupAvx512 counts them, with bytewise counts summed into 64-bit
// lanes every kByteCountWords words. counts: N, S_jk, S_j, S_k.
VARNEL_AVX2 inline void CountFourAvx2(const uint64_t* pj, const uint64_t* pk, uint32_t pw,
                                      __m256i counts[4]) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i n = zero, once = zero, twice = zero, s_j = zero, s_k = zero;
  for (uint32_t w0 = 0; w0 < pw; w0 += kByteCountWords) {
    const uint32_t w1 = w0 + kByteCountWords < pw ? w0 + kByteCountWords : pw;
    __m256i bn = zero, bonce = zero, btwice = zero, bs_j = zero, bs_k = zero;
    for (uint32_t w = w0; w != w1; ++w) {
      const uint64_t* wj = pj + 24 * w;
      const __m256i* wk = reinterpret_cast<const __m256i*>(pk + 24 * w);
      const __m256i aj = _mm256_set1_epi64x(static_cast<long long>(wj[0]));
      const __m256i bj = _mm256_set1_epi64x(static_cast<long long>(wj[8]));
      const __m256i mj = _mm256_set1_epi64x(static_cast<long long>(wj[16]));
      const __m256i ak = _mm256_loadu_si256(wk);
      const __m256i bk = _mm256_loadu_si256(wk + 2);
      const __m256i mk = _mm256_loadu_si256(wk + 4);
      const __m256i cross = _mm256_or_si256(_mm256_and_si256(aj, bk), _mm256_and_si256(bj, ak));
      bn = _mm256_add_epi8(bn, ByteCounts(_mm256_and_si256(mj, mk)));
      bonce = _mm256_add_epi8(bonce, ByteCounts(_mm256_and_si256(aj, ak)));
      bonce = _mm256_add_epi8(bonce, ByteCounts(cross));
      btwice = _mm256_add_epi8(btwice, ByteCounts(_mm256_and_si256(bj, bk)));
      bs_j = _mm256_add_epi8(bs_j, ByteCounts(_mm256_and_si256(aj, mk)));
      bs_j = _mm256_add_epi8(bs_j, ByteCounts(_mm256_and_si256(bj, mk)));
      bs_k = _mm256_add_epi8(bs_k, ByteCounts(_mm256_and_si256(ak, mj)));
      bs_k = _mm256_add_epi8(bs_k, ByteCounts(_mm256_and_si256(bk, mj)));
    }
    // Each 64-bit lane's 8 byte counts summed into that lane.
    n = _mm256_add_epi64(n, _mm256_sad_epu8(bn, zero));
    once = _mm256_add_epi64(once, _mm256_sad_epu8(bonce, zero));
    twice = _mm256_add_epi64(twice, _mm256_sad_epu8(btwice, zero));
    s_j = _mm256_add_epi64(s_j, _mm256_sad_epu8(bs_j, zero));
    s_k = _mm256_add_epi64(s_k, _mm256_sad_epu8(bs_k, zero));
  }
  counts[0] = n;
  counts[1] = _mm256_add_epi64(once, _mm256_slli_epi64(twice, 1));
  counts[2] = s_j;
  counts[3] = s_k;
}

// Four pairs' unbiased r^2: the same operations, in the same order, as
// R2FromCounts.
VARNEL_AVX2 inline __m256d R2FourAvx2(const __m256i counts[4], __m256d mean_j, __m256d inv_sd_j,
                                      const double* mean_k, const double* inv_sd_k,
                                      const TessarPairScaleStruct& scale) {
  const __m256d mk = _mm256_loadu_pd(mean_k);
  __m256d num = _mm256_sub_pd(CountsToDouble(counts[1]),
                              _mm256_mul_pd(mk, CountsToDouble(counts[2])));
  num = _mm256_sub_pd(num, _mm256_mul_pd(mean_j, CountsToDouble(counts[3])));
  num = _mm256_add_pd(num, _mm256_mul_pd(_mm256_mul_pd(mean_j, mk), CountsToDouble(counts[0])));
  __m256d r = _mm256_mul_pd(num, inv_sd_j);
  r = _mm256_mul_pd(_mm256_mul_pd(r, _mm256_loadu_pd(inv_sd_k)), _mm256_set1_pd(scale.inv_n));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d bias =
      _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), r2), _mm256_set1_pd(scale.inv_n_m2));
  return _mm256_sub_pd(r2, bias);
}

// The AVX-512 row's scheme on 256-bit vectors: each group as two halves
// of 4 lanes.
VARNEL_AVX2 void R2RowAvx2(const uint64_t* groups, const double* mean, const double* inv_sd,
                           size_t j, size_t k_begin, size_t k_end,
                           const TessarPairScaleStruct& scale, double* out) {
  const uint32_t pw = scale.plane_words;
  const size_t gw = TessarGroupWords(pw);
  const uint64_t* pj = groups + (j / 8) * gw + j % 8;
  const __m256d mean_j = _mm256_set1_pd(mean[j]);
  const __m256d inv_sd_j = _mm256_set1_pd(inv_sd[j]);
  for (size_t first = k_begin / 4 * 4; first < k_end; first += 4) {
    __m256i counts[4];
    CountFourAvx2(pj, groups + (first / 8) * gw + first % 8, pw, counts);
    const __m256d r2 =
        R2FourAvx2(counts, mean_j, inv_sd_j, mean + first, inv_sd + first, scale);
    if (first >= k_begin && first + 4 <= k_end) {
      _mm256_storeu_pd(out + (first - k_begin), r2);
      continue;
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, r2);
    StoreLanesInRange(lanes, first, 4, k_begin, k_end, out);
  }
}

// Rows i0 .. i0 + R - 1 of the product, columns c0 .. c0 + 8 V - 1 (those
// below col_ct): R x V vectors of accumulators.
template <int R, int V>
__attribute__((target("avx512f"), always_inline)) inline void ProductChunkAvx512(
    const double* r, size_t r_stride, size_t r_inner, uint32_t inner_ct, const double* a,
    size_t a_stride, uint32_t c0, uint32_t col_ct, double* t, size_t t_stride,
    uint32_t overwrite) {
  __mmask8 mask[V];
  for (int v = 0; v != V; ++v) {
    const int32_t left = static_cast<int32_t>(col_ct) - static_cast<int32_t>(c0) - 8 * v;
    mask[v] = left >= 8 ? 0xff : (left <= 0 ? 0 : static_cast<__mmask8>((1u << left) - 1));
  }
  __m512d acc[R][V];
  for (int i = 0; i != R; ++i) {
    for (int v = 0; v != V; ++v) {
      acc[i][v] = overwrite ? _mm512_setzero_pd()
                            : _mm512_maskz_loadu_pd(mask[v], t + i * t_stride + c0 + 8 * v);
    }
  }
  for (uint32_t k = 0; k != inner_ct; ++k) {
    const double* ak = a + k * a_stride + c0;
    __m512d av[V];
    for (int v = 0; v != V; ++v) av[v] = _mm512_maskz_loadu_pd(mask[v], ak + 8 * v);
    for (int i = 0; i != R; ++i) {
      const __m512d rb = _mm512_set1_pd(r[i * r_stride + k * r_inner]);
      for (int v = 0; v != V; ++v) acc[i][v] = _mm512_add_pd(acc[i][v], _mm512_mul_pd(rb, av[v]));
    }
  }
  for (int i = 0; i != R; ++i) {
    for (int v = 0; v != V; ++v) {
      _mm512_mask_storeu_pd(t + i * t_stride + c0 + 8 * v, mask[v], acc[i][v]);
    }
  }
}

// Rows i0 .. i0 + R - 1 of the product, every column: 24 at a time, the
// last few with only the vectors they need (97 columns: 4 x 24 and 1,
// which would otherwise cost a whole 24).
template <int R>
__attribute__((target("avx512f"))) void ProductRowsAvx512(const double* r, size_t r_stride,
                                                          size_t r_inner, uint32_t inner_ct,
                                                          const double* a, size_t a_stride,
                                                          uint32_t col_ct, double* t,
                                                          size_t t_stride, uint32_t overwrite) {
  for (uint32_t c0 = 0; c0 < col_ct; c0 += 24) {
    const uint32_t left = col_ct - c0;
    if (left > 16) {
      ProductChunkAvx512<R, 3>(r, r_stride, r_inner, inner_ct, a, a_stride, c0, col_ct, t,
                               t_stride, overwrite);
    } else if (left > 8) {
      ProductChunkAvx512<R, 2>(r, r_stride, r_inner, inner_ct, a, a_stride, c0, col_ct, t,
                               t_stride, overwrite);
    } else {
      ProductChunkAvx512<R, 1>(r, r_stride, r_inner, inner_ct, a, a_stride, c0, col_ct, t,
                               t_stride, overwrite);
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

// The same blocking with 256-bit vectors, for processors without AVX-512:
// 4 rows x 12 columns of accumulators (12 of the 16 registers), the
// products rounded before they are added, like every other kernel.
template <int R, int V>
__attribute__((target("avx2"), always_inline)) inline void ProductChunkAvx2(
    const double* r, size_t r_stride, size_t r_inner, uint32_t inner_ct, const double* a,
    size_t a_stride, uint32_t c0, uint32_t col_ct, double* t, size_t t_stride,
    uint32_t overwrite) {
  __m256i mask[V];
  for (int v = 0; v != V; ++v) {
    const int32_t left = static_cast<int32_t>(col_ct) - static_cast<int32_t>(c0) - 4 * v;
    mask[v] = _mm256_setr_epi64x(left > 0 ? -1 : 0, left > 1 ? -1 : 0, left > 2 ? -1 : 0,
                                 left > 3 ? -1 : 0);
  }
  __m256d acc[R][V];
  for (int i = 0; i != R; ++i) {
    for (int v = 0; v != V; ++v) {
      acc[i][v] = overwrite ? _mm256_setzero_pd()
                            : _mm256_maskload_pd(t + i * t_stride + c0 + 4 * v, mask[v]);
    }
  }
  for (uint32_t k = 0; k != inner_ct; ++k) {
    const double* ak = a + k * a_stride + c0;
    __m256d av[V];
    for (int v = 0; v != V; ++v) av[v] = _mm256_maskload_pd(ak + 4 * v, mask[v]);
    for (int i = 0; i != R; ++i) {
      const __m256d rb = _mm256_broadcast_sd(r + i * r_stride + k * r_inner);
      for (int v = 0; v != V; ++v) acc[i][v] = _mm256_add_pd(acc[i][v], _mm256_mul_pd(rb, av[v]));
    }
  }
  for (int i = 0; i != R; ++i) {
    for (int v = 0; v != V; ++v) {
      _mm256_maskstore_pd(t + i * t_stride + c0 + 4 * v, mask[v], acc[i][v]);
    }
  }
}

template <int R>
__attribute__((target("avx2"))) void ProductRowsAvx2(const double* r, size_t r_stride,
                                                     size_t r_inner, uint32_t inner_ct,
                                                     const double* a, size_t a_stride,
                                                     uint32_t col_ct, double* t,
                                                     size_t t_stride, uint32_t overwrite) {
  for (uint32_t c0 = 0; c0 < col_ct; c0 += 12) {
    const uint32_t left = col_ct - c0;
    if (left > 8) {
      ProductChunkAvx2<R, 3>(r, r_stride, r_inner, inner_ct, a, a_stride, c0, col_ct, t,
                             t_stride, overwrite);
    } else if (left > 4) {
      ProductChunkAvx2<R, 2>(r, r_stride, r_inner, inner_ct, a, a_stride, c0, col_ct, t,
                             t_stride, overwrite);
    } else {
      ProductChunkAvx2<R, 1>(r, r_stride, r_inner, inner_ct, a, a_stride, c0, col_ct, t,
                             t_stride, overwrite);
    }
  }
}

__attribute__((target("avx2"))) void AddProductAvx2(
    const double* r, size_t r_stride, size_t r_inner, uint32_t row_ct, uint32_t inner_ct,
    const double* a, size_t a_stride, uint32_t col_ct, double* t, size_t t_stride,
    uint32_t overwrite) {
  uint32_t i = 0;
  for (; i + 4 <= row_ct; i += 4) {
    ProductRowsAvx2<4>(r + i * r_stride, r_stride, r_inner, inner_ct, a, a_stride, col_ct,
                       t + i * t_stride, t_stride, overwrite);
  }
  for (; i < row_ct; ++i) {
    ProductRowsAvx2<1>(r + i * r_stride, r_stride, r_inner, inner_ct, a, a_stride, col_ct,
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

// r_inner: the distance between r's entries k and k + 1 of one row (1, or
// r's row stride when r is read transposed).
void AddProductAny(const double* r, size_t r_stride, size_t r_inner, uint32_t row_ct,
                   uint32_t inner_ct, const double* a, size_t a_stride, uint32_t col_ct,
                   double* t, size_t t_stride, uint32_t overwrite) {
  switch (ActiveSet()) {
    case kTessarL2KernelsAvx512:
      AddProductAvx512(r, r_stride, r_inner, row_ct, inner_ct, a, a_stride, col_ct, t,
                       t_stride, overwrite);
      return;
    case kTessarL2KernelsAvx2:
      AddProductAvx2(r, r_stride, r_inner, row_ct, inner_ct, a, a_stride, col_ct, t,
                     t_stride, overwrite);
      return;
    default:
      AddProductPlain(r, r_stride, r_inner, row_ct, inner_ct, a, a_stride, col_ct, t,
                      t_stride, overwrite);
  }
}

}  // namespace

uint32_t TessarPlaneWords(uint32_t sample_ct) {
  const uint32_t words = (sample_ct + 63) / 64;
  return words ? words : 1;
}

void TessarPlanesToLane(const uint64_t* planes, uint32_t plane_words, uint32_t lane,
                        uint64_t* group) {
  for (uint32_t w = 0; w != plane_words; ++w) {
    for (uint32_t p = 0; p != 3; ++p) group[(w * 3 + p) * 8 + lane] = planes[p * plane_words + w];
  }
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

void TessarR2Row(const uint64_t* groups, const double* mean, const double* inv_sd,
                 size_t j, size_t k_begin, size_t k_end, const TessarPairScaleStruct& scale,
                 double* out) {
  const TessarL2KernelSet set = ActiveSet();
  if (set == kTessarL2KernelsAvx512) {
    R2RowAvx512(groups, mean, inv_sd, j, k_begin, k_end, scale, out);
  } else if (set == kTessarL2KernelsAvx2) {
    R2RowAvx2(groups, mean, inv_sd, j, k_begin, k_end, scale, out);
  } else if (HasPopcnt()) {
    R2RowPopcnt(groups, mean, inv_sd, j, k_begin, k_end, scale, out);
  } else {
    R2RowPlain(groups, mean, inv_sd, j, k_begin, k_end, scale, out);
  }
}

void TessarAddProduct(const double* r, size_t r_stride, uint32_t row_ct,
                      uint32_t inner_ct, const double* a, size_t a_stride,
                      uint32_t col_ct, double* t, size_t t_stride, uint32_t overwrite) {
  AddProductAny(r, r_stride, 1, row_ct, inner_ct, a, a_stride, col_ct, t, t_stride,
                overwrite);
}

void TessarAddProductTransposed(const double* r, size_t r_stride, uint32_t row_ct,
                                uint32_t inner_ct, const double* a, size_t a_stride,
                                uint32_t col_ct, double* t, size_t t_stride,
                                uint32_t overwrite) {
  AddProductAny(r, 1, r_stride, row_ct, inner_ct, a, a_stride, col_ct, t, t_stride,
                overwrite);
}

const char* TessarL2KernelName() {
  switch (ActiveSet()) {
    case kTessarL2KernelsAvx512: return "avx512";
    case kTessarL2KernelsAvx2: return "avx2";
    default: return "plain";
  }
}

void TessarL2LimitKernels(TessarL2KernelSet limit) {
  g_limit.store(limit, std::memory_order_relaxed);
}

}  // namespace varnel2

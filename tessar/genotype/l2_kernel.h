// The arithmetic of LD Scores from genotypes: genotype bit planes, exact
// per-pair sums by popcounts, unbiased r^2, and the product of an r^2 tile
// with annotation rows.
//
// Planes. A variant's genotypes over the n kept samples become three bit
// planes of plane_words = ceil(n / 64) 64-bit words each: a (at least one
// copy of allele 2), b (two copies), m (not missing). A missing genotype
// has a = b = m = 0, and so do the padding bits past n. TessarDecodeRow
// writes one variant's planes back to back (a, then b, then m).
//
// Groups. The pair kernel reads the planes of 8 consecutive variants
// interleaved, so that one 512-bit vector holds the same word of 8
// variants and the 8 pairs of a variant j with them are counted lane by
// lane, with no sums across lanes. Word w of plane p (0 a, 1 b, 2 m) of
// the variant in lane l of group g is at
//   g * TessarGroupWords(plane_words) + (w * 3 + p) * 8 + l.
// A lane with no variant holds zeros.
//
// Pair sums. For variants j and k the kernel counts, exactly, over samples
// where both are present: N (such samples), S_jk (sum of g_j g_k), S_j (sum
// of g_j) and S_k (sum of g_k). The standardised product sum is then
//   (S_jk - mean_k S_j - mean_j S_k + mean_j mean_k N) / (sd_j sd_k),
// which equals the sum over all n samples of the standardised values with a
// missing genotype standardised to 0. r is that over n; the unbiased r^2 is
// r^2 - (1 - r^2) / (n - 2).
//
// Determinism. The counts are integers, so every kernel gives the same
// counts; every double operation is done in one fixed order, with products
// rounded before they are added (the build forbids contraction), by the
// vector kernels as by the plain ones. Results therefore do not depend on
// the processor or on how work is split between threads.
//
// Kernels are chosen at run time: the best set the processor runs (see
// TessarL2KernelSet). All functions are thread-safe: they
// touch only the buffers they are given, which the caller owns.
#ifndef VARNEL_TESSAR_GENOTYPE_L2_KERNEL_H_
#define VARNEL_TESSAR_GENOTYPE_L2_KERNEL_H_

#include <cstddef>
#include <cstdint>

namespace varnel2 {

// Per-variant sums over the kept samples and what the pair formula needs.
struct TessarGenoStatsStruct {
  uint32_t present_ct;  // non-missing samples
  uint32_t sum;         // sum of allele-2 copies
  uint32_t sum_sq;      // sum of squared copies
  double mean;
  double sd;            // over the present samples (divided by present_ct)
  double inv_sd;        // 1 / sd, 0 when sd is 0
  double maf;           // minor-allele frequency over the present samples
};

// Words per plane for n samples: ceil(n / 64), at least 1.
uint32_t TessarPlaneWords(uint32_t sample_ct);

// Words of one group of 8 variants: 3 planes x plane_words x 8 lanes.
inline size_t TessarGroupWords(uint32_t plane_words) {
  return static_cast<size_t>(24) * plane_words;
}

// Copies one variant's planes, as TessarDecodeRow wrote them, into lane
// lane (0 to 7) of group.
void TessarPlanesToLane(const uint64_t* planes, uint32_t plane_words, uint32_t lane,
                        uint64_t* group);

// Decodes a .bed-encoded row into the three planes at planes (3 *
// plane_words words, fully written). keep_idx lists the kept samples'
// positions in the row in increasing order (sample_ct of them); null keeps
// every sample. Fills *stats.
void TessarDecodeRow(const unsigned char* row, const uint32_t* keep_idx,
                     uint32_t sample_ct, uint32_t plane_words, uint64_t* planes,
                     TessarGenoStatsStruct* stats);

// Everything the pair formula needs besides the counts.
struct TessarPairScaleStruct {
  uint32_t plane_words;
  uint32_t sample_ct;  // n
  double inv_n;       // 1 / n
  double inv_n_m2;    // 1 / (n - 2)
};

// Unbiased r^2 of variant j with the variants k_begin to k_end - 1, written
// to out[k - k_begin]. Variants are numbered by their place in groups (j in
// lane j % 8 of group j / 8); mean and inv_sd (1 / sd, 0 when sd is 0) are
// indexed the same way and must hold whole groups: 8 * ceil(k_end / 8)
// values.
void TessarR2Row(const uint64_t* groups, const double* mean, const double* inv_sd,
                 size_t j, size_t k_begin, size_t k_end, const TessarPairScaleStruct& scale,
                 double* out);

// t[i][c] += sum over k of r[i][k] * a[k][c], for i < row_ct, k < inner_ct,
// c < col_ct, the products added to t[i][c] in increasing k. Strides are in
// doubles. overwrite = 1 starts every t[i][c] from 0 instead of its value
// (the same result as zeroing t first, without reading it).
void TessarAddProduct(const double* r, size_t r_stride, uint32_t row_ct,
                      uint32_t inner_ct, const double* a, size_t a_stride,
                      uint32_t col_ct, double* t, size_t t_stride, uint32_t overwrite = 0);

// The same with r transposed: t[i][c] += sum over k of r[k][i] * a[k][c]
// (r_stride between r's rows k), in increasing k.
void TessarAddProductTransposed(const double* r, size_t r_stride, uint32_t row_ct,
                                uint32_t inner_ct, const double* a, size_t a_stride,
                                uint32_t col_ct, double* t, size_t t_stride,
                                uint32_t overwrite = 0);

// The kernel sets, best first: AVX-512 with vector popcount (pairs and
// product); AVX2 (the product; pairs by the popcount instruction); plain.
enum TessarL2KernelSet : uint32_t {
  kTessarL2KernelsAvx512 = 0,
  kTessarL2KernelsAvx2 = 1,
  kTessarL2KernelsPlain = 2,
};

// Which kernels run ("avx512", "avx2" or "plain"), for logs and benchmarks.
const char* TessarL2KernelName();

// Later calls use no better set than limit (the tests compare the sets, the
// benchmark times them); kTessarL2KernelsAvx512 lifts the limit.
void TessarL2LimitKernels(TessarL2KernelSet limit);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_L2_KERNEL_H_

// The median, or other order statistics, of the kept rows of a column,
// without copying the column.
//
// Contract: TessarKeptMedian returns true with *median equal, to the last
// bit, to the median (the mean of the two middle values for an even count)
// of value(r) over the rows r < n with keep(r); TessarKeptRanks likewise
// the values of two neighbouring ranks. Both return false, with nothing
// computed, when no row is kept or a kept value is NaN or -0 (the caller
// then selects on a copy). value and keep are called with row indices and
// must be pure. Allocates only the copy of one bucket's values (the bucket
// counts are kept per thread); thread-safe.
#ifndef VARNEL_TESSAR_COMMON_KEPT_MEDIAN_H_
#define VARNEL_TESSAR_COMMON_KEPT_MEDIAN_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace varnel2 {

// A key whose unsigned order is the order of the doubles that are neither
// NaN nor -0: flipping all bits of a negative reverses its order, and
// setting the sign bit of the others puts them above every negative.
inline uint64_t TessarMedianOrderKey(uint64_t bits) {
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

// Values of ranks k and k + 1 (ascending, from 0) of the kept values, where
// k = rank(kept) < kept for the number of kept values: *lo always, *hi when
// k + 1 < kept. False as for TessarKeptMedian. Why it is fast: one pass
// counts the kept values per bucket of the keys' top 16 bits, the bucket
// holding rank k is found from the counts, and a second pass copies only
// its values (usually a percent or so) for the selection. With NaN and -0
// excluded, equal values have equal keys and the key order is the value
// order, so the values are those of a full selection.
template <class Value, class Keep, class Rank>
bool TessarKeptRanks(Value value, Keep keep, size_t n, Rank rank, double* lo, double* hi) {
  constexpr uint32_t kShift = 48;
  static thread_local std::vector<uint32_t> counts;
  counts.assign(size_t{1} << (64 - kShift), 0);
  size_t kept = 0;
  for (size_t r = 0; r < n; ++r) {
    if (!keep(r)) continue;
    const double x = value(r);
    uint64_t bits;
    memcpy(&bits, &x, sizeof(bits));
    if (std::isnan(x) || bits == (uint64_t{1} << 63)) return false;
    ++counts[TessarMedianOrderKey(bits) >> kShift];
    ++kept;
  }
  if (!kept) return false;
  const size_t k = rank(kept);
  // Bucket of rank k, and the ranks below it.
  uint64_t bucket = 0;
  size_t below = 0;
  while (below + counts[bucket] <= k) below += counts[bucket++];
  // Rank k + 1 is in the same bucket, or the smallest value of the nearest
  // nonempty bucket above.
  const bool hi_apart = k + 1 < kept && k + 1 - below == counts[bucket];
  uint64_t hi_bucket = bucket;
  if (hi_apart) {
    while (counts[++hi_bucket] == 0) {
    }
  }
  std::vector<double> in_bucket;
  in_bucket.reserve(counts[bucket]);
  double above = HUGE_VAL;
  for (size_t r = 0; r < n; ++r) {
    if (!keep(r)) continue;
    const double x = value(r);
    uint64_t bits;
    memcpy(&bits, &x, sizeof(bits));
    const uint64_t b = TessarMedianOrderKey(bits) >> kShift;
    if (b == bucket) in_bucket.push_back(x);
    if (hi_apart && b == hi_bucket) above = std::min(above, x);
  }
  const size_t j = k - below;
  std::nth_element(in_bucket.begin(), in_bucket.begin() + j, in_bucket.end());
  *lo = in_bucket[j];
  if (k + 1 < kept) {
    *hi = hi_apart ? above : *std::min_element(in_bucket.begin() + j + 1, in_bucket.end());
  }
  return true;
}

// The median: rank (kept - 1) / 2, and for an even count the mean of it
// and the next.
template <class Value, class Keep>
bool TessarKeptMedian(Value value, Keep keep, size_t n, double* median) {
  size_t kept_ct = 0;
  auto rank = [&kept_ct](size_t kept) {
    kept_ct = kept;
    return (kept - 1) / 2;
  };
  double lo = 0, hi = 0;
  if (!TessarKeptRanks(value, keep, n, rank, &lo, &hi)) return false;
  *median = kept_ct & 1 ? lo : (lo + hi) / 2;
  return true;
}

}  // namespace varnel2

#endif  // VARNEL_TESSAR_COMMON_KEPT_MEDIAN_H_

// The median of the kept rows of a column, without copying the column.
//
// Contract: TessarKeptMedian returns true with *median equal, to the last
// bit, to the median (the mean of the two middle values for an even count)
// of value(r) over the rows r < n with keep(r); false, with nothing
// computed, when no row is kept or a kept value is NaN or -0 (the caller
// then selects on a copy). value and keep are called with row indices and
// must be pure. Allocates only the copy of the middle bucket's values (the
// bucket counts are kept per thread); thread-safe.
#ifndef VARNEL_TESSAR_KEPT_MEDIAN_H_
#define VARNEL_TESSAR_KEPT_MEDIAN_H_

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

// Why it is fast: one pass counts the kept values per bucket of the keys'
// top 16 bits, the buckets holding the middle rank(s) are found from the
// counts, and a second pass copies only their values (usually a percent or
// so) for the selection. With NaN and -0 excluded, equal values have equal
// keys and the key order is the value order, so the middle values are those
// of a full selection.
template <class Value, class Keep>
bool TessarKeptMedian(Value value, Keep keep, size_t n, double* median) {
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
  const size_t mid = kept / 2;
  // Bucket of rank mid, and the ranks below it.
  uint64_t bucket = 0;
  size_t below = 0;
  while (below + counts[bucket] <= mid) below += counts[bucket++];
  // For an even count rank mid - 1 is the largest value below rank mid: in
  // the same bucket, or the largest of the nearest nonempty bucket below.
  const bool lo_apart = !(kept & 1) && below == mid;
  uint64_t lo_bucket = bucket;
  if (lo_apart) {
    while (counts[--lo_bucket] == 0) {
    }
  }
  std::vector<double> in_bucket;
  in_bucket.reserve(counts[bucket]);
  double lo = -HUGE_VAL;
  for (size_t r = 0; r < n; ++r) {
    if (!keep(r)) continue;
    const double x = value(r);
    uint64_t bits;
    memcpy(&bits, &x, sizeof(bits));
    const uint64_t b = TessarMedianOrderKey(bits) >> kShift;
    if (b == bucket) in_bucket.push_back(x);
    if (lo_apart && b == lo_bucket) lo = std::max(lo, x);
  }
  const size_t k = mid - below;
  std::nth_element(in_bucket.begin(), in_bucket.begin() + k, in_bucket.end());
  const double hi = in_bucket[k];
  if (kept & 1) {
    *median = hi;
    return true;
  }
  if (!lo_apart) lo = *std::max_element(in_bucket.begin(), in_bucket.begin() + k);
  *median = (lo + hi) / 2;
  return true;
}

}  // namespace varnel2

#endif  // VARNEL_TESSAR_KEPT_MEDIAN_H_

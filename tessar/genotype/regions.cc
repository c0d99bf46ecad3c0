// Genomic regions per chromosome; see regions.h.
#include "tessar/genotype/regions.h"

#include <algorithm>

namespace varnel2 {

std::string TessarChromKey(const char* name, size_t len) {
  if (len > 3 && (name[0] | 0x20) == 'c' && (name[1] | 0x20) == 'h' &&
      (name[2] | 0x20) == 'r') {
    return std::string(name + 3, len - 3);
  }
  return std::string(name, len);
}

void TessarAddRegion(const std::string& chrom, int64_t first, int64_t last,
                     int64_t window, TessarRegionSetStruct* set) {
  first -= window;
  last += window;
  if (first < 1) first = 1;
  if (last < first) return;
  set->by_chrom[chrom].push_back({first, last});
}

void TessarMergeRegions(TessarRegionSetStruct* set) {
  for (auto& entry : set->by_chrom) {
    std::vector<TessarIntervalStruct>& list = entry.second;
    std::sort(list.begin(), list.end(),
              [](const TessarIntervalStruct& a, const TessarIntervalStruct& b) {
                return a.first < b.first || (a.first == b.first && a.last < b.last);
              });
    size_t kept = 0;
    for (const TessarIntervalStruct& iv : list) {
      // Touching intervals (the next starts right after the last ends) join
      // too: membership is the same and the list is shorter.
      if (kept && iv.first <= list[kept - 1].last + 1) {
        list[kept - 1].last = std::max(list[kept - 1].last, iv.last);
      } else {
        list[kept++] = iv;
      }
    }
    list.resize(kept);
  }
}

const std::vector<TessarIntervalStruct>* TessarRegionList(
    const TessarRegionSetStruct& set, const std::string& chrom) {
  const auto it = set.by_chrom.find(chrom);
  return it == set.by_chrom.end() ? nullptr : &it->second;
}

bool TessarRegionHas(const std::vector<TessarIntervalStruct>& merged, int64_t bp) {
  // The first interval that ends at or after bp is the only candidate.
  const auto it = std::lower_bound(
      merged.begin(), merged.end(), bp,
      [](const TessarIntervalStruct& iv, int64_t pos) { return iv.last < pos; });
  return it != merged.end() && it->first <= bp;
}

}  // namespace varnel2

// Genomic regions per chromosome, as the annotations from BED files and gene
// sets use them: closed intervals of 1-based positions, keyed by chromosome
// name with any "chr" prefix removed, merged so that membership is one
// binary search.
//
// Contract:
// - A TessarRegionSetStruct is plain data owned by the caller. Add regions
//   with TessarAddRegion in any order, then call TessarMergeRegions once;
//   TessarRegionHas and TessarRegionList need a merged set.
// - A BED region [start, end) (0-based, half-open) holds the 1-based
//   positions start + 1 .. end; a gene START..END (1-based, inclusive) holds
//   START .. END. A window w widens either by w on both sides; positions
//   below 1 are cut off (no variant has one). An empty result (a BED region
//   with start == end and no window) adds nothing.
// - Nothing here allocates beyond the set's own containers, prints or
//   fails; functions on distinct sets may run on different threads.
#ifndef VARNEL_TESSAR_GENOTYPE_REGIONS_H_
#define VARNEL_TESSAR_GENOTYPE_REGIONS_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnel2 {

// Positions first .. last (1-based, both included).
struct TessarIntervalStruct {
  int64_t first;
  int64_t last;
};

struct TessarRegionSetStruct {
  // Chromosome key (TessarChromKey) -> intervals; sorted, disjoint and not
  // touching after TessarMergeRegions.
  std::unordered_map<std::string, std::vector<TessarIntervalStruct>> by_chrom;
};

// The chromosome name without a leading "chr" (any case): "chr1", "CHR1"
// and "1" all give "1", "chrX" gives "X". A name that is only "chr" stays.
std::string TessarChromKey(const char* name, size_t len);

// Adds positions first .. last of chromosome key chrom, widened by window
// on both sides (window >= 0); nothing when the widened interval is empty
// or lies wholly below position 1.
void TessarAddRegion(const std::string& chrom, int64_t first, int64_t last,
                     int64_t window, TessarRegionSetStruct* set);

// Sorts every chromosome's intervals and joins those that overlap or touch.
void TessarMergeRegions(TessarRegionSetStruct* set);

// The merged intervals of chromosome key chrom, or null when it has none.
const std::vector<TessarIntervalStruct>* TessarRegionList(
    const TessarRegionSetStruct& set, const std::string& chrom);

// True when position bp lies in one of the merged intervals.
bool TessarRegionHas(const std::vector<TessarIntervalStruct>& merged, int64_t bp);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_REGIONS_H_

// Fuzz target: the region readers of --make-annot and --make-cts. The same
// bytes are read as a BED file, as a gene-coordinate file and as a gene
// set; whatever each accepts is merged, and the merged intervals must be
// sorted, disjoint and hold exactly the positions of the raw regions (a few
// positions around every edge are checked). The window comes from the
// input's size, so both widened and plain regions are exercised.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_file.h"
#include "tessar/genotype/region_files.h"
#include "tessar/genotype/regions.h"

namespace {

using namespace varnel2;

void CheckMerged(const TessarRegionSetStruct& raw, const TessarRegionSetStruct& merged) {
  for (const auto& entry : merged.by_chrom) {
    const auto& list = entry.second;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].first > list[i].last) abort();
      if (i && list[i].first <= list[i - 1].last + 1) abort();
    }
  }
  for (const auto& entry : raw.by_chrom) {
    const auto* list = TessarRegionList(merged, entry.first);
    if (!list) abort();
    for (const TessarIntervalStruct& iv : entry.second) {
      for (int64_t bp : {iv.first - 1, iv.first, iv.last, iv.last + 1}) {
        bool direct = false;
        for (const TessarIntervalStruct& r : entry.second) {
          direct |= r.first <= bp && bp <= r.last;
        }
        if (TessarRegionHas(*list, bp) != direct) abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  const int64_t window = static_cast<int64_t>(size % 4) * 1000;
  std::string err;
  TessarRegionSetStruct bed;
  uint64_t region_ct = 0;
  if (!TessarReadBedFile(file.path, window, &bed, &region_ct, &err)) {
    if (region_ct == 0) abort();
    TessarRegionSetStruct merged = bed;
    TessarMergeRegions(&merged);
    CheckMerged(bed, merged);
  } else if (err.compare(0, 7, "Error: ") != 0 || err.back() != '\n') {
    abort();
  }
  TessarGeneCoordMap genes;
  std::vector<std::string> names;
  const bool coords_ok = !TessarReadGeneCoords(file.path, &genes, &err);
  const bool set_ok = !TessarReadGeneSet(file.path, &names, &err);
  if (set_ok && names.empty()) abort();
  if (coords_ok) {
    std::vector<std::string> all;
    for (const auto& entry : genes) all.push_back(entry.first);
    if (set_ok) all.insert(all.end(), names.begin(), names.end());
    TessarRegionSetStruct raw;
    const size_t found = TessarAddGeneRegions(all, genes, window, &raw);
    if (found < genes.size()) abort();
    TessarRegionSetStruct merged = raw;
    TessarMergeRegions(&merged);
    CheckMerged(raw, merged);
  }
  return 0;
}

// Annotation columns from regions: which variants of a panel lie in each of
// several region sets, and the .annot file that holds the result.
//
// Contract:
// - TessarMarkVariants is pure: it reads the merged region sets and the
//   panel's variants and fills the caller's vector. A variant's chromosome
//   is matched by TessarChromKey, so "chr1" and "1" are the same.
// - TessarWriteAnnot writes a gzip .annot file (truncating) and returns 0,
//   or 1 with one "Error: ..." message held in *err (open or write failure;
//   a partly written file is removed). Nothing is printed or logged.
// - Format: a header line, then one line per variant in panel order, fields
//   separated by tabs. Thin (the default): the annotation names, then 0/1
//   per variant. Full: CHR BP SNP CM before the annotation columns, CHR
//   and SNP as in the panel, BP as a whole number, CM as "%.9g".
#ifndef VARNEL_TESSAR_GENOTYPE_ANNOT_MARKS_H_
#define VARNEL_TESSAR_GENOTYPE_ANNOT_MARKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessar/genotype/panel.h"
#include "tessar/genotype/regions.h"

namespace varnel2 {

// marks (resized to variant count x cols.size(), variant-major): 1 where
// the variant lies in the column's region set (merged), else 0.
void TessarMarkVariants(const std::vector<TessarRegionSetStruct>& cols,
                        const TessarPanelVariantsStruct& variants,
                        std::vector<uint8_t>* marks);

// Column sums of marks (variant-major, col_ct columns).
std::vector<uint64_t> TessarMarkCounts(const std::vector<uint8_t>& marks, size_t col_ct);

int TessarWriteAnnot(const std::string& path, const std::vector<std::string>& names,
                     const TessarPanelVariantsStruct& variants,
                     const std::vector<uint8_t>& marks, bool full, std::string* err);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_ANNOT_MARKS_H_

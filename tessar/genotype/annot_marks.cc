// Annotation columns from regions; see annot_marks.h.
#include "tessar/genotype/annot_marks.h"

#include <cstdio>

#include "tessar/genotype/gz_out.h"

namespace varnel2 {

// Turns region sets into 0/1 annotation columns for a panel's variants, sums those columns and
// writes them as a gzip text table. The steps share one flat byte array, a row per variant and a
// column per region set, so the column count and order given to the later steps must match those
// used to fill it. Rows follow the panel's variant order throughout.
void TessarMarkVariants(const std::vector<TessarRegionSetStruct>& cols,
                        const TessarPanelVariantsStruct& variants,
                        std::vector<uint8_t>* marks) {
  const size_t col_ct = cols.size();
  const size_t n = TessarPanelVariantCt(variants);
  // Interval list of each (chromosome name, column), looked up once.
  std::vector<const std::vector<TessarIntervalStruct>*> lists(variants.chr_names.size() *
                                                              col_ct);
  for (size_t k = 0; k < variants.chr_names.size(); ++k) {
    const std::string& name = variants.chr_names[k];
    const std::string key = TessarChromKey(name.data(), name.size());
    // A null list is allowed here; the marking loop gives 0 for it.
    for (size_t c = 0; c < col_ct; ++c) lists[k * col_ct + c] = TessarRegionList(cols[c], key);
  }
  marks->assign(n * col_ct, 0);
  for (size_t v = 0; v < n; ++v) {
    const auto* const* row_lists = &lists[variants.chr_idx[v] * col_ct];
    uint8_t* row = &(*marks)[v * col_ct];
    for (size_t c = 0; c < col_ct; ++c) {
      row[c] = row_lists[c] && TessarRegionHas(*row_lists[c], variants.bp[v]);
    }
  }
}

std::vector<uint64_t> TessarMarkCounts(const std::vector<uint8_t>& marks, size_t col_ct) {
  std::vector<uint64_t> counts(col_ct, 0);
  // Rows lie end to end, so the remainder is the column: with 3 columns, index 7 is variant 2,
  // column 1.
  for (size_t i = 0; i < marks.size(); ++i) counts[i % col_ct] += marks[i];
  return counts;
}

namespace {

// CHR, BP, SNP and CM of variant v, each followed by a tab.
void AppendFullPrefix(const TessarPanelVariantsStruct& variants, size_t v,
                      std::string* line) {
  char num[40];
  *line += TessarPanelChr(variants, v);
  *line += '\t';
  *line += std::to_string(variants.bp[v]);
  *line += '\t';
  *line += TessarPanelId(variants, v);
  *line += '\t';
  // For a finite value %.9g gives at most 16 characters, as in -1.23456789e-308, so the returned
  // length stays within num.
  line->append(num, static_cast<size_t>(snprintf(num, sizeof(num), "%.9g", variants.cm[v])));
  *line += '\t';
}

}  // namespace

int TessarWriteAnnot(const std::string& path, const std::vector<std::string>& names,
                     const TessarPanelVariantsStruct& variants,
                     const std::vector<uint8_t>& marks, bool full, std::string* err) {
  TessarGzOutStruct out;
  if (TessarGzOpen(path, &out, err)) return 1;
  std::string line = full ? "CHR\tBP\tSNP\tCM" : "";
  for (size_t c = 0; c < names.size(); ++c) {
    // Only the full header needs a tab before the first name, to part it from CM.
    if (full || c) line += '\t';
    line += names[c];
  }
  line += '\n';
  TessarGzWrite(&out, line);
  const size_t col_ct = names.size();
  const size_t n = TessarPanelVariantCt(variants);
  for (size_t v = 0; v < n; ++v) {
    line.clear();
    if (full) AppendFullPrefix(variants, v, &line);
    for (size_t c = 0; c < col_ct; ++c) {
      line += marks[v * col_ct + c] ? '1' : '0';
      line += c + 1 < col_ct ? '\t' : '\n';
    }
    // A failure here does not stop the loop; it surfaces in the result of the close.
    TessarGzWrite(&out, line);
  }
  return TessarGzClose(&out, err);
}

}  // namespace varnel2

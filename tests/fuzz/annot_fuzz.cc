// Fuzz target: an .annot file, both as one fileset's block of the overlap
// matrix and as rows kept for combining filesets, with and without a
// frequency filter; and the same bytes as a .frq file. The annotation count
// is taken from the header (its fields that are neither the ID nor a
// CHR/BP/CM column), so that most inputs get past the header check.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/fields.h"
#include "tessar/readers/annot.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

// Annotation columns of the first line, as the reader counts them.
uint32_t HeaderAnnotCount(const uint8_t* data, size_t size) {
  static const char* const kId[] = {"SNP", "ID", nullptr};
  static const char* const kSkip[] = {"CHR", "CHROM", "BP", "POS", "CM", nullptr};
  size_t i = 0;
  while (i < size && (data[i] == ' ' || data[i] == '\t')) ++i;
  if (i < size && data[i] == '#') ++i;
  uint32_t ct = 0;
  bool id_seen = false;
  while (i < size && data[i] != '\n') {
    while (i < size && (data[i] == ' ' || data[i] == '\t')) ++i;
    const size_t start = i;
    while (i < size && data[i] > 32) ++i;
    if (i == start) break;
    const char* tok = reinterpret_cast<const char*>(data + start);
    const uint32_t len = static_cast<uint32_t>(i - start);
    if (!id_seen && varnel2::TessarMatchCol(tok, len, kId)) {
      id_seen = true;
    } else if (!varnel2::TessarMatchCol(tok, len, kSkip)) {
      ++ct;
    }
  }
  return ct;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  TessarFrqMap frq;
  if (!TessarReadFrq(file.path, &frq)) {
    for (double f : frq.values) {
      if (std::isnan(f)) abort();
    }
  }
  TessarIdMapInsert(&frq, "rs1", 3, 0.3);
  TessarIdMapInsert(&frq, "rs2", 3, 0.01);
  const uint32_t k = HeaderAnnotCount(data, size);
  if (k == 0 || k > 64) return 0;
  const uint32_t annot_ct = k + 1;  // one more column, from another fileset
  std::vector<double> overlap(static_cast<size_t>(annot_ct) * annot_ct, 0.0);
  double row_ct = -1;
  TessarAccumAnnotFile(file.path, (size & 1) ? &frq : nullptr, k, 1, annot_ct,
                       &overlap, &row_ct, nullptr);
  if (overlap[0] != 0.0) abort();  // outside this file's block
  std::vector<double> rows;
  if (!TessarAccumAnnotFile(file.path, nullptr, k, 1, annot_ct, &overlap,
                            &row_ct, &rows)) {
    if (rows.size() != static_cast<size_t>(row_ct) * annot_ct) abort();
  }
  return 0;
}

// Genotype panels in the field's binary fileset: <prefix>.bim (variants),
// <prefix>.fam (samples) and <prefix>.bed (genotypes, two bits each).
//
// Contract:
// - Every function that can fail returns 0 on success and 1 on failure with
//   one complete "Error: ...\n" message in *err (nothing is printed here; the
//   program layer prints it). The message names the file.
// - A failure of the line reader (corrupt or truncated compressed data, an
//   over-long line, a read error) is "Error: Failed to read <path>.\n", never
//   the end of the data. The first empty line ends a .bim/.fam's data; a
//   row with too few fields or an unreadable cM / position is an error that
//   names its line.
// - Ownership: the caller owns every struct. A TessarBedStruct owns its FILE
//   between TessarBedOpen and TessarBedClose (safe twice, and after a failed
//   open). Results are unspecified after a failure.
// - Threads: no shared state; independent calls may run on different threads.
// - Genotype rows are kept in the .bed encoding everywhere (also for VCF
//   input, see vcf.h): ceil(n/4) bytes per variant, sample i in bits
//   2*(i%4) of byte i/4: 0 homozygous for allele 1, 1 missing, 2
//   heterozygous, 3 homozygous for allele 2; unused high bits of the last
//   byte are ignored.
#ifndef VARNEL_TESSAR_GENOTYPE_PANEL_H_
#define VARNEL_TESSAR_GENOTYPE_PANEL_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/table_rows.h"
#include "tessar/common/text_lines.h"

namespace varnel2 {

// The variants of a panel in file order. IDs are stored back to back
// (id_text, variant i's ID ends at id_end[i]) to keep millions of variants
// small; chromosome names are interned.
struct TessarPanelVariantsStruct {
  std::vector<std::string> chr_names;  // distinct names, order of first use
  std::vector<uint32_t> chr_idx;       // per variant, index into chr_names
  std::vector<double> cm;
  std::vector<int64_t> bp;
  std::string id_text;
  std::vector<uint64_t> id_end;
};

inline size_t TessarPanelVariantCt(const TessarPanelVariantsStruct& v) {
  return v.id_end.size();
}

inline std::string_view TessarPanelId(const TessarPanelVariantsStruct& v, size_t i) {
  const uint64_t start = i ? v.id_end[i - 1] : 0;
  return std::string_view(v.id_text.data() + start, v.id_end[i] - start);
}

inline const std::string& TessarPanelChr(const TessarPanelVariantsStruct& v, size_t i) {
  return v.chr_names[v.chr_idx[i]];
}

// Appends one variant (used by the readers and by VCF input).
void TessarPanelAddVariant(std::string_view chr, std::string_view id, double cm,
                           int64_t bp, TessarPanelVariantsStruct* v);

// The samples of a panel: family and individual ID per sample.
struct TessarPanelSamplesStruct {
  std::vector<std::string> fids;
  std::vector<std::string> iids;
};

// Reads a .bim (chromosome, ID, cM, bp, allele 1, allele 2; further fields
// ignored) into *out (replaced). An empty file is an error.
int TessarReadBim(const char* path, TessarPanelVariantsStruct* out, std::string* err);

// Reads a .fam (family ID, individual ID, father, mother, sex, phenotype)
// into *out (replaced). An empty file is an error.
int TessarReadFam(const char* path, TessarPanelSamplesStruct* out, std::string* err);

// An open .bed: rows are read in order from the first.
struct TessarBedStruct {
  FILE* file = nullptr;
  std::string path;
  uint64_t variant_ct = 0;
  uint32_t sample_ct = 0;
  uint64_t row_bytes = 0;  // ceil(sample_ct / 4)
  uint64_t next_row = 0;
};

// Opens a .bed and checks its magic bytes (0x6c 0x1b 0x01, variant-major)
// and that its size is exactly 3 + variant_ct * ceil(sample_ct / 4).
int TessarBedOpen(const char* path, uint64_t variant_ct, uint32_t sample_ct,
                  TessarBedStruct* bed, std::string* err);

// Reads the next row_ct rows into dst (row_ct * row_bytes bytes).
int TessarBedRead(TessarBedStruct* bed, uint64_t row_ct, unsigned char* dst,
                  std::string* err);

void TessarBedClose(TessarBedStruct* bed);

// Reads <prefix>.bim and <prefix>.fam and opens <prefix>.bed against them.
int TessarOpenBinaryFileset(const std::string& prefix, TessarPanelVariantsStruct* variants,
                            TessarPanelSamplesStruct* samples, TessarBedStruct* bed,
                            std::string* err);

// printf into a std::string (the messages of the genotype units).
__attribute__((format(printf, 2, 3))) void TessarSetError(std::string* err,
                                                          const char* format, ...);

// Opens a text file for TessarNextLine (tessar/common/text_lines.h): 1 with
// "Error: Failed to open <path>." in *err when it cannot be opened.
int TessarOpenLines(const char* path, TessarStreamGuard* guard, std::string* err);

// The end of a text file's lines, res being the last TessarNextLine result:
// a failed line reader, or a read failure found when the file is closed,
// gives 1 with "Error: Failed to read <path>." in *err.
int TessarFinishLines(const char* path, TessarStreamGuard* guard, TessarLineResult res,
                      std::string* err);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_PANEL_H_

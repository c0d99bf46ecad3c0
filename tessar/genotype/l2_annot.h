// The .annot input of LD Scores from genotypes (--annot / --annot-chr):
// CHR, BP, SNP and CM, then one column per annotation; with thin = 1 the
// annotation columns alone. Plain or compressed (.annot.gz).
//
// Contract:
// - The rows must list the panel's variants in the panel's order. With the
//   full format each row's CHR, BP and SNP must equal the variant's;
//   TessarL2AnnotNext names the first row that differs. A thin file is
//   matched by row count only. Fewer rows than variants (a cut or short
//   file) and rows left over after the last variant are errors too.
// - Every annotation value must be a finite number (the whole field).
// - 0 or 1 returns with one "Error: ...\n" message in *err; nothing is
//   printed. A failure of the line reader is "Error: Failed to read
//   <path>.\n", never the end of the data.
// - The caller owns the struct, which holds an open line reader (it must
//   not move while open); single-threaded.
#ifndef VARNEL_TESSAR_GENOTYPE_L2_ANNOT_H_
#define VARNEL_TESSAR_GENOTYPE_L2_ANNOT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/table_rows.h"

namespace varnel2 {

struct TessarL2AnnotFileStruct {
  TessarStreamGuard guard;
  std::string path;
  uint32_t thin = 0;
  std::vector<std::string> names;  // the annotation columns
  uint64_t row_ct = 0;             // data rows read
};

// Opens the file and reads its header into names.
int TessarL2AnnotOpen(const char* path, uint32_t thin, TessarL2AnnotFileStruct* annot,
                      std::string* err);

// Reads the next row into vals (names.size() values), checking it against
// the variant (chromosome, base-pair position, ID; variant_no counts from 1,
// for the message).
int TessarL2AnnotNext(TessarL2AnnotFileStruct* annot, std::string_view chr, int64_t bp,
                      std::string_view id, uint64_t variant_no, double* vals,
                      std::string* err);

// After the last variant: no row may be left.
int TessarL2AnnotFinish(TessarL2AnnotFileStruct* annot, std::string* err);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_L2_ANNOT_H_

// The --make-annot run: annotation columns for the variants of a panel's
// .bim from BED files of regions and from gene sets, written as the .annot
// file --l2 reads (with --thin-annot unless --full-annot).
//
// Columns: one per BED file (--bed-file, comma-separated), then one per
// gene set (--gene-set-file, comma-separated, with --gene-coord-file), in
// the order given, named after their files unless --annot-name lists the
// names. Every region is widened by --windowsize base pairs on both sides;
// overlapping regions are merged. See region_files.h for the formats and
// regions.h for the coordinate conventions.
//
// Contract:
// - TessarParseMakeAnnot parses the command line of this mode (every
//   argument must be one of its options) and checks that the options the
//   run needs are there; 0, or 1 after printing one "Error: ..." message.
//   The driver then opens <out>.log, as for every mode.
// - TessarMakeAnnotRun is the run; 0, or 1 after printing one "Error: ..."
//   message. Every input (regions, gene sets, coordinates) is read and
//   checked before any output; a failure after that leaves none of this
//   run's .annot files behind.
// - Single-threaded, apart from the line reader's own threads.
#ifndef VARNEL_TESSAR_GENOTYPE_MAKE_ANNOT_H_
#define VARNEL_TESSAR_GENOTYPE_MAKE_ANNOT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessar/genotype/region_files.h"
#include "tessar/genotype/regions.h"

namespace varnel2 {

// Strings are borrowed from argv; null when not given.
struct TessarMakeAnnotOptsStruct {
  const char* bimfile = nullptr;      // one .bim
  const char* bimfile_chr = nullptr;  // prefix of <prefix><chr>.bim, 1..22
  const char* bed_files = nullptr;
  const char* gene_set_files = nullptr;
  const char* gene_coord_file = nullptr;
  const char* annot_names = nullptr;
  int64_t window = 0;
  uint32_t full_annot = 0;
  const char* out = nullptr;
};

int TessarParseMakeAnnot(int argc, char** argv, TessarMakeAnnotOptsStruct* opts);

int TessarMakeAnnotRun(const TessarMakeAnnotOptsStruct& opts);

// Reads the gene set at path and adds the regions of its genes found in
// genes (coord_path names that file in messages) to *col (not merged),
// widened by window; logs how many genes were found. 1 after holding an
// error in *err: an unreadable or empty set, or none of its genes found.
int TessarGeneSetColumn(const char* path, const TessarGeneCoordMap& genes,
                        const char* coord_path, int64_t window,
                        TessarRegionSetStruct* col, std::string* err);

// Parses a --windowsize value: a whole number of base pairs, 0 or more.
bool TessarParseWindow(const char* text, int64_t* out);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_MAKE_ANNOT_H_

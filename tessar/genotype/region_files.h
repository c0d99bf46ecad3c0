// Readers of the region inputs of --make-annot and --make-cts: BED files,
// gene-coordinate files and gene sets.
//
// Formats (text, plain or compressed; fields are runs of bytes above the
// space separated by spaces and tabs; blank lines are skipped anywhere, so
// that a stray empty line never hides the regions after it):
// - BED: "<chrom> <start> <end> [more fields]", start and end 0-based,
//   half-open, whole numbers with 0 <= start <= end. Lines whose first field
//   is "track" or "browser" or starts with "#" are skipped.
// - Gene coordinates: a header naming the columns GENE (or GENE_ID,
//   GENE_NAME), CHR (or CHROM), START and END in any order (case-insensitive,
//   one leading "#" skipped; other columns ignored), then one row per gene:
//   START and END 1-based and inclusive, 0 <= START <= END. A gene may have
//   several rows; each is one of its regions.
// - Gene set: one gene name per line (the first field; further fields are
//   ignored); lines starting with "#" are comments. Repeats count once.
//
// Contract:
// - Each reader returns 0, or 1 with one "Error: ..." message (naming the
//   file, and the line for a bad row) held in *err; nothing is printed. A
//   failure of the line reader (corrupt or truncated compressed data, an
//   over-long line, a read error) is "Error: Failed to read <path>." and
//   never the end of the data.
// - Outputs are owned by the caller and are only appended to.
// - Each call opens and closes its own stream: independent calls may run on
//   different threads.
#ifndef VARNEL_TESSAR_GENOTYPE_REGION_FILES_H_
#define VARNEL_TESSAR_GENOTYPE_REGION_FILES_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessar/genotype/regions.h"

namespace varnel2 {

// Adds every region of the BED file at path to *set, widened by window (not
// merged); *region_ct receives the number of regions read. A file without
// any region is an error.
int TessarReadBedFile(const char* path, int64_t window, TessarRegionSetStruct* set,
                      uint64_t* region_ct, std::string* err);

// One row of a gene-coordinate file.
struct TessarGeneLocusStruct {
  std::string chrom;  // TessarChromKey of the CHR field
  int64_t start;
  int64_t end;
};

// Gene name -> its loci, in file order. A file without any gene row is an
// error.
using TessarGeneCoordMap = std::unordered_map<std::string, std::vector<TessarGeneLocusStruct>>;
int TessarReadGeneCoords(const char* path, TessarGeneCoordMap* genes, std::string* err);

// Appends the distinct gene names of a gene-set file, in file order. A file
// naming no gene is an error.
int TessarReadGeneSet(const char* path, std::vector<std::string>* genes,
                      std::string* err);

// Adds the loci of every gene of names found in genes to *set, widened by
// window (not merged); returns how many of the names were found.
size_t TessarAddGeneRegions(const std::vector<std::string>& names,
                            const TessarGeneCoordMap& genes, int64_t window,
                            TessarRegionSetStruct* set);

// The name an annotation takes from its file: the path's last component
// without a compression suffix (".gz", ".bgz", ".zst") and then without
// its last extension ("regions/DHS.bed.gz" -> "DHS").
std::string TessarNameFromPath(const std::string& path);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_REGION_FILES_H_

// Splitting an LD Score table of several columns into one table per
// column: --make-cts computes the LD Scores of several gene sets in one
// pass over the genotypes and hands each set its own fileset.
//
// Input: the table the LD Score writer makes (CHR, SNP and BP, then the LD
// Score columns; fields separated by single tabs; any compression the line
// reader reads). Output c: the same header and rows with only the first
// three fields and field 3 + c, gzip-compressed: the text a run with that
// column alone writes.
//
// Contract: 0, or 1 with one "Error: ..." message held in *err (the input
// fails to open or read, a row has too few fields, an output fails); on
// failure no output is left. Nothing is printed. Single-threaded apart from
// the line reader's own threads.
#ifndef VARNEL_TESSAR_GENOTYPE_LDSCORE_SPLIT_H_
#define VARNEL_TESSAR_GENOTYPE_LDSCORE_SPLIT_H_

#include <string>
#include <vector>

namespace varnel2 {

int TessarSplitLdscoreTable(const std::string& in_path,
                            const std::vector<std::string>& out_paths, std::string* err);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_LDSCORE_SPLIT_H_

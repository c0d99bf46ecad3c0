// The output of LD Scores from genotypes: <out>.l2.ldscore.gz (a tab-
// separated table CHR, SNP, BP and one LD Score column per annotation,
// three decimals, written as a series of gzip members, which every gzip
// reader reads as one stream), the variant-count files, and the summary of
// each written column for the log.
//
// Contract:
// - TessarL2OutOpen creates the file and writes the header; rows are added
//   in order; TessarL2OutClose flushes and closes. Any failure (open, write,
//   close) gives 1 with "Error: Failed to write <path>.\n" (or "Failed to
//   open") in *err and removes the partly written file; TessarL2OutAbort
//   closes and removes it on another unit's failure. Nothing is printed.
// - The struct owns its FILE, its compressor and its buffers; one thread
//   at a time.
// - stats accumulates the written values (sums in row order) for the
//   summary (TessarL2Summarize in l2.h).
#ifndef VARNEL_TESSAR_GENOTYPE_L2_WRITE_H_
#define VARNEL_TESSAR_GENOTYPE_L2_WRITE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tessar/genotype/l2.h"

struct libdeflate_compressor;

namespace varnel2 {

struct TessarL2OutStruct {
  FILE* file = nullptr;
  std::string path;
  libdeflate_compressor* compressor = nullptr;
  std::string text;
  std::vector<char> packed;
  uint32_t col_ct = 0;
  uint32_t failed = 0;
  TessarL2ColumnStatsStruct stats;
  ~TessarL2OutStruct();
};

int TessarL2OutOpen(const std::string& path, const std::vector<std::string>& col_names,
                    TessarL2OutStruct* out, std::string* err);

void TessarL2OutRow(std::string_view chr, std::string_view id, int64_t bp,
                    const double* vals, TessarL2OutStruct* out);

int TessarL2OutClose(TessarL2OutStruct* out, std::string* err);

void TessarL2OutAbort(TessarL2OutStruct* out);

// Adds from to *into (same column count, or into empty).
void TessarL2MergeStats(const TessarL2ColumnStatsStruct& from, TessarL2ColumnStatsStruct* into);

// Mean, SD (n - 1), minimum, quartiles (interpolated between order
// statistics of the sampled rows) and maximum of each column.
void TessarL2Summarize(const TessarL2ColumnStatsStruct& stats,
                       std::vector<TessarL2ColumnSummaryStruct>* columns);

// Writes one line of counts ("%.12g", tab-separated) to path.
int TessarL2WriteCounts(const std::string& path, const std::vector<double>& counts,
                        std::string* err);

// Appends x with three decimals as "%.3f" prints it. *thousandths receives
// the printed value times 1000 (clamped to +-2^62 for huge values).
void TessarL2AppendFixed3(double x, std::string* out, int64_t* thousandths);

// Removes path when it is a regular file or a link (never a device).
void TessarL2RemoveOutput(const std::string& path);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_L2_WRITE_H_

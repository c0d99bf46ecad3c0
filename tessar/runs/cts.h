// The cell-type-specific run (--h2-cts). For each cell type named in a list
// file it fits one partitioned heritability regression whose design is the
// cell type's LD Score column(s) followed by every baseline annotation, and
// reports the cell type's coefficient, its jackknife standard error and a
// one-sided p-value; the rows, sorted by p-value, go to
// <prefix>.cell_type_results.txt. The entry, TessarEstimateH2Cts, is
// declared in runs.h with the other run modes.
//
// List file: one cell type per line, "<name> <LD Score filesets>" (further
// fields ignored); a line starting with "#" is a comment; the first empty
// line ends the list. A cell type's filesets are read per chromosome when a
// file of its first fileset exists for any of chromosomes 1..22.
//
// Contract:
// - TessarEstimateH2Cts returns 0, or 1 after printing one "Error: ..."
//   message to standard error (the variant-count error may follow the
//   reader's own message). The results file is written only after every
//   cell type has been fitted, so a failed run leaves none. A failure of the
//   line reader on the list (corrupt or truncated compressed data, an
//   over-long line, a read error) is "Error: Failed to read <path>." and
//   never a result from part of the list.
// - Memory: the merged summary statistics and baseline LD Scores, read and
//   joined once (the merge takes the baseline matrix over from the driver
//   rather than copying it); no design is ever built: the engine reads each
//   row's cell-type columns and baseline columns where they are. Per cell
//   type of the batch being fitted (at most four) its LD Score columns and
//   row totals over the merged rows; one cell type's LD Scores while it is
//   read, and the filesets a line shares with the one before (the
//   control), read once and kept. So the peak does not grow with the
//   number of cell types.
// - Cell types are fitted in batches of up to four consecutive ones with
//   the same column count, their rows walked once for all of them; the
//   results are those of fitting each alone, bit for bit. A failure met
//   while reading a cell type is reported only after the cell types before
//   it have been fitted (what the reader writes to standard error is held
//   meanwhile), so the first failure in list order is the one printed.
// - The engine's wide jackknife uses two threads, besides the line
//   reader's own; everything else runs on the calling thread.
#ifndef VARNEL_TESSAR_RUNS_CTS_H_
#define VARNEL_TESSAR_RUNS_CTS_H_

#include <string>
#include <vector>

namespace varnel2 {

// One reported row: a cell type's first LD Score column under its name, or
// (with --print-all-cts) a further column c under "<name>_<c>".
struct TessarCtsRowStruct {
  std::string name;
  double coef;
  double coef_se;
  double p_value;
};

// Upper-tail normal p-value of coef / coef_se (above 0.5 for a negative
// coefficient).
double TessarCtsPValue(double coef, double coef_se);

// Sorts stably by p_value, ascending; rows with equal p-values keep their
// order, and rows whose p-value is NaN go last (a plain "<" is no strict
// weak order once a NaN is present).
void TessarSortCtsRows(std::vector<TessarCtsRowStruct>* rows);

// True when a file of the first fileset of ld_arg (comma-separated) exists
// for any of chromosomes 1..22: the cell type is then read per chromosome.
bool TessarCtsPerChrom(const char* ld_arg);

// Writes the results file (truncating): the header line, then one line per
// row. Returns 1 after printing "Error: Failed to open/write <path>.".
int TessarWriteCtsResults(const std::string& path,
                          const std::vector<TessarCtsRowStruct>& rows);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RUNS_CTS_H_

// The --make-cts run: cell-type LD Scores from gene sets in one command.
// For every gene set (the files of a directory, or a comma-separated list
// of files) and for an all-genes control (every gene of the coordinate
// file), per panel chromosome: the set's annotation (as --make-annot writes
// it) and its LD Scores (as --l2 computes them from that annotation), then
// the cell-type list that --h2-cts reads.
//
// Outputs, in the --out directory (made when missing): <set>.<chr>.annot.gz
// and the LD Score fileset <set>.<chr>.l2.ldscore.gz, .l2.M, .l2.M_5_50
// for --bfile-chr (without ".<chr>" for --bfile), the control as
// "Control", the list cell_types.ldcts ("<set>\t<dir>/<set>.,<dir>/Control."
// per set, in name order) and the log make_cts.log.
//
// Contract:
// - TessarSetUpMakeCts parses this mode's command line (every argument
//   must be one of its options), checks that the options the run needs are
//   there and makes the --out directory when it is missing; 0, or 1 after
//   printing one "Error: ..." message. The driver then opens the log,
//   <dir>/make_cts.log.
// - TessarMakeCtsRun is the run; 0, or 1 after printing one "Error: ..."
//   message. Every gene set and the coordinates are read and checked before
//   any output; a failure after that removes every file of the run except
//   the log.
// - LD Scores of up to batch_columns sets come from one pass over a
//   chromosome's genotypes, written as one fileset of that many columns
//   (under a hidden name in the output directory) and then split into one
//   fileset per set: the same text as a pass for the set alone.
// - LD Scores are computed with opts.l2.thread_ct threads; nothing else is
//   threaded apart from the line reader's own threads. Progress goes to a
//   terminal's standard error only.
#ifndef VARNEL_TESSAR_GENOTYPE_MAKE_CTS_H_
#define VARNEL_TESSAR_GENOTYPE_MAKE_CTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessar/genotype/l2.h"

namespace varnel2 {

// Strings are borrowed from argv; null when not given.
struct TessarMakeCtsOptsStruct {
  const char* gene_sets = nullptr;
  const char* gene_coord_file = nullptr;
  const char* bfile = nullptr;
  const char* bfile_chr = nullptr;
  int64_t gene_window = 0;  // --windowsize, base pairs
  uint32_t full_annot = 0;
  const char* print_snps = nullptr;
  const char* extract = nullptr;
  const char* keep = nullptr;
  uint32_t ld_window_given = 0;
  TessarL2OptionsStruct l2;  // lists are set by the run
  const char* out = nullptr;
  // Gene sets whose LD Scores come from one pass over the genotypes: the
  // pass's pairwise work is shared, its memory grows with the count (a
  // double per variant and set).
  uint32_t batch_columns = 16;
};

// The name of the all-genes control's files and LD Scores.
extern const char kTessarCtsControlName[];

int TessarSetUpMakeCts(int argc, char** argv, TessarMakeCtsOptsStruct* opts);

int TessarMakeCtsRun(const TessarMakeCtsOptsStruct& opts);

// The gene-set files that the --gene-sets argument gene_sets names: a
// directory's regular files (names not starting with "."), sorted by name,
// or a comma-separated list of files.
// 1 with an error held in *err when the directory cannot be read or holds
// none.
int TessarListGeneSets(const char* gene_sets, std::vector<std::string>* paths, std::string* err);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_MAKE_CTS_H_

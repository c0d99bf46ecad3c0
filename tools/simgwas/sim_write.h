// sim_write: generates a whole simulated data set into a directory.
//
// Layout under the output directory (chromosome c = 1..chrom_ct):
//   ld/ref.<c>.l2.ldscore.gz, .l2.M, .l2.M_5_50   reference LD Scores (L2)
//   ld/weights.<c>.l2.ldscore.gz                  weight LD Scores (common)
//   baseline/baseline.<c>.l2.ldscore.gz, .l2.M, .l2.M_5_50, .annot.gz
//   frq/ref.<c>.frq.gz                              minor allele frequencies
//   cts/<cell type>.<c>.l2.ldscore.gz (+ .l2.M, .l2.M_5_50), cts/Control.<c>...
//   celltypes.ldcts                               cell-type list
//   sumstats/trait<t>.sumstats.gz                 munged-format statistics
//   raw/trait<t>.txt.gz                           raw consortium-style GWAS
//   multi/trait<t>.txt.gz, multi/ldscores.txt.gz, multi/zn.txt.gz
//   truth.json, commands.sh
// With bgzf / zstd, bgzf/<same path> and zstd/<path with .zst> copies of the
// reference LD Scores (with their count files), summary statistics, raw and
// multi-trait files.
//
// SimGenerate owns everything it allocates; it prints nothing and returns 0,
// or 1 with a message (without "Error: ") in *error. Not thread-safe.
#ifndef VARNEL2_TOOLS_SIMGWAS_SIM_WRITE_H_
#define VARNEL2_TOOLS_SIMGWAS_SIM_WRITE_H_

#include <string>

#include "tools/simgwas/sim_model.h"

namespace varnel2 {

struct SimOptionsStruct {
  std::string out_dir;
  int bgzf = 0;
  int zstd = 0;
  int gzip_level = 6;
};

int SimGenerate(const SimConfigStruct& cfg, const SimOptionsStruct& opt,
                std::string* error);

}  // namespace varnel2

#endif  // VARNEL2_TOOLS_SIMGWAS_SIM_WRITE_H_

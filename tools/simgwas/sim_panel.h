// sim_panel: a simulated reference genotype panel with realistic LD, for
// LD Scores from genotypes (tessar --l2).
//
// Each chromosome gets base-pair positions and a recombination map whose
// rate varies from one 50 kb stretch to the next (cM therefore grows
// unevenly with bp). A sample's two haplotypes are mosaics of a few founder
// haplotypes that switch founder at recombination events (a Poisson process
// along the map), so LD between two variants decays with their cM
// distance. A share of variants is monomorphic, a few per cent of the
// genotypes are missing, and rare mutations break perfect LD. Written as
// <out>/panel.<chr>.bed/.bim/.fam, as BGZF-compressed
// <out>/panel.<chr>.vcf.gz with the same genotypes, and as
// <out>/panel.<chr>.annot.gz with three annotations (base, a 0/1 one and a
// continuous one).
//
// All numbers come from sim_rng streams, so a seed gives the same files on
// every build. SimWritePanel returns 0, or 1 with *error set; it owns
// nothing after it returns and is not thread-safe.
#ifndef VARNEL2_TOOLS_SIMGWAS_SIM_PANEL_H_
#define VARNEL2_TOOLS_SIMGWAS_SIM_PANEL_H_

#include <cstdint>
#include <string>

namespace varnel2 {

struct SimPanelParamsStruct {
  uint64_t seed = 1;
  uint32_t samples = 300;
  uint32_t chromosomes = 3;
  uint32_t variants = 4000;       // per chromosome
  double density = 1000;          // variants per cM
  double switches_per_cm = 4;     // founder switches per haplotype and cM
  uint32_t founders = 16;
  double missing = 0.02;          // share of missing genotypes
  double monomorphic = 0.02;      // share of monomorphic variants
};

int SimWritePanel(const SimPanelParamsStruct& p, const std::string& dir, std::string* error);

}  // namespace varnel2

#endif  // VARNEL2_TOOLS_SIMGWAS_SIM_PANEL_H_

// sim_rng: the random number source of the data-set simulator.
//
// xoshiro256** seeded through splitmix64, uniform doubles from the top 53
// bits, and standard normals by the Marsaglia polar method. Nothing here
// uses the standard library's distributions, whose output differs between
// library versions, so a seed gives the same numbers on every build.
//
// Every purpose (a chromosome's layout, one trait's sample sizes, ...) draws
// from its own stream, keyed by (seed, stream, substream), so adding a cell
// type or a trait never changes the numbers drawn for anything else.
//
// A SimRngStruct is plain data owned by its caller; it is not thread-safe,
// and none of these functions can fail.
#ifndef VARNEL2_TOOLS_SIMGWAS_SIM_RNG_H_
#define VARNEL2_TOOLS_SIMGWAS_SIM_RNG_H_

#include <cstdint>

namespace varnel2 {

struct SimRngStruct {
  uint64_t s[4];
  double spare;     // second value of the last polar pair
  int has_spare;
};

// Stream keys; new purposes take new numbers, old ones never change.
enum SimStream : uint64_t {
  kStreamLayout = 1,     // positions, frequencies, alleles, IDs, blocks
  kStreamAnnot = 2,      // baseline annotations
  kStreamGenes = 3,      // gene regions
  kStreamCellType = 4,   // one cell type's genes (substream: cell type)
  kStreamEffects = 5,    // genetic effects and noise
  kStreamSampleN = 6,    // per-variant sample sizes (substream: trait)
  kStreamRaw = 7,        // raw GWAS quirks (substream: trait)
  kStreamAlleles = 8,    // per-trait allele order (substream: trait)
  kStreamArch = 9,       // annotation effect sizes
};

void SimRngSeed(SimRngStruct* rng, uint64_t seed, uint64_t stream,
                uint64_t substream);
uint64_t SimRngNext(SimRngStruct* rng);
// Uniform on [0, 1).
double SimRngUniform(SimRngStruct* rng);
// Uniform integer in [0, n), n > 0.
uint32_t SimRngBelow(SimRngStruct* rng, uint32_t n);
// Standard normal.
double SimRngNormal(SimRngStruct* rng);

}  // namespace varnel2

#endif  // VARNEL2_TOOLS_SIMGWAS_SIM_RNG_H_

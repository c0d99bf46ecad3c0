/*
 * Generates a synthetic genome and per-trait association statistics from one configuration.
 * SimMakeArch fixes the annotation effects, SimBuildChrom turns them into a chromosome's variants,
 * LD blocks, annotations, genes and expected heritability v, and SimMakeTraits turns a sum of v
 * into trait scales and Cholesky factors. SimSampleSizes must fill the statistics record before
 * SimSimulateZ, which reads the sizes from it. Generators are seeded from the configuration seed,
 * a stream constant and mostly the chromosome, so a chromosome can be rebuilt on its own, but
 * adding or reordering a draw changes what follows in that stream.
 */
#include "tools/simgwas/sim_model.h"

#include <algorithm>
#include <cmath>

#include "tools/simgwas/sim_rng.h"

namespace varnel2 {

// GRCh37 chromosome lengths in Mb, for the share of variants each one gets.
static const double kChromMb[22] = {
    249.3, 243.2, 198.0, 191.2, 180.9, 171.1, 159.1, 146.4, 141.2, 135.5, 135.0,
    133.9, 115.2, 107.3, 102.5, 90.4,  81.2,  78.1,  59.1,  63.0,  48.1,  51.3};

// Names alternate between an annotation and its widened form. MakeBaselineArch relies on this
// order: baseline index i takes entry i - 1, so even indices land on the widened names.
static const char* const kNamedBinary[] = {
    "Coding",   "Coding.extend.500",   "Conserved", "Conserved.extend.500",
    "DHS",      "DHS.extend.500",      "Enhancer",  "Enhancer.extend.500",
    "H3K27ac",  "H3K27ac.extend.500",  "H3K4me1",   "H3K4me1.extend.500",
    "H3K4me3",  "H3K4me3.extend.500",  "Intron",    "Intron.extend.500",
    "Promoter", "Promoter.extend.500", "Repressed", "Repressed.extend.500",
    "TFBS",     "TFBS.extend.500",     "UTR_3",     "UTR_3.extend.500",
    "UTR_5",    "UTR_5.extend.500"};
static const char* const kNamedContinuous[] = {
    "GERP.NS", "Recomb_Rate", "Nucleotide_Diversity", "Backgrd_Selection"};
static const char* const kNamedCellTypes[] = {
    "Adipose",      "Adrenal",  "Blood",       "Bone",   "Brain_Cortex",
    "Brain_Cereb",  "Colon",    "Heart",       "Kidney", "Liver",
    "Lung",         "Muscle",   "Pancreas",    "Skin",   "Spleen",
    "Stomach",      "Testis",   "Thyroid",     "Uterus", "Vascular"};

// Rounds every share down, then hands out the remainder. With 30000 variants on 3 chromosomes the
// floors are 10831, 10566 and 8602, so the one missing variant goes to chromosome 1. chrom_ct must
// lie in 1..22, the extent of the length table.
std::vector<uint64_t> SimChromSizes(const SimConfigStruct& cfg) {
  double total = 0.0;
  for (uint32_t c = 0; c < cfg.chrom_ct; ++c) total += kChromMb[c];
  std::vector<uint64_t> sizes(cfg.chrom_ct);
  uint64_t given = 0;
  for (uint32_t c = 0; c < cfg.chrom_ct; ++c) {
    sizes[c] = static_cast<uint64_t>(
        std::floor(static_cast<double>(cfg.variant_ct) * kChromMb[c] / total));
    given += sizes[c];
  }
  // Each floor loses less than one variant, so the shortfall is below chrom_ct and one pass from
  // chromosome 1 covers it.
  for (uint32_t c = 0; given < cfg.variant_ct; c = (c + 1) % cfg.chrom_ct) {
    ++sizes[c];
    ++given;
  }
  return sizes;
}

static std::string NumberedName(const char* stem, uint32_t i) {
  char buf[48];
  snprintf(buf, sizeof(buf), "%s%02u", stem, i);
  return buf;
}

static void MakeBaselineArch(const SimConfigStruct& cfg, SimRngStruct* rng,
                             SimArchStruct* arch) {
  // Unsigned difference: baseline_ct must exceed continuous_ct, since the base annotation takes
  // the first binary column.
  const uint32_t binary_ct = cfg.baseline_ct - cfg.continuous_ct;
  arch->baseline.push_back({"base", 0, 1.0, 1.0, 0.0, -1});
  // Index 3 is the depleted one; with three or fewer binary annotations the value 0 matches no
  // index, because the loop below starts at 1.
  const uint32_t depleted = binary_ct > 3 ? 3 : 0;  // one depleted annotation
  for (uint32_t i = 1; i < binary_ct; ++i) {
    SimAnnotStruct a{};
    const uint32_t named = sizeof(kNamedBinary) / sizeof(kNamedBinary[0]);
    a.name = i - 1 < named ? kNamedBinary[i - 1] : NumberedName("Binary", i);
    // An even index widens the one just before it, so the source column always precedes the
    // widened one, which DrawBinary needs.
    a.extends = (i % 2 == 0) ? static_cast<int>(i) - 1 : -1;
    // Log-uniform between 0.01 and 0.30: a uniform draw of 0.5 gives 0.01 * sqrt(30), about 0.055.
    // Widened annotations draw a share and run length too, although DrawBinary takes their values
    // from the source column.
    a.share = 0.01 * std::exp(SimRngUniform(rng) * std::log(30.0));
    a.run_len = 1.0 + 29.0 * SimRngUniform(rng);
    const double u = SimRngUniform(rng);
    a.tau = u < 0.3 ? 1.0 + 8.0 * SimRngUniform(rng) : 0.0;
    // Overrides tau after the draws, so the random stream is unaffected. The base contributes 1.0
    // and the other baseline taus are not negative, so the baseline part of v stays at 0.5 or more
    // and its square root is defined.
    if (i == depleted) a.tau = -0.5;
    arch->baseline.push_back(a);
  }
  for (uint32_t i = 0; i < cfg.continuous_ct; ++i) {
    SimAnnotStruct a{};
    const uint32_t named = sizeof(kNamedContinuous) / sizeof(kNamedContinuous[0]);
    a.name = i < named ? kNamedContinuous[i] : NumberedName("Continuous", i + 1);
    a.continuous = 1;
    a.extends = -1;
    a.tau = 0.5 + 1.5 * SimRngUniform(rng);
    arch->baseline.push_back(a);
  }
}

void SimMakeArch(const SimConfigStruct& cfg, SimArchStruct* arch) {
  SimRngStruct rng;
  SimRngSeed(&rng, cfg.seed, kStreamArch, 0);
  arch->baseline.clear();
  arch->cell_types.clear();
  arch->enriched.clear();
  MakeBaselineArch(cfg, &rng, arch);
  const uint32_t named = sizeof(kNamedCellTypes) / sizeof(kNamedCellTypes[0]);
  for (uint32_t i = 0; i < cfg.cell_type_ct; ++i) {
    SimAnnotStruct a{};
    a.name = i < named ? kNamedCellTypes[i] : NumberedName("CellType", i + 1);
    a.extends = -1;
    arch->cell_types.push_back(a);
  }
  // Pick the enriched cell types without repetition.
  const uint32_t want = std::min(cfg.enriched_ct, cfg.cell_type_ct);
  // Rejection sampling in which a nonzero tau doubles as the mark for an index already taken.
  // Capping want at cell_type_ct keeps the loop from asking for more distinct indices than exist.
  while (arch->enriched.size() < want) {
    const uint32_t i = SimRngBelow(&rng, cfg.cell_type_ct);
    if (arch->cell_types[i].tau != 0.0) continue;
    arch->cell_types[i].tau = cfg.cell_type_tau;
    arch->enriched.push_back(i);
  }
  std::sort(arch->enriched.begin(), arch->enriched.end());
  // Applied after the draws. The base keeps its tau of 1, so v becomes exactly 1 for every
  // variant, while names and annotation layout stay as in the non-uniform case.
  if (cfg.uniform) {
    for (size_t i = 1; i < arch->baseline.size(); ++i) arch->baseline[i].tau = 0.0;
    for (auto& ct : arch->cell_types) ct.tau = 0.0;
    arch->enriched.clear();
  }
}

// Geometric-like count with the given mean (0 allowed).
static uint32_t DrawGap(SimRngStruct* rng, double mean) {
  // Returns without consuming a draw, so a run length of exactly 1 leaves the stream where it was.
  if (mean <= 0.0) return 0;
  const double u = SimRngUniform(rng);
  // Inverse transform of an exponential, rounded down: mean 10 and u = 0.5 give 6.93, hence 6.
  return static_cast<uint32_t>(std::floor(-mean * std::log1p(-u)));
}

static uint16_t DrawMac(const SimConfigStruct& cfg, SimRngStruct* rng) {
  // Common counts run from 51 to 503, half of the 1006 chromosomes, so the minor allele can never
  // be the more frequent one.
  if (SimRngUniform(rng) < cfg.common_share) {
    return static_cast<uint16_t>(
        kSimCommonMac + SimRngBelow(rng, kSimChromObs / 2 - kSimCommonMac + 1));
  }
  // Rare: log-uniform minor allele count in [1, 50].
  const double x = std::exp(SimRngUniform(rng) * std::log(51.0));
  // A draw of 0.5 gives sqrt(51), about 7.1, hence 7. The cap at 50 keeps rounding from producing
  // 51, which SimIsCommon would count as common.
  return static_cast<uint16_t>(std::min(50.0, std::max(1.0, std::floor(x))));
}

static void DrawAlleles(const SimConfigStruct& cfg, SimRngStruct* rng,
                        char* ref, char* alt) {
  // The eight ordered pairs whose alleles are not complements of each other; the four
  // complementary pairs are in the next table.
  static const char kPairs[8][2] = {{'A', 'C'}, {'A', 'G'}, {'C', 'A'},
                                    {'C', 'T'}, {'G', 'A'}, {'G', 'T'},
                                    {'T', 'C'}, {'T', 'G'}};
  static const char kAmbiguous[4][2] = {
      {'A', 'T'}, {'T', 'A'}, {'C', 'G'}, {'G', 'C'}};
  if (SimRngUniform(rng) < cfg.ambiguous_share) {
    const uint32_t i = SimRngBelow(rng, 4);
    *ref = kAmbiguous[i][0];
    *alt = kAmbiguous[i][1];
  } else {
    const uint32_t i = SimRngBelow(rng, 8);
    *ref = kPairs[i][0];
    *alt = kPairs[i][1];
  }
}

// Blocks of log-uniform size; rho from a log-uniform interior LD Score
// L = (1 + rho^2) / (1 - rho^2) in [1, ld_max].
static void DrawBlocks(const SimConfigStruct& cfg, SimRngStruct* rng,
                       SimChromStruct* c) {
  const double lo = std::log(static_cast<double>(cfg.block_min));
  // The added 1 makes block_max reachable once the size is truncated to an integer; the clamp
  // below absorbs rounding at the ends.
  const double hi = std::log(static_cast<double>(cfg.block_max) + 1.0);
  size_t at = 0;
  while (at < c->n) {
    size_t len = static_cast<size_t>(std::exp(lo + (hi - lo) * SimRngUniform(rng)));
    len = std::max<size_t>(1, std::min<size_t>(len, cfg.block_max));
    // A tail shorter than block_min is merged into the current block. With 310 variants left, len
    // 295 and block_min 20, the block takes all 310, so the last block may exceed block_max by up
    // to block_min - 1.
    if (c->n - at < len + cfg.block_min) len = c->n - at;
    const double ld = std::exp(SimRngUniform(rng) * std::log(cfg.ld_max));
    c->block_start.push_back(static_cast<uint32_t>(at));
    // Solves L = (1 + rho^2) / (1 - rho^2) for rho: L = 1 gives 0, L = 3 gives about 0.707 and L =
    // 400 about 0.9975. ld_max must be at least 1 to keep the root real.
    c->block_rho.push_back(std::sqrt((ld - 1.0) / (ld + 1.0)));
    at += len;
  }
  // End sentinel: block_start is one longer than block_rho, which is why loops over blocks test b
  // + 1 < size.
  c->block_start.push_back(static_cast<uint32_t>(c->n));
}

static void DrawLayout(const SimConfigStruct& cfg, SimChromStruct* c) {
  SimRngStruct rng;
  SimRngSeed(&rng, cfg.seed, kStreamLayout, c->chrom);
  const double mean_gap = kChromMb[c->chrom - 1] * 1e6 / static_cast<double>(c->n);
  int64_t bp = 10000 + SimRngBelow(&rng, 50000);
  // Chromosome ID ranges start ten million apart and a step is at most 40, so IDs stay unique
  // across chromosomes below roughly 249,000 variants each.
  uint64_t rs = 1000 + 10000000ULL * c->chrom + SimRngBelow(&rng, 1000);
  for (size_t k = 0; k < c->n; ++k) {
    // The fixed step of 1 makes positions strictly increasing; it is taken out of the mean gap to
    // compensate.
    bp += 1 + DrawGap(&rng, mean_gap - 1.0);
    rs += 1 + SimRngBelow(&rng, 40);
    c->bp[k] = bp;
    c->rs[k] = rs;
    c->mac[k] = DrawMac(cfg, &rng);
    DrawAlleles(cfg, &rng, &c->ref[k], &c->alt[k]);
    c->alt_minor[k] = SimRngUniform(&rng) < 0.7;
  }
  DrawBlocks(cfg, &rng, c);
  // Genetic map: recombination is low inside a strong-LD block and jumps
  // between blocks.
  double cm = 0.0;
  for (size_t b = 0; b + 1 < c->block_start.size(); ++b) {
    // Falls from 1.52 at rho = 0 to about 0.024 at rho = 0.9975.
    const double rate = 1.5 * (1.0 - c->block_rho[b]) + 0.02;  // cM per Mb
    for (size_t k = c->block_start[b]; k < c->block_start[b + 1]; ++k) {
      const int64_t step = k == 0 ? 0 : c->bp[k] - c->bp[k - 1];
      // The step into a block's first variant crosses the boundary and is charged 3 cM per Mb. The
      // very first variant has no predecessor, so the map starts at 0.
      cm += static_cast<double>(step) * 1e-6 * (k == c->block_start[b] ? 3.0 : rate);
      c->cm[k] = cm;
    }
  }
}

// One binary annotation as runs of consecutive variants, or as a widening
// of an earlier one by two variants on each side.
static void DrawBinary(const SimAnnotStruct& a, uint32_t col, uint32_t cols,
                       SimRngStruct* rng, SimChromStruct* c) {
  uint8_t* m = c->annot.data();
  // Reads a column that must already be complete, hence the ascending column order in
  // DrawAnnotations. A lone source variant at 10 switches on 8 to 12. This path uses no random
  // draws.
  if (a.extends >= 0) {
    const uint32_t from = static_cast<uint32_t>(a.extends);
    for (size_t k = 0; k < c->n; ++k) {
      const size_t lo = k < 2 ? 0 : k - 2;
      const size_t hi = std::min(c->n, k + 3);
      uint8_t on = 0;
      for (size_t i = lo; i < hi; ++i) on |= m[i * cols + from];
      m[k * cols + col] = on;
    }
    return;
  }
  // Chosen so that run_len / (run_len + gap) equals the share: runs of 10 at share 0.1 need gaps
  // of 90.
  const double mean_gap = a.run_len * (1.0 - a.share) / a.share;
  size_t k = DrawGap(rng, mean_gap);
  while (k < c->n) {
    const size_t len = 1 + DrawGap(rng, a.run_len - 1.0);
    for (size_t i = k; i < std::min(c->n, k + len); ++i) m[i * cols + col] = 1;
    // The extra 1 leaves at least one unmarked variant between runs, so neighbouring runs cannot
    // merge.
    k += len + 1 + DrawGap(rng, mean_gap);
  }
}

static void DrawAnnotations(const SimConfigStruct& cfg, const SimArchStruct& arch,
                            SimChromStruct* c) {
  SimRngStruct rng;
  SimRngSeed(&rng, cfg.seed, kStreamAnnot, c->chrom);
  const uint32_t cols = cfg.baseline_ct - cfg.continuous_ct;
  // Holds the binary columns only, so the row stride is baseline_ct - continuous_ct;
  // SimBaselineValue uses the same stride.
  c->annot.assign(c->n * cols, 0);
  for (size_t k = 0; k < c->n; ++k) c->annot[k * cols] = 1;
  for (uint32_t i = 1; i < cols; ++i) DrawBinary(arch.baseline[i], i, cols, &rng, c);
  // Continuous annotations: a block-level value plus per-variant noise, in [0, 1].
  const uint32_t cc = cfg.continuous_ct;
  c->annot_cont.assign(c->n * cc, 0.0);
  for (uint32_t i = 0; i < cc; ++i) {
    for (size_t b = 0; b + 1 < c->block_start.size(); ++b) {
      const double level = SimRngUniform(&rng);
      for (size_t k = c->block_start[b]; k < c->block_start[b + 1]; ++k) {
        const double u = SimRngUniform(&rng);
        // Squaring u pulls the noise towards 0; level 0.6 with u = 0.5 gives 0.3 + 0.125 = 0.425.
        // The shared level makes variants of one block resemble each other.
        c->annot_cont[k * cc + i] = 0.5 * level + 0.5 * u * u;
      }
    }
  }
}

static void DrawGenes(const SimConfigStruct& cfg, SimChromStruct* c) {
  SimRngStruct rng;
  SimRngSeed(&rng, cfg.seed, kStreamGenes, c->chrom);
  const size_t gene_ct = std::max<size_t>(1, c->n / 40);
  for (size_t g = 0; g < gene_ct; ++g) {
    const uint32_t lo = SimRngBelow(&rng, static_cast<uint32_t>(c->n));
    // Lengths are 5 to 60 variants before clipping at the chromosome end. Genes are neither sorted
    // nor disjoint, so users must cope with overlaps.
    const uint32_t len = 5 + SimRngBelow(&rng, 56);
    c->gene_lo.push_back(lo);
    c->gene_hi.push_back(static_cast<uint32_t>(std::min<size_t>(c->n, lo + len)));
  }
}

double SimBaselineValue(const SimConfigStruct& cfg, const SimChromStruct& c,
                        size_t k, uint32_t annot) {
  const uint32_t cols = cfg.baseline_ct - cfg.continuous_ct;
  // Indices run over the binary columns first, then the continuous ones: with 12 annotations of
  // which 1 is continuous, index 11 is continuous column 0.
  if (annot < cols) return c.annot[k * cols + annot];
  return c.annot_cont[k * cfg.continuous_ct + (annot - cols)];
}

void SimCellTypeGenes(const SimConfigStruct& cfg, const SimChromStruct& c, uint32_t ct,
                      std::vector<uint32_t>* genes) {
  SimRngStruct rng;
  // Reseeding on entry makes repeated calls return the same genes without storing them. Chromosome
  // numbers stay below 64, so each pair of cell type and chromosome gets its own key.
  SimRngSeed(&rng, cfg.seed, kStreamCellType, static_cast<uint64_t>(ct) * 64 + c.chrom);
  // A cell type's specifically expressed genes: each gene with probability
  // 0.1.
  genes->clear();
  for (size_t g = 0; g < c.gene_lo.size(); ++g) {
    if (SimRngUniform(&rng) < 0.1) genes->push_back(static_cast<uint32_t>(g));
  }
}

void SimCellTypeAnnot(const SimConfigStruct& cfg, const SimChromStruct& c,
                      uint32_t ct, std::vector<uint8_t>* out) {
  // A cell type is the regions of its genes, marked through a difference
  // array.
  std::vector<uint32_t> genes;
  SimCellTypeGenes(cfg, c, ct, &genes);
  // The extra slot takes the decrement of genes that end at c.n.
  std::vector<int32_t> diff(c.n + 1, 0);
  for (uint32_t g : genes) {
    ++diff[c.gene_lo[g]];
    --diff[c.gene_hi[g]];
  }
  out->assign(c.n, 0);
  int32_t depth = 0;
  for (size_t k = 0; k < c.n; ++k) {
    // Depth counts the genes covering k, so overlaps are harmless: [2, 6) and [4, 9) mark 2 to 8.
    depth += diff[k];
    (*out)[k] = depth > 0;
  }
}

static void ComputeV(const SimConfigStruct& cfg, const SimArchStruct& arch,
                     SimChromStruct* c) {
  c->v.assign(c->n, 0.0);
  for (uint32_t a = 0; a < cfg.baseline_ct; ++a) {
    const double tau = arch.baseline[a].tau;
    if (tau == 0.0) continue;
    for (size_t k = 0; k < c->n; ++k) c->v[k] += tau * SimBaselineValue(cfg, *c, k, a);
  }
  std::vector<uint8_t> ct;
  for (uint32_t i : arch.enriched) {
    SimCellTypeAnnot(cfg, *c, i, &ct);
    for (size_t k = 0; k < c->n; ++k) c->v[k] += arch.cell_types[i].tau * ct[k];
  }
}

void SimBuildChrom(const SimConfigStruct& cfg, const SimArchStruct& arch,
                   uint32_t chrom, uint64_t variant_ct, SimChromStruct* c) {
  *c = SimChromStruct();
  c->chrom = chrom;
  c->n = variant_ct;
  c->rs.resize(c->n);
  c->bp.resize(c->n);
  c->cm.resize(c->n);
  c->mac.resize(c->n);
  c->ref.resize(c->n);
  c->alt.resize(c->n);
  c->alt_minor.resize(c->n);
  // The order matters: annotations need the blocks from the layout, and v needs both the
  // annotations and the genes. The reset above also matters, because blocks and genes are
  // appended.
  DrawLayout(cfg, c);
  DrawAnnotations(cfg, arch, c);
  DrawGenes(cfg, c);
  ComputeV(cfg, arch, c);
}

// For r = 0.5 and a = (1, 2, 4) the forward pass stores 1, 2.5, 5.25 and the backward pass lifts
// this to 3, 4.5, 5.25. An empty block writes nothing.
void SimGeomSum(double r, const double* a, size_t n, double* out) {
  // Forward pass: f_j = a_j + r f_{j-1} (stored in out); backward pass adds
  // b_j - a_j with b_j = a_j + r b_{j+1}.
  double f = 0.0;
  for (size_t j = 0; j < n; ++j) {
    f = a[j] + r * f;
    out[j] = f;
  }
  double b = 0.0;
  for (size_t j = n; j-- > 0;) {
    // Uses b from position j + 1, before b takes in a[j], so a[j] is counted once. Rereading a
    // here is why out must be a separate array.
    out[j] += r * b;
    b = a[j] + r * b;
  }
}

int SimCholesky(const std::vector<double>& m, uint32_t t, std::vector<double>* l) {
  l->assign(static_cast<size_t>(t) * t, 0.0);
  for (uint32_t i = 0; i < t; ++i) {
    for (uint32_t j = 0; j <= i; ++j) {
      double s = m[i * t + j];
      for (uint32_t k = 0; k < j; ++k) s -= (*l)[i * t + k] * (*l)[j * t + k];
      // A negative s within 1e-12 of the diagonal passes as rounding and becomes a zero pivot. For
      // the rows (4, 6) and (6, 9) the factor is (2, 0) and (3, 0).
      if (i == j) {
        // A zero pivot (a trait with h2 = 0) leaves its column zero; a
        // negative one means the matrix is not a covariance.
        if (s < -1e-12 * std::fabs(m[i * t + i]) || std::isnan(s)) return 1;
        (*l)[i * t + i] = s > 0.0 ? std::sqrt(s) : 0.0;
      } else {
        // In a semidefinite matrix s is zero, up to rounding, below a zero pivot, so writing 0
        // there loses nothing and avoids the division.
        const double d = (*l)[j * t + j];
        (*l)[i * t + j] = d > 0.0 ? s / d : 0.0;
      }
    }
  }
  return 0;
}

int SimMakeTraits(const SimConfigStruct& cfg, double v_common, SimTraitsStruct* tr) {
  const uint32_t t = cfg.trait_ct;
  tr->trait_ct = t;
  tr->scale.resize(t);
  // Makes the per-variant heritabilities of the variants behind v_common add up to h2: 0.5 over a
  // sum of 20000 gives 2.5e-5. v_common must be positive.
  for (uint32_t i = 0; i < t; ++i) tr->scale[i] = cfg.h2[i] / v_common;
  tr->effect_cov.assign(static_cast<size_t>(t) * t, 0.0);
  tr->sigma.assign(static_cast<size_t>(t) * t, 0.0);
  for (uint32_t i = 0; i < t; ++i) {
    for (uint32_t j = 0; j < t; ++j) {
      // Correlation decays with index distance: at rg 0.5, traits 0 and 2 get 0.25.
      const double d = static_cast<double>(i > j ? i - j : j - i);
      const double rg = i == j ? 1.0 : std::pow(cfg.rg, d);
      const double ov = i == j ? 1.0 : std::pow(cfg.overlap, d);
      tr->effect_cov[i * t + j] = rg * std::sqrt(tr->scale[i] * tr->scale[j]);
      // Confounding inflates the noise variance with sample size: N = 100000 and a = 1e-6 give
      // 1.1.
      const double si = 1.0 + cfg.n[i] * cfg.confound[i];
      const double sj = 1.0 + cfg.n[j] * cfg.confound[j];
      tr->sigma[i * t + j] = ov * std::sqrt(si * sj);
    }
  }
  if (SimCholesky(tr->effect_cov, t, &tr->effect_chol)) return 1;
  return SimCholesky(tr->sigma, t, &tr->sigma_chol);
}

void SimSampleSizes(const SimConfigStruct& cfg, const SimChromStruct& c,
                    SimStatsStruct* st) {
  const uint32_t t_ct = cfg.trait_ct;
  st->n.assign(c.n * t_ct, 0.0);
  for (uint32_t t = 0; t < t_ct; ++t) {
    SimRngStruct rng;
    // A separate stream per trait and chromosome, so adding a trait leaves the sizes of the others
    // unchanged.
    SimRngSeed(&rng, cfg.seed, kStreamSampleN, static_cast<uint64_t>(t) * 64 + c.chrom);
    // Most variants carry the whole sample; a fifth were missing in some
    // cohorts and have up to 15% fewer.
    for (size_t k = 0; k < c.n; ++k) {
      const double u = SimRngUniform(&rng);
      const double f = u < 0.8 ? 1.0 : 0.85 + 0.15 * SimRngUniform(&rng);
      st->n[k * t_ct + t] = std::round(cfg.n[t] * f);
    }
  }
}

// Multiplies the lower-triangular t x t factor l with the vector x (in place
// into y).
static void LowerTimes(const double* l, uint32_t t, const double* x, double* y) {
  // Entries of x are reread for later rows, so x and y must not overlap.
  for (uint32_t i = 0; i < t; ++i) {
    double s = 0.0;
    for (uint32_t j = 0; j <= i; ++j) s += l[i * t + j] * x[j];
    y[i] = s;
  }
}

static void SimulateBlock(const SimTraitsStruct& tr, const SimChromStruct& c,
                          size_t lo, size_t hi, double rho, SimRngStruct* rng,
                          SimStatsStruct* st) {
  const uint32_t t_ct = tr.trait_ct;
  const size_t n = hi - lo;
  std::vector<double> beta(n * t_ct), col(n), rbeta(n * t_ct), g(t_ct), e(t_ct);
  for (size_t k = 0; k < n; ++k) {
    for (uint32_t t = 0; t < t_ct; ++t) g[t] = SimRngNormal(rng);
    // Independent normals times the factor have the traits' effect covariance; scaling by sqrt(v)
    // then sets the variant's variance, which needs v to be non-negative.
    LowerTimes(tr.effect_chol.data(), t_ct, g.data(), &beta[k * t_ct]);
    const double sd = std::sqrt(c.v[lo + k]);
    for (uint32_t t = 0; t < t_ct; ++t) beta[k * t_ct + t] *= sd;
  }
  for (uint32_t t = 0; t < t_ct; ++t) {
    std::vector<double> b(n);
    // Values are stored by variant, so one trait is gathered into a contiguous array for
    // SimGeomSum.
    for (size_t k = 0; k < n; ++k) b[k] = beta[k * t_ct + t];
    SimGeomSum(rho, b.data(), n, col.data());
    for (size_t k = 0; k < n; ++k) rbeta[k * t_ct + t] = col[k];
  }
  // Noise: e_j = rho e_{j-1} + sqrt(1 - rho^2) u_j with u_j ~ N(0, Sigma)
  // has corr(e_i, e_j) = rho^|i-j| exactly, the block's LD.
  const double keep = std::sqrt(1.0 - rho * rho);
  std::vector<double> prev(t_ct, 0.0);
  for (size_t k = 0; k < n; ++k) {
    for (uint32_t t = 0; t < t_ct; ++t) g[t] = SimRngNormal(rng);
    LowerTimes(tr.sigma_chol.data(), t_ct, g.data(), e.data());
    for (uint32_t t = 0; t < t_ct; ++t) {
      // The first variant takes e unscaled to start at full variance; after that rho^2 + (1 -
      // rho^2) = 1 keeps it constant. prev starts afresh per block, so blocks are independent.
      prev[t] = k == 0 ? e[t] : rho * prev[t] + keep * e[t];
      const size_t at = (lo + k) * t_ct + t;
      // Uses the variant's own sample size, so a variant with fewer samples gets a weaker signal
      // but the same noise.
      st->z[at] = std::sqrt(st->n[at]) * rbeta[k * t_ct + t] + prev[t];
    }
  }
}

void SimSimulateZ(const SimConfigStruct& cfg, const SimTraitsStruct& tr,
                  const SimChromStruct& c, SimStatsStruct* st) {
  SimRngStruct rng;
  SimRngSeed(&rng, cfg.seed, kStreamEffects, c.chrom);
  st->z.assign(c.n * cfg.trait_ct, 0.0);
  // One generator runs through the blocks in order, so a block's draws depend on the sizes of
  // those before it.
  for (size_t b = 0; b + 1 < c.block_start.size(); ++b) {
    SimulateBlock(tr, c, c.block_start[b], c.block_start[b + 1], c.block_rho[b],
                  &rng, st);
  }
}

}  // namespace varnel2

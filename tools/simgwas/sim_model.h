// sim_model: the generative model of the data-set simulator.
//
// A genome of variants on chromosomes 1..chrom_ct, cut into consecutive
// independent LD blocks. Inside a block of variants i, j the correlation is
// r_ij = rho^|i-j| (an AR(1) chain), so every sum of the form
// sum_k rho^(p|j-k|) x_k is one forward and one backward recursion, O(block).
// Annotations give each variant an expected per-variant heritability
// v(k) = sum_c tau_c a_c(k) (unit scale); trait t's effects are
// beta_tk = sqrt(v(k)) (L g_k)_t with L L' the traits' effect covariance, and
// its Z statistics z_t = sqrt(N) R beta_t + e_t with e ~ N(0, Sigma (x) R).
//
// All records are plain data owned by the caller. Functions are pure given
// their inputs and seed (each purpose draws from its own stream, see
// sim_rng.h) and are not thread-safe on shared records. Nothing here can
// fail except SimCholesky (non-positive-definite input).
#ifndef VARNEL2_TOOLS_SIMGWAS_SIM_MODEL_H_
#define VARNEL2_TOOLS_SIMGWAS_SIM_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel2 {

// Reference panel size behind the frequencies: 503 individuals, 1006
// chromosomes; a variant is common (the 5_50 band) when MAF > 0.05.
constexpr uint32_t kSimChromObs = 1006;
constexpr uint32_t kSimCommonMac = 51;

struct SimConfigStruct {
  uint64_t seed = 1;
  uint64_t variant_ct = 30000;
  uint32_t chrom_ct = 3;          // chromosomes 1..chrom_ct
  uint32_t block_min = 20;        // LD block size range, in variants
  uint32_t block_max = 300;
  double ld_max = 400.0;          // largest interior LD Score of a block
  double ambiguous_share = 0.05;  // A/T and C/G variants
  double common_share = 0.62;     // variants with MAF > 0.05
  uint32_t baseline_ct = 12;      // baseline annotations, base included
  uint32_t continuous_ct = 1;     // of which continuous
  uint32_t cell_type_ct = 10;
  uint32_t enriched_ct = 2;       // cell types with true enrichment
  double cell_type_tau = 4.0;     // their per-variant h2, in base units
  int uniform = 0;                // every variant the same expected h2
  uint32_t trait_ct = 3;
  std::vector<double> h2;         // per trait, common-variant scale
  std::vector<double> n;          // per trait, nominal sample size
  std::vector<double> confound;   // per trait, a in intercept 1 + N a
  double rg = 0.5;                // genetic correlation of traits s, t: rg^|s-t|
  double overlap = 0.3;           // noise correlation: overlap^|s-t|
  double case_share = 0.4;        // case fraction of case-control traits
};

// One annotation of the baseline set or one cell type.
struct SimAnnotStruct {
  std::string name;
  int continuous;     // values in [0, 1] rather than 0/1
  double tau;         // per-variant h2 contribution, unit scale
  double share;       // target share of variants (binary, generated ones)
  double run_len;     // mean run length in variants (binary)
  int extends;        // index of the annotation this one widens, or -1
};

struct SimArchStruct {
  std::vector<SimAnnotStruct> baseline;   // [0] is the all-ones base
  std::vector<SimAnnotStruct> cell_types;
  std::vector<uint32_t> enriched;         // indices into cell_types
};

// Trait kinds decide the column style of the raw and multi-trait files.
enum SimTraitKind { kTraitQuant = 0, kTraitCaseControl = 1, kTraitZOnly = 2 };
inline SimTraitKind SimTraitKindOf(uint32_t t) {
  return static_cast<SimTraitKind>(t % 3);
}

struct SimChromStruct {
  uint32_t chrom = 0;
  size_t n = 0;
  std::vector<uint64_t> rs;        // ID number: "rs" + rs
  std::vector<int64_t> bp;
  std::vector<double> cm;
  std::vector<uint16_t> mac;       // minor allele count out of kSimChromObs
  std::vector<char> ref, alt;      // alt is A1 in the reference files
  std::vector<uint8_t> alt_minor;  // alt is the minor allele
  std::vector<uint32_t> block_start;  // block b is [start[b], start[b+1])
  std::vector<double> block_rho;
  std::vector<uint8_t> annot;      // variant-major, baseline_ct columns
  std::vector<double> annot_cont;  // variant-major, continuous_ct columns
  std::vector<uint32_t> gene_lo, gene_hi;  // gene regions [lo, hi)
  std::vector<double> v;           // expected per-variant h2, unit scale
};

inline bool SimIsCommon(const SimChromStruct& c, size_t k) {
  return c.mac[k] >= kSimCommonMac;
}
inline double SimMaf(const SimChromStruct& c, size_t k) {
  return static_cast<double>(c.mac[k]) / kSimChromObs;
}
inline double SimAltFreq(const SimChromStruct& c, size_t k) {
  return c.alt_minor[k] ? SimMaf(c, k) : 1.0 - SimMaf(c, k);
}
inline bool SimIsAmbiguous(char a, char b) {
  return (a == 'A' && b == 'T') || (a == 'T' && b == 'A') ||
         (a == 'C' && b == 'G') || (a == 'G' && b == 'C');
}

// Variants per chromosome, proportional to the chromosomes' lengths.
std::vector<uint64_t> SimChromSizes(const SimConfigStruct& cfg);

// Annotation names, shares and effect sizes.
void SimMakeArch(const SimConfigStruct& cfg, SimArchStruct* arch);

// Layout, blocks, baseline annotations, genes and v() of one chromosome.
void SimBuildChrom(const SimConfigStruct& cfg, const SimArchStruct& arch,
                   uint32_t chrom, uint64_t variant_ct, SimChromStruct* c);

// The genes of cell type ct on chromosome c: indices into c.gene_lo, in
// increasing order.
void SimCellTypeGenes(const SimConfigStruct& cfg, const SimChromStruct& c, uint32_t ct,
                      std::vector<uint32_t>* genes);

// 0/1 annotation of cell type ct on chromosome c (out: c.n bytes): the
// variants of its genes.
void SimCellTypeAnnot(const SimConfigStruct& cfg, const SimChromStruct& c,
                      uint32_t ct, std::vector<uint8_t>* out);

// Annotation c of a baseline variant k as a double.
double SimBaselineValue(const SimConfigStruct& cfg, const SimChromStruct& c,
                        size_t k, uint32_t annot);

// out_j = sum_k r^|j-k| a_k over one block of n values. With r = rho this is
// (R a)_j; with r = rho^2 it is the LD Score of annotation a. Two linear
// recursions instead of the n^2 sum; out may not alias a.
void SimGeomSum(double r, const double* a, size_t n, double* out);

// Lower Cholesky factor of the t x t row-major matrix m (positive
// semidefinite: a zero pivot gives a zero column); 1 when m is not.
int SimCholesky(const std::vector<double>& m, uint32_t t,
                std::vector<double>* l);

// Per-trait scales and the two trait covariance matrices.
struct SimTraitsStruct {
  uint32_t trait_ct = 0;
  std::vector<double> scale;       // s_t: per-variant h2 = s_t v(k)
  std::vector<double> effect_cov;  // C_st = rg_st sqrt(s_s s_t), t x t
  std::vector<double> sigma;       // noise covariance (intercepts), t x t
  std::vector<double> effect_chol, sigma_chol;
};

// Fills the scales from the common-variant sum of v(); 1 when a covariance
// matrix is not positive semidefinite.
int SimMakeTraits(const SimConfigStruct& cfg, double v_common,
                  SimTraitsStruct* tr);

// Simulated statistics of one chromosome, variant-major, trait_ct columns,
// with z on the alt allele.
struct SimStatsStruct {
  std::vector<double> z;
  std::vector<double> n;
};

void SimSampleSizes(const SimConfigStruct& cfg, const SimChromStruct& c,
                    SimStatsStruct* st);
void SimSimulateZ(const SimConfigStruct& cfg, const SimTraitsStruct& tr,
                  const SimChromStruct& c, SimStatsStruct* st);

}  // namespace varnel2

#endif  // VARNEL2_TOOLS_SIMGWAS_SIM_MODEL_H_

// A simulated reference genotype panel; see sim_panel.h.
#include "tools/simgwas/sim_panel.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/simgwas/sim_rng.h"
#include "tools/simgwas/sim_sink.h"

namespace varnel2 {

namespace {

// The key 20 lies outside the SimStream values 1 to 9, so a panel made with the same seed as a
// data set does not repeat that data set's draws.
constexpr uint64_t kStreamPanel = 20;
constexpr double kStretchBp = 50000;

// Parallel arrays indexed by variant. Layout fills bp and cm, then Genotypes adds one geno row per
// variant; the writers rely on all three having equal length.
struct ChromStruct {
  std::vector<int64_t> bp;
  std::vector<double> cm;
  std::vector<std::vector<int>> geno;  // per variant, per sample; -1 missing
};

// Positions and the uneven map.
void Layout(const SimPanelParamsStruct& p, SimRngStruct* rng, ChromStruct* c) {
  // variants / density is the map length in cM, taken at 1 Mb per cM: 4000 variants at 1000 per cM
  // give 4 cM, so about 4,000,000 bp.
  const double span_bp = p.variants / p.density * 1e6;
  int64_t bp = 0;
  for (uint32_t v = 0; v != p.variants; ++v) {
    // Inverse-transform draw of an exponential gap. The uniform is below 1, so the logarithm stays
    // finite, and the added 1 keeps positions strictly increasing even when the gap truncates to
    // 0.
    bp += 1 + static_cast<int64_t>(-std::log(1 - SimRngUniform(rng)) * span_bp / p.variants);
    c->bp.push_back(bp);
  }
  // bp is now the last position. The 2 extra stretches keep b / kStretchBp a valid index for it:
  // 4,010,000 gives 80 + 2 = 82 rates, and the last variant uses index 80.
  std::vector<double> rate(static_cast<size_t>(bp / kStretchBp) + 2);
  double total = 0;
  for (double& r : rate) {
    r = -std::log(1 - SimRngUniform(rng));
    total += r;
  }
  // Normalises the random rates so that all stretches together span variants / density cM.
  const double scale = (p.variants / p.density) / (total * kStretchBp);
  std::vector<double> start_cm(rate.size() + 1, 0);
  for (size_t i = 0; i != rate.size(); ++i) start_cm[i + 1] = start_cm[i] + rate[i] * scale * kStretchBp;
  for (int64_t b : c->bp) {
    const size_t s = static_cast<size_t>(b / kStretchBp);
    // Interpolates linearly inside the stretch: b = 120,000 falls in stretch 2, 20,000 bp past its
    // start.
    const double cm = start_cm[s] + (b - s * kStretchBp) * rate[s] * scale;
    // Rounded to the six decimals that the files print, so Genotypes works with the same distances
    // a reader of the files sees.
    c->cm.push_back(std::round(cm * 1e6) / 1e6);
  }
}

// Founder mosaics, mutations, monomorphic variants and missing calls.
void Genotypes(const SimPanelParamsStruct& p, SimRngStruct* rng, ChromStruct* c) {
  // Entry 2 * s + h is the founder that haplotype h of sample s currently copies.
  std::vector<uint32_t> src(2 * p.samples);
  for (uint32_t& s : src) s = SimRngBelow(rng, p.founders);
  std::vector<int> founder(p.founders);
  for (uint32_t v = 0; v != p.variants; ++v) {
    const double step = v ? c->cm[v] - c->cm[v - 1] : 0;
    // Chance of at least one switch within step cM: 0.001 cM at 4 switches per cM gives about
    // 0.004. The first variant has step 0, so the initial founders stand.
    const double switch_p = 1 - std::exp(-step * p.switches_per_cm);
    for (uint32_t& s : src) {
      if (SimRngUniform(rng) < switch_p) s = SimRngBelow(rng, p.founders);
    }
    const bool mono = SimRngUniform(rng) < p.monomorphic;
    const double f = SimRngUniform(rng) < 0.15 ? 0.01 + 0.05 * SimRngUniform(rng)
                                               : 0.05 + 0.45 * SimRngUniform(rng);
    // A monomorphic variant leaves all founders at 0 and, through the short circuit, takes no
    // draws here.
    for (int& a : founder) a = !mono && SimRngUniform(rng) < f;
    std::vector<int> g(p.samples);
    for (uint32_t s = 0; s != p.samples; ++s) {
      int x = 0;
      for (uint32_t h = 0; h != 2; ++h) {
        int a = founder[src[2 * s + h]];
        // Flips one haplotype's copy at this variant; the founder's allele is untouched, so other
        // carriers keep it.
        if (!mono && SimRngUniform(rng) < 0.003) a = 1 - a;
        x += a;
      }
      g[s] = SimRngUniform(rng) < p.missing ? -1 : x;
    }
    c->geno.push_back(g);
  }
}

int WriteBinary(const SimPanelParamsStruct& p, const std::string& prefix, uint32_t chr,
                const ChromStruct& c, std::string* error) {
  FILE* bed = fopen((prefix + ".bed").c_str(), "wb");
  if (!bed) {
    *error = "cannot write " + prefix + ".bed";
    return 1;
  }
  const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
  fwrite(magic, 1, 3, bed);
  // Indexed by genotype + 1, so missing comes first. Genotypes 0, 1, 2, missing become 0, 2, 3, 1
  // and pack from the low bits up into the byte 0x78.
  const int code[4] = {1, 0, 2, 3};
  for (const std::vector<int>& g : c.geno) {
    std::vector<unsigned char> row((p.samples + 3) / 4, 0);
    for (uint32_t s = 0; s != p.samples; ++s) {
      row[s / 4] |= static_cast<unsigned char>(code[g[s] + 1] << (2 * (s % 4)));
    }
    fwrite(row.data(), 1, row.size(), bed);
  }
  if (fclose(bed) != 0) {
    *error = "cannot write " + prefix + ".bed";
    return 1;
  }
  std::string bim, fam;
  char line[160];
  for (size_t v = 0; v != c.bp.size(); ++v) {
    // WriteVcf and WriteAnnot build the same rs<chr>_<index> ID, which is what lets the files be
    // joined.
    snprintf(line, sizeof(line), "%u\trs%u_%zu\t%.6f\t%lld\tA\tG\n", chr, chr, v, c.cm[v],
             static_cast<long long>(c.bp[v]));
    bim += line;
  }
  for (uint32_t s = 0; s != p.samples; ++s) {
    snprintf(line, sizeof(line), "fam%u\tind%u\t0\t0\t%u\t-9\n", s, s, 1 + s % 2);
    fam += line;
  }
  return SimWriteSmallFile(prefix + ".bim", bim, error) ||
         SimWriteSmallFile(prefix + ".fam", fam, error);
}

int WriteVcf(const SimPanelParamsStruct& p, const std::string& prefix, uint32_t chr,
             const ChromStruct& c, std::string* error) {
  SimOutStruct out;
  if (SimOutOpen(&out, prefix + ".vcf.gz", kSinkBgzf, 6)) {
    *error = out.error;
    return 1;
  }
  SimPut(&out, "##fileformat=VCFv4.2\n##source=simpanel\n"
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT");
  for (uint32_t s = 0; s != p.samples; ++s) SimPut(&out, "\tind" + std::to_string(s));
  SimPutc(&out, '\n');
  const char* gt[4] = {"\t./.", "\t0/0", "\t0/1", "\t1/1"};
  for (size_t v = 0; v != c.bp.size(); ++v) {
    SimPutU64(&out, chr);
    SimPutc(&out, '\t');
    SimPutI64(&out, c.bp[v]);
    SimPut(&out, "\trs" + std::to_string(chr) + "_" + std::to_string(v) +
                     "\tA\tG\t.\tPASS\t.\tGT");
    for (uint32_t s = 0; s != p.samples; ++s) SimPut(&out, gt[c.geno[v][s] + 1]);
    SimPutc(&out, '\n');
    SimOutMaybeFlush(&out);
  }
  if (SimOutClose(&out)) {
    *error = out.error;
    return 1;
  }
  return 0;
}

// base (all 1), coding (0/1, about 10%, in runs) and a continuous score.
int WriteAnnot(const std::string& prefix, uint32_t chr, const ChromStruct& c,
               SimRngStruct* rng, std::string* error) {
  SimOutStruct out;
  if (SimOutOpen(&out, prefix + ".annot.gz", kSinkGzip, 6)) {
    *error = out.error;
    return 1;
  }
  SimPut(&out, "CHR\tBP\tSNP\tCM\tbase\tcoding\tconserved\n");
  int coding = 0;
  for (size_t v = 0; v != c.bp.size(); ++v) {
    // A two-state chain: coding starts with chance 0.011 and ends with 0.1, so runs average 10
    // variants and cover 0.011 / 0.111, about 10%.
    if (SimRngUniform(rng) < (coding ? 0.1 : 0.011)) coding = 1 - coding;
    SimPutU64(&out, chr);
    SimPutc(&out, '\t');
    SimPutI64(&out, c.bp[v]);
    SimPut(&out, "\trs" + std::to_string(chr) + "_" + std::to_string(v) + "\t");
    SimPutFixed(&out, c.cm[v], 6);
    SimPut(&out, coding ? "\t1\t1\t" : "\t1\t0\t");
    SimPutFixed(&out, std::fabs(SimRngNormal(rng)), 3);
    SimPutc(&out, '\n');
    SimOutMaybeFlush(&out);
  }
  if (SimOutClose(&out)) {
    *error = out.error;
    return 1;
  }
  return 0;
}

}  // namespace

int SimWritePanel(const SimPanelParamsStruct& p, const std::string& dir, std::string* error) {
  for (uint32_t chr = 1; chr <= p.chromosomes; ++chr) {
    SimRngStruct rng;
    // The chromosome number is the substream, so raising the chromosome count leaves the earlier
    // chromosomes unchanged.
    SimRngSeed(&rng, p.seed, kStreamPanel, chr);
    ChromStruct c;
    Layout(p, &rng, &c);
    // Needs the cM values from Layout. WriteAnnot later continues the same generator, so a changed
    // number of draws here also changes the annotations.
    Genotypes(p, &rng, &c);
    const std::string prefix = dir + "/panel." + std::to_string(chr);
    if (WriteBinary(p, prefix, chr, c, error) || WriteVcf(p, prefix, chr, c, error) ||
        WriteAnnot(prefix, chr, c, &rng, error)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace varnel2

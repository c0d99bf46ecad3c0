// Small genotype panels for the tests of LD Scores from genotypes: a
// simulator with LD (haplotypes copied in segments from a few founders),
// writers of the binary fileset and of VCF, and the slow, obviously correct
// LD Score computation (double precision, every pair, straight from the
// definition) that the fast code is compared with.
#ifndef VARNEL_TESTS_GENOTYPE_PANEL_FIXTURE_H_
#define VARNEL_TESTS_GENOTYPE_PANEL_FIXTURE_H_

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace varnel2 {
namespace test {

// The panel is a set of parallel arrays: chrs, ids, cms, bps and geno share the variant index,
// fids and iids the sample index. MakePanel fills them from a seed, WriteBfile and WriteVcf put
// the same calls on disk in two formats, and SlowLdScores works from the arrays alone, so its
// result does not depend on any file reader. Both writers use a call plus one as a table index, so
// geno must stay within -1..2.
struct PanelFixture {
  uint32_t n = 0;
  std::vector<std::string> chrs, ids;
  std::vector<double> cms;
  std::vector<int64_t> bps;
  std::vector<std::vector<int>> geno;  // per variant, per sample: 0..2 or -1
  std::vector<std::string> fids, iids;
};

// variant_cts[c] variants on chromosome c + 1, n samples, about
// density variants per cM; a share of missing calls and some monomorphic
// variants.
inline PanelFixture MakePanel(uint32_t seed, uint32_t n, const std::vector<uint32_t>& variant_cts,
                              double density, double missing, double mono_share) {
  PanelFixture p;
  p.n = n;
  // One generator supplies every random value, so the order of draws is part of the panel: adding
  // or moving a draw changes everything after it for the same seed.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  for (uint32_t s = 0; s != n; ++s) {
    p.fids.push_back("F" + std::to_string(s));
    p.iids.push_back("I" + std::to_string(s));
  }
  for (size_t c = 0; c != variant_cts.size(); ++c) {
    const uint32_t founders = 6;
    std::vector<std::vector<int>> hap(2 * n);
    // Sample s owns haplotypes 2s and 2s + 1; each entry is the founder that haplotype copies at
    // the current variant.
    std::vector<uint32_t> src(2 * n);
    for (auto& s : src) s = static_cast<uint32_t>(rng() % founders);
    double cm = 0;
    for (uint32_t v = 0; v != variant_cts[c]; ++v) {
      // An exponential gap with mean 1 / density: a draw of 0.5 at density 10 gives 0.693 / 10,
      // about 0.069 cM.
      const double step = -std::log(u(rng)) / density;
      cm += step;
      // Recombination: a haplotype switches founder with probability
      // growing with the cM step.
      for (auto& s : src) {
        // The new founder may be the one already held, one time in six. A step of 0.069 cM redraws
        // with probability of about 0.034.
        if (u(rng) < 1 - std::exp(-step * 0.5)) s = static_cast<uint32_t>(rng() % founders);
      }
      // Chance that a founder carries the counted allele, from 0.05 to 0.95. With six founders all
      // may still draw the same allele.
      const double f = 0.05 + 0.9 * u(rng);
      std::vector<int> allele(founders);
      for (auto& a : allele) a = u(rng) < f;
      const bool mono = u(rng) < mono_share;
      std::vector<int> g(n);
      for (uint32_t s = 0; s != n; ++s) {
        int x = mono ? 0 : allele[src[2 * s]] + allele[src[2 * s + 1]];
        // Monomorphic variants get no noise, which would make them vary. Missing calls come
        // afterwards and so can hit them as well.
        if (!mono && u(rng) < 0.02) x = static_cast<int>(rng() % 3);  // mutation noise
        if (u(rng) < missing) x = -1;
        g[s] = x;
      }
      p.chrs.push_back(std::to_string(c + 1));
      p.ids.push_back("rs" + std::to_string(c + 1) + "_" + std::to_string(v));
      // Rounded to the six decimals that WriteBfile prints, so distances taken from memory and
      // from the file agree at the window's edge.
      p.cms.push_back(std::round(cm * 1e6) / 1e6);
      // One cM is 10 kb here: 0.25 cM gives 1000 + 2500 = 3500. Truncation can give close variants
      // the same position.
      p.bps.push_back(1000 + static_cast<int64_t>(cm * 1e6 / 1000.0 * 10));
      p.geno.push_back(g);
    }
  }
  return p;
}

inline void WriteBfile(const PanelFixture& p, const std::string& prefix) {
  FILE* f = fopen((prefix + ".bim").c_str(), "w");
  for (size_t v = 0; v != p.ids.size(); ++v) {
    fprintf(f, "%s\t%s\t%.6f\t%lld\tA\tG\n", p.chrs[v].c_str(), p.ids[v].c_str(), p.cms[v],
            static_cast<long long>(p.bps[v]));
  }
  fclose(f);
  f = fopen((prefix + ".fam").c_str(), "w");
  for (uint32_t s = 0; s != p.n; ++s) {
    fprintf(f, "%s %s 0 0 1 -9\n", p.fids[s].c_str(), p.iids[s].c_str());
  }
  fclose(f);
  f = fopen((prefix + ".bed").c_str(), "wb");
  const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
  fwrite(magic, 1, 3, f);
  const int code[4] = {1, 0, 2, 3};  // missing, 0, 1, 2 copies of allele 2
  for (const auto& g : p.geno) {
    // Four samples to a byte, and each variant starts a new one: 5 samples take 2 bytes, with the
    // unused high bits left 0.
    std::vector<unsigned char> row((p.n + 3) / 4, 0);
    for (uint32_t s = 0; s != p.n; ++s) {
      // The first sample takes the lowest two bits: calls 0, 1, 2, -1 have codes 0, 2, 3, 1 and
      // pack to 0x78.
      row[s / 4] |= static_cast<unsigned char>(code[g[s] + 1] << (2 * (s % 4)));
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  fclose(f);
}

// G is ALT here and the second allele in the .bim, so both filesets count copies of the same
// allele. The cM positions have no place in this format and are not written.
inline void WriteVcf(const PanelFixture& p, const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  fprintf(f, "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT");
  for (uint32_t s = 0; s != p.n; ++s) fprintf(f, "\t%s", p.iids[s].c_str());
  fprintf(f, "\n");
  const char* gt[4] = {"./.", "0/0", "0|1", "1/1"};
  for (size_t v = 0; v != p.ids.size(); ++v) {
    // The extra record has the position of the SNP after it and is heterozygous in every sample,
    // so reading it by mistake would change the scores.
    if (v % 7 == 3) {  // an indel between the SNPs, skipped by the reader
      fprintf(f, "%s\t%lld\tindel%zu\tAT\tA\t.\tPASS\t.\tGT", p.chrs[v].c_str(),
              static_cast<long long>(p.bps[v]), v);
      for (uint32_t s = 0; s != p.n; ++s) fprintf(f, "\t0/1");
      fprintf(f, "\n");
    }
    fprintf(f, "%s\t%lld\t%s\tA\tG\t.\tPASS\t.\tGT:DP", p.chrs[v].c_str(),
            static_cast<long long>(p.bps[v]), p.ids[v].c_str());
    for (uint32_t s = 0; s != p.n; ++s) fprintf(f, "\t%s:7", gt[p.geno[v][s] + 1]);
    fprintf(f, "\n");
  }
  fclose(f);
}

// The definition, in double precision, pair by pair.
struct SlowOptions {
  int window_kind = 0;  // 0 cM, 1 kb, 2 variants
  // In the unit of window_kind; a pair exactly this far apart still counts.
  double window = 1.0;
  double maf = 0;
  // A null extract, keep or annot means all variants, all samples, or a single column of ones.
  const std::set<std::string>* extract = nullptr;
  const std::set<uint32_t>* keep = nullptr;  // sample indices
  const std::vector<std::vector<double>>* annot = nullptr;  // per panel variant
};

struct SlowResult {
  std::vector<std::string> ids;            // the reference set, in order
  std::vector<std::vector<double>> ld;     // per reference variant
  std::vector<double> m, m_5_50;
};

inline SlowResult SlowLdScores(const PanelFixture& p, const SlowOptions& o) {
  std::vector<uint32_t> samples;
  for (uint32_t s = 0; s != p.n; ++s) {
    if (!o.keep || o.keep->count(s)) samples.push_back(s);
  }
  const double n = static_cast<double>(samples.size());
  // The width comes from the first row, so a given annot must have a row for every panel variant,
  // all equally long.
  const size_t cols = o.annot ? (*o.annot)[0].size() : 1;
  std::vector<size_t> ref;
  std::vector<std::vector<double>> x;
  std::vector<double> mafs;
  for (size_t v = 0; v != p.ids.size(); ++v) {
    if (o.extract && !o.extract->count(p.ids[v])) continue;
    double sum = 0, cnt = 0;
    for (uint32_t s : samples) {
      if (p.geno[v][s] >= 0) {
        sum += p.geno[v][s];
        cnt += 1;
      }
    }
    if (cnt == 0) continue;
    const double mean = sum / cnt;
    double ss = 0;
    for (uint32_t s : samples) {
      if (p.geno[v][s] >= 0) ss += (p.geno[v][s] - mean) * (p.geno[v][s] - mean);
    }
    const double sd = std::sqrt(ss / cnt);
    const double maf = std::min(mean / 2, 1 - mean / 2);
    // Drops variants without variation, which cannot be standardized. A maf equal to the threshold
    // is kept.
    if (!(sd > 1e-12) || maf < o.maf) continue;
    std::vector<double> xs;
    // A missing call becomes 0, the mean after standardizing, and adds nothing to r, though r is
    // still divided by all kept samples.
    for (uint32_t s : samples) xs.push_back(p.geno[v][s] >= 0 ? (p.geno[v][s] - mean) / sd : 0);
    ref.push_back(v);
    x.push_back(xs);
    mafs.push_back(maf);
  }
  SlowResult res;
  res.m.assign(cols, 0);
  res.m_5_50.assign(cols, 0);
  auto a = [&](size_t v, size_t c) { return o.annot ? (*o.annot)[v][c] : 1.0; };
  for (size_t j = 0; j != ref.size(); ++j) {
    std::vector<double> ld(cols, 0);
    for (size_t k = 0; k != ref.size(); ++k) {
      const size_t vj = ref[j], vk = ref[k];
      if (p.chrs[vj] != p.chrs[vk]) continue;
      double dist;
      // The variant window counts positions in the filtered reference set, so variants dropped
      // above do not use it up.
      if (o.window_kind == 0) dist = std::fabs(p.cms[vk] - p.cms[vj]);
      else if (o.window_kind == 1) dist = std::fabs(static_cast<double>(p.bps[vk] - p.bps[vj])) / 1000;
      else dist = std::fabs(static_cast<double>(k) - static_cast<double>(j));
      if (dist > o.window) continue;
      double r = 0;
      for (size_t s = 0; s != samples.size(); ++s) r += x[j][s] * x[k][s];
      r /= n;
      // Removes the upward bias of a sample r squared: r = 0.5 with n = 10 gives 0.25 - 0.75 / 8 =
      // 0.156. It goes negative for small r, and n must exceed 2. The pair j = k is included and
      // adds 1 when no calls are missing.
      const double r2 = r * r - (1 - r * r) / (n - 2);
      // The weight is the annotation of the neighbour k, not of j, whose score is being summed.
      for (size_t c = 0; c != cols; ++c) ld[c] += r2 * a(vk, c);
    }
    res.ids.push_back(p.ids[ref[j]]);
    res.ld.push_back(ld);
    for (size_t c = 0; c != cols; ++c) {
      res.m[c] += a(ref[j], c);
      // Strictly above, so a maf of exactly 0.05 is left out.
      if (mafs[j] > 0.05) res.m_5_50[c] += a(ref[j], c);
    }
  }
  return res;
}

}  // namespace test
}  // namespace varnel2

#endif  // VARNEL_TESTS_GENOTYPE_PANEL_FIXTURE_H_

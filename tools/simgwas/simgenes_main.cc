// simgenes: writes the genes of a simgwas data set as the inputs of
// tessar --make-annot / --make-cts: a gene-coordinate file and one gene set
// per simulated cell type.
//
//   simgenes --out DIR [--seed S] [--variants N] [--chromosomes C]
//            [--cell-types T] [--panel-samples P]
//
// The options must be those the data set was made with (the genes and the
// cell types depend on them). Writes DIR/genes.txt (GENE CHR START END,
// 1-based and inclusive: from the first to the last variant of the gene's
// region) and DIR/sets/<cell type>.txt (one gene per line). With window 0,
// the annotation a gene set gives is exactly the simulated cell type's.
//
// With --panel-samples, also a genotype panel of the data set's own
// variants, DIR/panel.<chr>.bed/.bim/.fam, so that LD Scores computed from
// it (tessar --make-cts, --l2) cover the data set's summary statistics.
// Each haplotype follows the simulator's LD blocks: a Gaussian chain with
// correlation rho^|i-j| inside a block, independent between blocks, and a
// variant carries its first allele where the chain exceeds the quantile of
// that allele's frequency. One genotype in a hundred is missing.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/distributions.h"
#include "tools/simgwas/sim_model.h"
#include "tools/simgwas/sim_rng.h"

namespace varnel2 {
namespace {

struct GeneStruct {
  uint32_t chrom;
  int64_t start, end;
  uint32_t index;  // in the chromosome's gene list
  std::string name;
};

// The panel's own random stream (the simulator's use 1 to 9).
constexpr uint64_t kStreamGenePanel = 31;

int ParseArgs(int argc, char** argv, SimConfigStruct* cfg, std::string* out,
              uint32_t* panel_samples) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    char* end = nullptr;
    const unsigned long long v = strtoull(argv[i + 1], &end, 10);
    const bool bad = *end != '\0';
    if (a == "--out") {
      *out = argv[i + 1];
    } else if (a == "--seed" && !bad) {
      cfg->seed = v;
    } else if (a == "--variants" && !bad && v >= 100) {
      cfg->variant_ct = v;
    } else if (a == "--chromosomes" && !bad && v >= 1 && v <= 22) {
      cfg->chrom_ct = static_cast<uint32_t>(v);
    } else if (a == "--cell-types" && !bad && v <= 10000) {
      cfg->cell_type_ct = static_cast<uint32_t>(v);
    } else if (a == "--panel-samples" && !bad && v <= 100000) {
      *panel_samples = static_cast<uint32_t>(v);
    } else {
      fprintf(stderr, "Error: invalid argument '%s %s'.\n", argv[i], argv[i + 1]);
      return 1;
    }
  }
  if (out->empty() || argc % 2 == 0) {
    fputs("Usage: simgenes --out DIR [--seed S] [--variants N] [--chromosomes C]\n"
          "                [--cell-types T] [--panel-samples P]\n", stderr);
    return 1;
  }
  return 0;
}

// The genes of one chromosome, named G<chrom>_<n> in position order.
void ChromGenes(const SimChromStruct& c, std::vector<GeneStruct>* genes) {
  std::vector<GeneStruct> list;
  for (uint32_t g = 0; g < c.gene_lo.size(); ++g) {
    list.push_back({c.chrom, c.bp[c.gene_lo[g]], c.bp[c.gene_hi[g] - 1], g, ""});
  }
  std::stable_sort(list.begin(), list.end(), [](const GeneStruct& a, const GeneStruct& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  for (size_t i = 0; i < list.size(); ++i) {
    char name[32];
    snprintf(name, sizeof(name), "G%u_%04zu", c.chrom, i + 1);
    list[i].name = name;
  }
  std::sort(list.begin(), list.end(),
            [](const GeneStruct& a, const GeneStruct& b) { return a.index < b.index; });
  genes->insert(genes->end(), list.begin(), list.end());
}

int WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "Error: Failed to write %s.\n", path.c_str());
    return 1;
  }
  return 0;
}

// Allele-1 indicators of one haplotype over the chromosome (see the top).
void Haplotype(const SimChromStruct& c, const std::vector<double>& threshold,
               SimRngStruct* rng, std::vector<uint8_t>* allele) {
  allele->resize(c.n);
  for (size_t b = 0; b + 1 < c.block_start.size(); ++b) {
    const double rho = c.block_rho[b];
    const double keep = std::sqrt(1.0 - rho * rho);
    double x = SimRngNormal(rng);
    for (size_t k = c.block_start[b]; k < c.block_start[b + 1]; ++k) {
      if (k > c.block_start[b]) x = rho * x + keep * SimRngNormal(rng);
      (*allele)[k] = x > threshold[k];
    }
  }
}

int WritePanel(const SimConfigStruct& cfg, const SimChromStruct& c, uint32_t samples,
               const std::string& prefix) {
  SimRngStruct rng;
  SimRngSeed(&rng, cfg.seed, kStreamGenePanel, c.chrom);
  std::vector<double> threshold(c.n);
  for (size_t k = 0; k < c.n; ++k) threshold[k] = TessarNormalIsf(SimAltFreq(c, k));
  const size_t row_bytes = (samples + 3) / 4;
  std::string bed("\x6c\x1b\x01", 3);
  bed.resize(3 + c.n * row_bytes, '\0');
  std::vector<uint8_t> h1, h2;
  for (uint32_t s = 0; s < samples; ++s) {
    Haplotype(c, threshold, &rng, &h1);
    Haplotype(c, threshold, &rng, &h2);
    for (size_t k = 0; k < c.n; ++k) {
      // Two-bit codes: 0 and 3 homozygous, 2 heterozygous, 1 missing.
      static const uint8_t kCode[3] = {0, 2, 3};
      const uint8_t code = SimRngUniform(&rng) < 0.01 ? 1 : kCode[h1[k] + h2[k]];
      bed[3 + k * row_bytes + s / 4] =
          static_cast<char>(bed[3 + k * row_bytes + s / 4] | (code << (2 * (s % 4))));
    }
  }
  std::string bim, fam;
  char line[128];
  for (size_t k = 0; k < c.n; ++k) {
    snprintf(line, sizeof(line), "%u\trs%llu\t%.6f\t%lld\t%c\t%c\n", c.chrom,
             static_cast<unsigned long long>(c.rs[k]), c.cm[k],
             static_cast<long long>(c.bp[k]), c.alt[k], c.ref[k]);
    bim += line;
  }
  for (uint32_t s = 0; s < samples; ++s) {
    snprintf(line, sizeof(line), "fam%u\tind%u\t0\t0\t%u\t-9\n", s + 1, s + 1, 1 + s % 2);
    fam += line;
  }
  return WriteText(prefix + ".bed", bed) || WriteText(prefix + ".bim", bim) ||
         WriteText(prefix + ".fam", fam);
}

int Run(const SimConfigStruct& cfg, const std::string& out, uint32_t panel_samples) {
  SimArchStruct arch;
  SimMakeArch(cfg, &arch);
  const std::vector<uint64_t> sizes = SimChromSizes(cfg);
  std::vector<GeneStruct> genes;
  std::vector<std::vector<std::string>> sets(cfg.cell_type_ct);
  mkdir(out.c_str(), 0755);
  mkdir((out + "/sets").c_str(), 0755);
  for (uint32_t chrom = 1; chrom <= cfg.chrom_ct; ++chrom) {
    SimChromStruct c;
    SimBuildChrom(cfg, arch, chrom, sizes[chrom - 1], &c);
    if (panel_samples &&
        WritePanel(cfg, c, panel_samples, out + "/panel." + std::to_string(chrom))) {
      return 1;
    }
    const size_t first = genes.size();
    ChromGenes(c, &genes);
    for (uint32_t ct = 0; ct < cfg.cell_type_ct; ++ct) {
      std::vector<uint32_t> members;
      SimCellTypeGenes(cfg, c, ct, &members);
      for (uint32_t g : members) sets[ct].push_back(genes[first + g].name);
    }
  }
  // Names sort in chromosome and position order.
  std::sort(genes.begin(), genes.end(),
            [](const GeneStruct& a, const GeneStruct& b) { return a.name < b.name; });
  std::string table = "GENE\tCHR\tSTART\tEND\n";
  for (const GeneStruct& g : genes) {
    table += g.name + "\t" + std::to_string(g.chrom) + "\t" + std::to_string(g.start) +
             "\t" + std::to_string(g.end) + "\n";
  }
  if (WriteText(out + "/genes.txt", table)) return 1;
  for (uint32_t ct = 0; ct < cfg.cell_type_ct; ++ct) {
    std::sort(sets[ct].begin(), sets[ct].end());
    std::string text;
    for (const std::string& name : sets[ct]) text += name + "\n";
    if (WriteText(out + "/sets/" + arch.cell_types[ct].name + ".txt", text)) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace varnel2

int main(int argc, char** argv) {
  varnel2::SimConfigStruct cfg;
  std::string out;
  uint32_t panel_samples = 0;
  if (varnel2::ParseArgs(argc, argv, &cfg, &out, &panel_samples)) return 1;
  return varnel2::Run(cfg, out, panel_samples);
}

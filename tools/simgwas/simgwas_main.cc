// simgwas: writes a simulated GWAS data set with known truth.
//
//   simgwas --out DIR [options]
//
// See Usage() for the options; sim_write.h lists the files written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/simgwas/sim_model.h"
#include "tools/simgwas/sim_write.h"

namespace varnel2 {
namespace {

// Turns the command line into a simulation configuration and a set of output options, then hands
// both to SimGenerate, which does the simulating and writing. ParseArgs checks each value on its
// own as it meets it; CheckConfig follows with the rules that tie options together and brings the
// per-trait lists to the trait count, so it must run after parsing and before generation. Failures
// travel up as return values, and main turns them into exit status 1.
void Usage() {
  fputs(
      "simgwas: writes a simulated GWAS data set (LD Scores, annotations, summary\n"
      "statistics, raw GWAS files, multi-trait inputs) and its true parameters.\n"
      "\n"
      "Usage: simgwas --out <dir> [options]\n"
      "\n"
      "  --seed <n>               random seed (default 1)\n"
      "  --variants <n>           variants in the genome (default 30000)\n"
      "  --chromosomes <n>        use chromosomes 1..n (default 3, at most 22)\n"
      "  --baseline-annots <n>    baseline annotations incl. base (default 12)\n"
      "  --continuous-annots <n>  of which continuous (default 1)\n"
      "  --cell-types <n>         cell types (default 10)\n"
      "  --enriched-cell-types <n> truly enriched cell types (default 2)\n"
      "  --cell-type-tau <x>      their per-variant h2 in base units (default 4)\n"
      "  --uniform                every variant has the same expected h2\n"
      "  --traits <n>             traits (default 3)\n"
      "  --h2 <list>              common-variant h2 per trait (default 0.5,0.3,0.4)\n"
      "  --N <list>               sample size per trait (default 2000,1500,2500)\n"
      "  --confounding <list>     a per trait, intercept 1 + N a (default 0,1e-4,0)\n"
      "  --rg <x>                 genetic correlation of traits s, t is x^|s-t| (0.5)\n"
      "  --overlap <x>            noise correlation of traits s, t is x^|s-t| (0.3)\n"
      "  --block-min <n>, --block-max <n>  LD block sizes (default 20, 300)\n"
      "  --ld-max <x>             largest interior LD Score of a block (400)\n"
      "  --gzip-level <n>         gzip/BGZF level (default 6)\n"
      "  --bgzf, --zstd           also write BGZF / zstd copies of the main files\n",
      stderr);
}

// Accepts the word only if strtod consumes all of it: end == s means no number was found, and a
// leftover character such as the x in 12x fails the *end test. errno is cleared first because
// strtod sets it only on error, here a value out of a double's range. The words nan and inf do
// pass, so range checks belong to the callers.
bool ParseDouble(const char* s, double* v) {
  char* end = nullptr;
  errno = 0;
  *v = strtod(s, &end);
  return end != s && *end == '\0' && errno == 0;
}

// Reads the count through a double, so 1e6 is taken as 1000000, while 2.5 fails because its cast
// to an integer gives 2. Both bounds are inclusive, and *v is already overwritten when the range
// test fails.
bool ParseCount(const char* s, uint64_t lo, uint64_t hi, uint64_t* v) {
  double d;
  if (!ParseDouble(s, &d) || d != static_cast<double>(static_cast<uint64_t>(d))) return false;
  *v = static_cast<uint64_t>(d);
  return *v >= lo && *v <= hi;
}

// Splits at commas, and each item must be a full number: 0.5,,0.3 fails on its empty item, and so
// does a trailing comma. A successful call therefore leaves at least one value, which Cycle needs
// for its modulus.
bool ParseList(const char* s, std::vector<double>* out) {
  out->clear();
  std::string text(s);
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    double v;
    if (!ParseDouble(text.substr(at, comma - at).c_str(), &v)) return false;
    out->push_back(v);
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// Pads a per-trait list by cycling the given values.
void Cycle(std::vector<double>* v, uint32_t n) {
  const size_t given = v->size();
  // With 0.5,0.3,0.4 and five traits, indices 3 and 4 take (*v)[0] and (*v)[1], giving
  // 0.5,0.3,0.4,0.5,0.3. With two traits the loop does nothing and the resize drops 0.4.
  for (size_t i = given; i < n; ++i) v->push_back((*v)[i % given]);
  v->resize(n);
}

int Bad(const char* opt) {
  fprintf(stderr, "Error: invalid value for %s.\n", opt);
  return 1;
}

int ParseArgs(int argc, char** argv, SimConfigStruct* cfg, SimOptionsStruct* opt) {
  cfg->h2 = {0.5, 0.3, 0.4};
  cfg->n = {2000, 1500, 2500};
  cfg->confound = {0.0, 1e-4, 0.0};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Switches take no value, so they are handled before the test for a following word and may
    // stand last.
    if (a == "--uniform") { cfg->uniform = 1; continue; }
    if (a == "--bgzf") { opt->bgzf = 1; continue; }
    if (a == "--zstd") { opt->zstd = 1; continue; }
    if (i + 1 >= argc) {
      fprintf(stderr, "Error: unrecognized argument '%s'.\n", argv[i]);
      return 1;
    }
    // From here i points at the value, so the option's own name is argv[i - 1] in the message
    // below.
    const char* v = argv[++i];
    uint64_t u = 0;
    double d = 0.0;
    if (a == "--out") { opt->out_dir = v; }
    else if (a == "--seed") { if (!ParseCount(v, 0, ~0ULL, &cfg->seed)) return Bad("--seed"); }
    else if (a == "--variants") { if (!ParseCount(v, 100, 1ULL << 31, &cfg->variant_ct)) return Bad("--variants"); }
    else if (a == "--chromosomes") { if (!ParseCount(v, 1, 22, &u)) return Bad("--chromosomes"); cfg->chrom_ct = static_cast<uint32_t>(u); }
    else if (a == "--baseline-annots") { if (!ParseCount(v, 1, 256, &u)) return Bad("--baseline-annots"); cfg->baseline_ct = static_cast<uint32_t>(u); }
    else if (a == "--continuous-annots") { if (!ParseCount(v, 0, 255, &u)) return Bad("--continuous-annots"); cfg->continuous_ct = static_cast<uint32_t>(u); }
    else if (a == "--cell-types") { if (!ParseCount(v, 0, 10000, &u)) return Bad("--cell-types"); cfg->cell_type_ct = static_cast<uint32_t>(u); }
    else if (a == "--enriched-cell-types") { if (!ParseCount(v, 0, 10000, &u)) return Bad("--enriched-cell-types"); cfg->enriched_ct = static_cast<uint32_t>(u); }
    else if (a == "--cell-type-tau") { if (!ParseDouble(v, &cfg->cell_type_tau) || cfg->cell_type_tau < 0) return Bad("--cell-type-tau"); }
    else if (a == "--traits") { if (!ParseCount(v, 1, 64, &u)) return Bad("--traits"); cfg->trait_ct = static_cast<uint32_t>(u); }
    else if (a == "--h2") { if (!ParseList(v, &cfg->h2)) return Bad("--h2"); }
    else if (a == "--N") { if (!ParseList(v, &cfg->n)) return Bad("--N"); }
    else if (a == "--confounding") { if (!ParseList(v, &cfg->confound)) return Bad("--confounding"); }
    else if (a == "--rg") { if (!ParseDouble(v, &cfg->rg) || !(cfg->rg > -1 && cfg->rg < 1)) return Bad("--rg"); }
    else if (a == "--overlap") { if (!ParseDouble(v, &cfg->overlap) || !(cfg->overlap > -1 && cfg->overlap < 1)) return Bad("--overlap"); }
    else if (a == "--block-min") { if (!ParseCount(v, 1, 100000, &u)) return Bad("--block-min"); cfg->block_min = static_cast<uint32_t>(u); }
    else if (a == "--block-max") { if (!ParseCount(v, 1, 100000, &u)) return Bad("--block-max"); cfg->block_max = static_cast<uint32_t>(u); }
    else if (a == "--ld-max") { if (!ParseDouble(v, &d) || !(d >= 1.0)) return Bad("--ld-max"); cfg->ld_max = d; }
    else if (a == "--gzip-level") { if (!ParseCount(v, 1, 9, &u)) return Bad("--gzip-level"); opt->gzip_level = static_cast<int>(u); }
    else {
      fprintf(stderr, "Error: unrecognized argument '%s'.\n", argv[i - 1]);
      return 1;
    }
  }
  return 0;
}

int CheckConfig(SimConfigStruct* cfg, const SimOptionsStruct& opt) {
  if (opt.out_dir.empty()) {
    Usage();
    return 1;
  }
  // The baseline count includes the base annotation, so 12 baseline annotations allow at most 11
  // continuous ones.
  if (cfg->continuous_ct >= cfg->baseline_ct) {
    fprintf(stderr, "Error: --continuous-annots must be below --baseline-annots.\n");
    return 1;
  }
  if (cfg->block_min > cfg->block_max) {
    fprintf(stderr, "Error: --block-min exceeds --block-max.\n");
    return 1;
  }
  // Leaves room for one block of the largest size per chromosome on average: 3 chromosomes with
  // blocks up to 300 need 900 variants.
  if (cfg->variant_ct < static_cast<uint64_t>(cfg->chrom_ct) * cfg->block_max) {
    fprintf(stderr, "Error: too few variants for %u chromosomes of LD blocks.\n", cfg->chrom_ct);
    return 1;
  }
  // Must come before the loop, which indexes all three lists up to trait_ct. Values beyond the
  // trait count are dropped here, so the loop does not see them.
  Cycle(&cfg->h2, cfg->trait_ct);
  Cycle(&cfg->n, cfg->trait_ct);
  Cycle(&cfg->confound, cfg->trait_ct);
  for (uint32_t t = 0; t < cfg->trait_ct; ++t) {
    // The tests are negated so that a NaN, for which each comparison is false, is refused as well.
    if (!(cfg->h2[t] >= 0.0 && cfg->h2[t] <= 1.0) || !(cfg->n[t] >= 10.0) ||
        !(cfg->confound[t] >= 0.0)) {
      fprintf(stderr, "Error: trait %u needs 0 <= h2 <= 1, N >= 10 and a >= 0.\n", t + 1);
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace varnel2

int main(int argc, char** argv) {
  using namespace varnel2;
  SimConfigStruct cfg;
  SimOptionsStruct opt;
  if (argc < 2) {
    Usage();
    return 1;
  }
  if (ParseArgs(argc, argv, &cfg, &opt) || CheckConfig(&cfg, opt)) return 1;
  std::string error;
  if (SimGenerate(cfg, opt, &error)) {
    fprintf(stderr, "Error: %s.\n", error.c_str());
    return 1;
  }
  return 0;
}

// simpanel: writes a simulated reference genotype panel (sim_panel.h).
//
//   simpanel --out DIR [--seed n] [--samples n] [--chromosomes n]
//            [--variants n] [--density x] [--missing x] [--monomorphic x]
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/simgwas/sim_panel.h"

namespace {

// Reads option and value pairs into the panel parameters, checks them together, creates the output
// directory and passes everything to SimWritePanel. Number admits a value only if it is wholly
// numeric, in range and not negative, and main exits with 2 for a bad command line and 1 for a
// failed write.
bool Number(const char* s, double* v) {
  char* end = nullptr;
  errno = 0;
  *v = strtod(s, &end);
  return end != s && *end == '\0' && errno == 0 && *v >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  varnel2::SimPanelParamsStruct p;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    double v = 0;
    // The value of --out is a path, so it skips Number and leaves v at 0.
    if (i + 1 >= argc || (opt != "--out" && !Number(argv[i + 1], &v))) {
      fprintf(stderr, "simpanel: bad or missing value for %s\n", argv[i]);
      return 2;
    }
    const char* arg = argv[++i];
    if (opt == "--out") out = arg;
    else if (opt == "--seed") p.seed = static_cast<uint64_t>(v);
    else if (opt == "--samples") p.samples = static_cast<uint32_t>(v);
    else if (opt == "--chromosomes") p.chromosomes = static_cast<uint32_t>(v);
    else if (opt == "--variants") p.variants = static_cast<uint32_t>(v);
    else if (opt == "--density") p.density = v;
    else if (opt == "--missing") p.missing = v;
    else if (opt == "--monomorphic") p.monomorphic = v;
    else {
      fprintf(stderr, "simpanel: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  if (out.empty() || p.samples < 3 || p.variants < 1 || p.chromosomes < 1 ||
      p.chromosomes > 22 || !(p.density > 0)) {
    fputs("usage: simpanel --out DIR [--seed n] [--samples n>=3] [--chromosomes 1-22]\n"
          "       [--variants n] [--density variants-per-cM] [--missing x] [--monomorphic x]\n",
          stderr);
    return 2;
  }
  // The result is not checked, so a directory that already exists is no error; mkdir makes only
  // the last part of the path.
  mkdir(out.c_str(), 0755);
  std::string error;
  if (varnel2::SimWritePanel(p, out, &error)) {
    fprintf(stderr, "simpanel: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

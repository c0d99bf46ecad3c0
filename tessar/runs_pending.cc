// Run modes that have not been built yet: each reports that it is not
// available and fails, so the driver can be exercised end to end.
#include <cstdio>

#include "tessar/runs.h"

namespace varnel2 {

int TessarMungeSumstats(const MungeOptsStruct*, const char*) {
  fputs("Error: --munge is not available yet.\n", stderr);
  return 1;
}

int TessarEstimateRg(const std::vector<std::string>&, const TessarScoresStruct&,
                     const TessarWeightMap&, const std::vector<double>&,
                     const TessarOptsStruct*, const char*) {
  fputs("Error: --rg is not available yet.\n", stderr);
  return 1;
}

int TessarEstimateH2Cts(const char*, const TessarScoresStruct&,
                        const TessarWeightMap&, const std::vector<double>&,
                        const TessarOptsStruct*, const char*) {
  fputs("Error: --h2-cts is not available yet.\n", stderr);
  return 1;
}

}  // namespace varnel2

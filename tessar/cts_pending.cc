// --h2-cts has not been built yet: it reports that it is not available and
// fails, so the driver can be exercised end to end.
#include <cstdio>

#include "tessar/runs.h"

namespace varnel2 {

int TessarEstimateH2Cts(const char*, const TessarScoresStruct&,
                        const TessarWeightMap&, const std::vector<double>&,
                        const TessarOptsStruct*, const char*) {
  fputs("Error: --h2-cts is not available yet.\n", stderr);
  return 1;
}

}  // namespace varnel2

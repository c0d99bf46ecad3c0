// Sigma by LD Score regression has not been built yet: the --ldscore route
// reports that it is not available and fails, and matrices are not printed,
// so the driver can be exercised end to end with --sigma.
#include <cstdio>

#include "velmar/phases.h"

namespace varnel2 {

int VelmarSigmaFromLdscores(const char*, const VelmarLdscoreTableStruct*, double,
                            VelmarDataStruct*, double*) {
  fputs("Error: Sigma by LD Score regression is not available yet.\n", stderr);
  return 1;
}

void VelmarPrintMatrix(const char*, uint32_t, const double*) {}

}  // namespace varnel2

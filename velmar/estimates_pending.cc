// The per-variant estimates have not been built yet: the phase reports that
// it is not available and fails, so the driver can be exercised end to end.
#include <cstdio>

#include "velmar/phases.h"

namespace varnel2 {

int VelmarComputeEstimates(const VelmarDataStruct*, const double*, const double*,
                           uint32_t, double*, double*, double*, double*) {
  fputs("Error: the per-variant estimates are not available yet.\n", stderr);
  return 1;
}

}  // namespace varnel2

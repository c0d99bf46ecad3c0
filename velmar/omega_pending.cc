// Omega estimation has not been built yet: it reports that it is not
// available and fails, so the driver can be exercised end to end.
#include <cstdio>

#include "velmar/phases.h"

namespace varnel2 {

int VelmarGmmOmega(const double*, const double*, const double*, uint64_t,
                   uint32_t, double*) {
  fputs("Error: Omega estimation is not available yet.\n", stderr);
  return 1;
}

void VelmarPosDefAdjustment(uint32_t, double*, double*, uint32_t* iteration_ct) {
  *iteration_ct = 0;
}

}  // namespace varnel2

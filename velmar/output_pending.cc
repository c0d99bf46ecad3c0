// Writing <prefix>.velmar has not been built yet: it reports that it is not
// available and fails, so the driver can be exercised end to end.
#include <cstdio>

#include "velmar/phases.h"

namespace varnel2 {

int VelmarWriteResults(const char*, const VelmarDataStruct*, const double*,
                       const double*, uint32_t) {
  fputs("Error: the .velmar output is not available yet.\n", stderr);
  return 1;
}

}  // namespace varnel2

// --munge has not been built yet: it reports that it is not available and
// fails, so the driver can be exercised end to end.
#include <cstdio>

#include "tessar/runs.h"

namespace varnel2 {

int TessarMungeSumstats(const MungeOptsStruct*, const char*) {
  fputs("Error: --munge is not available yet.\n", stderr);
  return 1;
}

}  // namespace varnel2

/*
 * Prints kTessarVersion to standard output and returns 0, whatever the arguments.
 */
#include "tessar/cli.h"

#include <cstdio>

#include "foundation/errors.h"

namespace varnel2 {

int TessarMain(int, char**) {
  printf("%s\n", kTessarVersion);
  return 0;
}

}  // namespace varnel2

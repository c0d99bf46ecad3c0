// Header line of tessar's table readers; see table_stream.h.
#include "tessar/table_stream.h"

#include <cstdio>

namespace varnel2 {

int TessarReadHeaderLine(const char* path, TextStreamStruct* txs,
                         const char** header) {
  const CrxErr err = TableHeaderLine(txs, header);
  if (err == kCrxRetEof) {
    fprintf(stderr, "Error: %s is empty.\n", path);
    return 1;
  }
  if (err != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  return 0;
}

}  // namespace varnel2

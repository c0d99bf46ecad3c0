// Header line of tessar's table readers; see table_stream.h.
#include "tessar/table_stream.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>

namespace varnel2 {

const char* TessarHeaderFailFormat(CrxErr err) {
  if (err == kCrxRetSuccess) return nullptr;
  return err == kCrxRetEof ? "Error: %s is empty.\n" : "Error: Failed to read %s.\n";
}

int TessarReadHeaderLine(const char* path, TextStreamStruct* txs,
                         const char** header) {
  const char* fail = TessarHeaderFailFormat(TableHeaderLine(txs, header));
  if (fail) {
    fprintf(stderr, fail, path);
    return 1;
  }
  return 0;
}

void TessarReleaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace varnel2

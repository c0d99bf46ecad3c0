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

// With held given, nothing is printed and its old text is replaced. The first snprintf only
// measures; the second also writes a terminating NUL, so the string is made one byte longer and
// that byte is dropped at the end. The format must take exactly one string, the path.
void TessarFailMessage(std::string* held, const char* format, const char* path) {
  if (!held) {
    fprintf(stderr, format, path);
    return;
  }
  const int len = snprintf(nullptr, 0, format, path);
  held->resize(static_cast<size_t>(len) + 1);
  snprintf(&(*held)[0], held->size(), format, path);
  held->pop_back();
}

void TessarReleaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace varnel2

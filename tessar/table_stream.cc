// Header line of tessar's table readers; see table_stream.h.
#include "tessar/table_stream.h"

#include <cstdio>

#include "foundation/fields.h"

namespace varnel2 {

int TessarReadHeaderLine(const char* path, TextStreamStruct* txs,
                         const char** header) {
  const CrxErr first = TextAdvance(txs);
  if (first != kCrxRetSuccess && first != kCrxRetEof) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  const char* p = first == kCrxRetEof ? nullptr : txs->line_iter;
  if (p) {
    while (*p == ' ' || *p == '\t') ++p;
  }
  if (!p || static_cast<unsigned char>(*p) <= 32) {
    fprintf(stderr, "Error: %s is empty.\n", path);
    return 1;
  }
  txs->line_iter = const_cast<char*>(Rawmemchr(p, '\n')) + 1;
  *header = p;
  return 0;
}

}  // namespace varnel2

// Error codes, message conventions and tessar's log; see errors.h.
#include "foundation/errors.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace varnel2 {

const char kTessarVersion[] = "tessar (varnel-ng) v0.1";
const char kVelmarVersion[] = "velmar (varnel-ng) v0.1";

FILE* g_tessar_logfile = nullptr;

void TessarLog(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n);
  if (len > sizeof(buf) - 1) len = sizeof(buf) - 1;
  fwrite(buf, 1, len, stdout);
  if (g_tessar_logfile) fwrite(buf, 1, len, g_tessar_logfile);
}

char* TessarFmt(double x, char* buf, size_t buf_size) {
  if (std::isnan(x)) {
    snprintf(buf, buf_size, "NA");
  } else {
    snprintf(buf, buf_size, "%.4g", x);
  }
  return buf;
}

int aligned_malloc(size_t size, size_t alignment, void** out) {
  // The block start is kept in the 8 bytes below the aligned address; since
  // alignment >= 16 there are always at least 8 bytes of slack there.
  if (size > SIZE_MAX - alignment) return 1;
  unsigned char* raw = static_cast<unsigned char*>(malloc(size + alignment));
  if (!raw) return 1;
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + alignment) &
                      ~static_cast<uintptr_t>(alignment - 1);
  unsigned char* p = reinterpret_cast<unsigned char*>(aligned);
  memcpy(p - sizeof(void*), &raw, sizeof(void*));
  *out = p;
  return 0;
}

void aligned_free(void* p) {
  if (!p) return;
  void* raw;
  memcpy(&raw, static_cast<unsigned char*>(p) - sizeof(void*), sizeof(void*));
  free(raw);
}

}  // namespace varnel2

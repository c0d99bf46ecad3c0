// Error codes, message conventions and tessar's log.
//
// Contract:
// - CrxErr is the foundation's return code. Foundation functions return it
//   and never print; only the program layer prints "Error: ..." (once, on
//   standard error) and exits with status 1. A CrxErr is never an exit status.
// - TessarLog formats into a 4096-byte stack buffer (output past 4095 bytes is
//   cut), writes it to standard output and then to g_tessar_logfile when that
//   is open. It adds no newline, does not flush and ignores write errors; the
//   driver detects a failing log when it closes it. Not thread-safe: tessar
//   logs from the main thread only.
// - TessarFmt writes "NA" for NaN, else "%.4g", truncated like snprintf.
// - aligned_malloc returns 0 and the aligned block in *out, or 1 and leaves
//   *out unchanged; free the block with aligned_free only.
#ifndef VARNEL_FOUNDATION_ERRORS_H_
#define VARNEL_FOUNDATION_ERRORS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace varnel2 {

enum CrxErr : int32_t {
  kCrxRetSuccess = 0,
  kCrxRetNomem = 2,
  kCrxRetOpenFail = 3,
  kCrxRetReadFail = 4,
  kCrxRetMalformedInput = 6,
  kCrxRetThreadCreateFail = 9,
  kCrxRetDecompressFail = 14,
  kCrxRetImproperFunctionCall = 62,
  kCrxRetEof = 127,
};

extern const char kTessarVersion[];
extern const char kVelmarVersion[];

// The open <prefix>.log of tessar, or null before it is opened / after close.
extern FILE* g_tessar_logfile;

#if defined(__GNUC__)
#define VARNEL_PRINTF_LIKE(fmt_idx, arg_idx) \
  __attribute__((format(printf, fmt_idx, arg_idx)))
#else
#define VARNEL_PRINTF_LIKE(fmt_idx, arg_idx)
#endif

// The "not available" value: a NaN with its sign bit set, as 0.0 / 0.0
// produces at run time on x86-64 ("%.9g" prints it as "-nan").
inline double NotAvailable() {
  return -std::numeric_limits<double>::quiet_NaN();
}

void TessarLog(const char* format, ...) VARNEL_PRINTF_LIKE(1, 2);

char* TessarFmt(double x, char* buf, size_t buf_size);

int aligned_malloc(size_t size, size_t alignment, void** out);
void aligned_free(void* p);

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_ERRORS_H_

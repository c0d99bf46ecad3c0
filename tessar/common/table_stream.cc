// Header line of tessar's table readers; see table_stream.h.
#include "tessar/common/table_stream.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>

namespace varnel2 {
namespace {

// Text bytes assumed per compressed byte when a file's own size does not
// say (several gzip members, BGZF, zstd).
constexpr uint64_t kGuessedInflation = 4;

}  // namespace

// A short guess costs its caller a reallocation, a long one address space
// that is never written.
uint64_t GuessTextBytes(const char* path) {
  // Only a regular file is examined: bytes read from a pipe would be lost
  // to the reader.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  unsigned char head[16];
  const size_t head_len = fread(head, 1, sizeof(head), f);
  uint64_t guess = size;
  const FileCompressionType kind = DetectCompressionType(head, static_cast<uint32_t>(head_len));
  if (kind != kCompressionNone) guess = size * kGuessedInflation;
  unsigned char tail[4];
  if (kind == kCompressionGzip && size >= 18 && fseek(f, -4, SEEK_END) == 0 &&
      fread(tail, 1, 4, f) == 4) {
    const uint64_t isize = tail[0] | (tail[1] << 8) | (tail[2] << 16) |
                           (static_cast<uint64_t>(tail[3]) << 24);
    // Smaller than the file itself: not the whole text (several members, or
    // 4 GiB or more).
    if (isize >= size) guess = isize;
  }
  fclose(f);
  return guess;
}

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

int TessarOpenedHeader(const char* path, CrxErr open_err, TextStreamStruct* txs,
                       const char** header, std::string* held) {
  if (open_err != kCrxRetSuccess) {
    TessarFailMessage(held, "Error: Failed to open %s.\n", path);
    return 1;
  }
  if (const char* fail = TessarHeaderFailFormat(TableHeaderLine(txs, header))) {
    TessarFailMessage(held, fail, path);
    return 1;
  }
  return 0;
}

int TessarOpenWithHeader(const char* path, TessarStreamGuard* guard, const char** header,
                         std::string* held) {
  return TessarOpenedHeader(path, TextStreamOpen(path, &guard->txs), &guard->txs, header,
                            held);
}

void TessarFailMessage(std::string* held, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!held) {
    vfprintf(stderr, format, args);
  } else {
    va_list again;
    va_copy(again, args);
    const int len = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    held->resize(static_cast<size_t>(len > 0 ? len : 0) + 1);
    vsnprintf(&(*held)[0], held->size(), format, args);
    held->pop_back();
  }
  va_end(args);
}

// Under a sanitizer the sanitizer's allocator serves every malloc, and
// glibc's own arenas were never set up: trimming them from a worker thread
// reads a null arena and crashes, and would release nothing anyway.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSAR_SANITIZED_ALLOCATOR 1
#endif

void TessarReleaseFreedMemory() {
#if defined(__GLIBC__) && !defined(TESSAR_SANITIZED_ALLOCATOR)
  malloc_trim(0);
#endif
}

}  // namespace varnel2

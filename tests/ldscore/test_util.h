// Helpers for the reader tests: the fixture directory, a scratch directory,
// and writers for plain and gzip files (whole or cut short).
#ifndef VARNEL_TESTS_LDSCORE_TEST_UTIL_H_
#define VARNEL_TESTS_LDSCORE_TEST_UTIL_H_

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

namespace varnel2 {

inline std::string DataDir() { return VARNEL_SOURCE_DIR "/tests/data/ldscore"; }
inline std::string DataPath(const std::string& rel) { return DataDir() + "/" + rel; }

// A fresh directory under the system's temporary directory.
inline std::string MakeScratchDir() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ldscore_test_XXXXXX";
  if (!mkdtemp(&templ[0])) abort();
  return templ;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// gzip of content; keep < 1 keeps only that fraction of the compressed bytes.
inline void WriteGzip(const std::string& path, const std::string& content,
                      double keep = 1.0) {
  uLongf cap = compressBound(content.size()) + 64;
  std::string out(cap, '\0');
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(cap);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (keep < 1.0) out.resize(static_cast<size_t>(static_cast<double>(out.size()) * keep));
  WriteFile(path, out);
}

}  // namespace varnel2

#endif  // VARNEL_TESTS_LDSCORE_TEST_UTIL_H_

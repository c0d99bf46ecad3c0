// Memory-file inputs of the fuzz targets; see fuzz_file.h.
#include "tests/fuzz/fuzz_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace varnel2 {

FuzzFile::FuzzFile(const void* data, size_t size) {
  fd = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) abort();
  const char* p = static_cast<const char*>(data);
  while (size) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) abort();
    p += n;
    size -= static_cast<size_t>(n);
  }
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
}

FuzzFile::~FuzzFile() { close(fd); }

const std::string& FuzzOutputDir() {
  static const std::string dir = [] {
    std::string templ = "/dev/shm/varnel_fuzz_out_XXXXXX";
    if (!mkdtemp(&templ[0])) abort();
    return templ;
  }();
  // The targets remove what they write, so the folder is empty at exit.
  static const bool cleanup = atexit([] { rmdir(FuzzOutputDir().c_str()); }) == 0;
  (void)cleanup;
  return dir;
}

}  // namespace varnel2

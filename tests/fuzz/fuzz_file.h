// In-memory input files for the fuzz targets.
//
// A FuzzFile puts the bytes of one fuzz input into an anonymous memory file
// (memfd) and names it by its /proc/self/fd path, so that the readers open
// it like any other path without touching the disk. The FuzzFile owns the
// descriptor and closes it when it goes out of scope; path stays valid until
// then. A failure to make the file aborts: it is a fault of the harness, not
// a finding. One FuzzFile per thread; the targets are single-threaded.
#ifndef VARNEL_FUZZ_FUZZ_FILE_H_
#define VARNEL_FUZZ_FUZZ_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel2 {

struct FuzzFile {
  int fd;
  char path[48];
  FuzzFile(const void* data, size_t size);
  ~FuzzFile();
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;
};

// A folder of this process's own under /dev/shm for a target's outputs,
// made on first use (the same path on every call) and removed at exit; the
// target removes the files it writes there.
const std::string& FuzzOutputDir();

}  // namespace varnel2

#endif  // VARNEL_FUZZ_FUZZ_FILE_H_

// Removal of a test program's scratch directories when it exits, so that
// runs of the suite leave nothing behind in the temporary directory.
//
// Contract: RemoveTreeAtExit(dir) records dir; when the program exits
// normally (main returns or exit() is called) each recorded directory is
// removed with everything below it, symbolic links not followed. A failed
// removal is ignored: the results of the tests are already out. Thread-safe.
#ifndef VARNEL_TESTS_SCRATCH_DIR_H_
#define VARNEL_TESTS_SCRATCH_DIR_H_

#include <ftw.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace varnel2 {

struct ScratchDirsStruct {
  std::mutex mutex;
  std::vector<std::string> dirs;
};

// Never destroyed, so that it outlives every static that may still record
// a directory while the program ends.
inline ScratchDirsStruct& ScratchDirs() {
  static ScratchDirsStruct* dirs = new ScratchDirsStruct;
  return *dirs;
}

inline int RemoveOneEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

inline void RemoveScratchDirs() {
  ScratchDirsStruct& s = ScratchDirs();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const std::string& dir : s.dirs) {
    nftw(dir.c_str(), RemoveOneEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  s.dirs.clear();
}

inline void RemoveTreeAtExit(const std::string& dir) {
  ScratchDirsStruct& s = ScratchDirs();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.dirs.empty()) {
    static const int registered = atexit(RemoveScratchDirs);
    (void)registered;
  }
  s.dirs.push_back(dir);
}

}  // namespace varnel2

#endif  // VARNEL_TESTS_SCRATCH_DIR_H_

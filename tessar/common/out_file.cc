// Opening and closing result files (see out_file.h).
#include "tessar/common/out_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace varnel2 {

FILE* TessarOpenOutput(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) fprintf(stderr, "Error: Failed to open %s.\n", path.c_str());
  return f;
}

int TessarCloseOutput(FILE* f, const std::string& path) {
  // The error flag catches a short write (full disk) that fclose may not.
  const bool write_failed = ferror(f) != 0;
  if (fclose(f) != 0 || write_failed) {
    fprintf(stderr, "Error: Failed to write %s.\n", path.c_str());
    // What was written may end at a line boundary and look complete, so it
    // goes: a regular file, or a link in its place (never what it points
    // to). Anything else stays: the path may name a device such as
    // /dev/full, which must never be unlinked.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      unlink(path.c_str());
    }
    return 1;
  }
  return 0;
}

}  // namespace varnel2

// Scratch files for the region, --make-annot and --make-cts tests: a fresh
// directory per test, removed with it, and the text of a gzip file.
#ifndef VARNEL_TESTS_MAKE_ANNOT_TEMP_FILES_H_
#define VARNEL_TESTS_MAKE_ANNOT_TEMP_FILES_H_

#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace varnel2 {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/make_annot_test.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + dir_).c_str()); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = Path(name);
    FILE* f = fopen(path.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }
  std::string WriteGz(const std::string& name, const std::string& text) {
    const std::string path = Path(name);
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// The decompressed text of a gzip (or plain) file; "<missing path>" when it
// cannot be opened.
inline std::string ReadGz(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return "<missing " + path + ">";
  std::string text;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return text;
}

}  // namespace varnel2

#endif  // VARNEL_TESTS_MAKE_ANNOT_TEMP_FILES_H_

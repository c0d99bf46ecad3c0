// A gzip-compressed result file written in one pass: text is gathered in a
// buffer and deflated in large pieces into the file.
//
// Contract:
// - Nothing is printed: a failure is one "Error: ..." message held in *err.
// - TessarGzOpen opens (truncating) the file: 0, or 1 with "Error: Failed
//   to open <path>.".
// - TessarGzWrite appends text; a failure is remembered and reported by
//   TessarGzClose.
// - TessarGzClose finishes the stream and closes the file in every case: 0,
//   or 1 with "Error: Failed to write <path>." (a failed deflate, write or
//   close), and the partial file is then removed (a regular file or a link
//   in its place, never a device). Call it exactly once after a successful
//   open, or TessarGzAbandon instead, which closes and removes the file (for
//   a run that failed elsewhere).
// - The output is the same bytes for the same text on every run (no time
//   stamp in the gzip header). One thread per writer.
#ifndef VARNEL_TESSAR_GENOTYPE_GZ_OUT_H_
#define VARNEL_TESSAR_GENOTYPE_GZ_OUT_H_

#include <zlib.h>

#include <cstdio>
#include <string>

namespace varnel2 {

struct TessarGzOutStruct {
  FILE* file = nullptr;
  z_stream zs;
  bool zs_open = false;
  bool failed = false;
  std::string path;
  std::string text;  // not yet deflated
  std::string packed;
};

int TessarGzOpen(const std::string& path, TessarGzOutStruct* out, std::string* err);

void TessarGzWrite(TessarGzOutStruct* out, const char* text, size_t len);
inline void TessarGzWrite(TessarGzOutStruct* out, const std::string& text) {
  TessarGzWrite(out, text.data(), text.size());
}

int TessarGzClose(TessarGzOutStruct* out, std::string* err);

void TessarGzAbandon(TessarGzOutStruct* out);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_GZ_OUT_H_

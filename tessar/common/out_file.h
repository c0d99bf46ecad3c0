// Result files of tessar's runs: opening one for writing and closing it so
// that a failed or short write is reported rather than leaving a file that
// looks complete.
//
// Contract: TessarOpenOutput returns the open stream (truncating the file),
// or null after printing "Error: Failed to open <path>." to standard error.
// TessarCloseOutput closes the stream in every case and returns 0, or 1
// after printing "Error: Failed to write <path>." when a write or the close
// failed; the partly written file (or a link in its place) is then
// removed, never a device or what a link points to. The caller owns the stream between the two calls. Neither logs.
#ifndef VARNEL_TESSAR_COMMON_OUT_FILE_H_
#define VARNEL_TESSAR_COMMON_OUT_FILE_H_

#include <cstdio>
#include <string>

namespace varnel2 {

FILE* TessarOpenOutput(const std::string& path);

int TessarCloseOutput(FILE* f, const std::string& path);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_COMMON_OUT_FILE_H_

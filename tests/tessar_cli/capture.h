// Captures what a piece of code writes to standard output and standard error.
#ifndef VARNEL_TESTS_TESSAR_CLI_CAPTURE_H_
#define VARNEL_TESTS_TESSAR_CLI_CAPTURE_H_

#include <unistd.h>

#include <cstdio>
#include <string>

namespace varnel2 {

inline std::string SlurpFile(FILE* f) {
  std::string s;
  // Writing leaves the position at the end, so without the rewind a capture file would read back
  // empty.
  rewind(f);
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  return s;
}

struct Captured {
  int status;
  std::string out;
  std::string err;
};

template <class Fn>
Captured CaptureOutput(Fn fn) {
  // Text buffered before the call must go out now, or it would land in the capture.
  fflush(stdout);
  fflush(stderr);
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  Captured c;
  c.status = fn();
  // The second flush must come before descriptors 1 and 2 are restored, or buffered output would
  // escape the capture.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  c.out = SlurpFile(out);
  c.err = SlurpFile(err);
  fclose(out);
  fclose(err);
  return c;
}

}  // namespace varnel2

#endif  // VARNEL_TESTS_TESSAR_CLI_CAPTURE_H_

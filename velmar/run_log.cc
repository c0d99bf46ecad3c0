// velmar's log; see run_log.h.
#include "velmar/run_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace varnel2 {

namespace {

// The log's state between Begin and End (driver thread only).
struct LogStateStruct {
  FILE* real_stdout = nullptr;  // null when no log is open
  char* text = nullptr;
  size_t len = 0;
  size_t cap = 0;
  bool out_of_memory = false;
};

LogStateStruct g_velmar_log;

void Append(const char* bytes, size_t size) {
  LogStateStruct& s = g_velmar_log;
  if (s.out_of_memory || size == 0) return;
  if (s.len + size > s.cap) {
    size_t cap = s.cap ? s.cap : 4096;
    while (cap < s.len + size) cap *= 2;
    char* text = static_cast<char*>(realloc(s.text, cap));
    if (!text) {
      s.out_of_memory = true;
      return;
    }
    s.text = text;
    s.cap = cap;
  }
  memcpy(s.text + s.len, bytes, size);
  s.len += size;
}

// The stream in stdout's place: every byte goes on to the real standard
// output and into the log. A failing standard output (a closed pipe) does
// not stop the log, just as it did not stop the run before.
ssize_t TeeWrite(void*, const char* bytes, size_t size) {
  fwrite(bytes, 1, size, g_velmar_log.real_stdout);
  Append(bytes, size);
  return static_cast<ssize_t>(size);
}

int TeeClose(void*) { return 0; }

// Writes the log file; 0, 1 when it cannot be opened, 2 when writing fails.
int WriteLogFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return 1;
  const LogStateStruct& s = g_velmar_log;
  bool ok = fwrite(s.text, 1, s.len, f) == s.len && !s.out_of_memory;
  if (fclose(f) != 0) ok = false;
  if (ok) return 0;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(path.c_str());
  return 2;
}

}  // namespace

int VelmarLogBegin() {
  LogStateStruct& s = g_velmar_log;
  fflush(stdout);
  cookie_io_functions_t io = {nullptr, TeeWrite, nullptr, TeeClose};
  FILE* tee = fopencookie(nullptr, "w", io);
  if (!tee) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  // Lines reach a terminal as they are printed, as they did before.
  if (isatty(fileno(stdout))) setvbuf(tee, nullptr, _IOLBF, 0);
  s.real_stdout = stdout;
  stdout = tee;
  return 0;
}

void VelmarLogWarning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  vfprintf(stderr, fmt, args);
  va_end(args);
  if (g_velmar_log.real_stdout) {
    // Lines already printed to stdout come first in the log.
    fflush(stdout);
    char* line = nullptr;
    const int len = vasprintf(&line, fmt, copy);
    if (len < 0) {
      g_velmar_log.out_of_memory = true;
    } else {
      Append(line, static_cast<size_t>(len));
      free(line);
    }
  }
  va_end(copy);
}

int VelmarLogEnd(const char* out_prefix, bool report) {
  LogStateStruct& s = g_velmar_log;
  if (!s.real_stdout) return 0;
  fclose(stdout);  // flushes the last lines through TeeWrite
  stdout = s.real_stdout;
  fflush(stdout);
  s.real_stdout = nullptr;
  // A run that ended before its first line leaves no log.
  const std::string path = std::string(out_prefix) + ".log";
  const int rc = s.len || s.out_of_memory ? WriteLogFile(path) : 0;
  free(s.text);
  s = LogStateStruct();
  if (rc == 0 || !report) return 0;
  if (rc == 1) {
    fprintf(stderr, "Error: Failed to open %s for writing.\n", path.c_str());
  } else {
    fprintf(stderr, "Error: Failed to write %s.\n", path.c_str());
  }
  return 1;
}

}  // namespace varnel2

// Progress line on a terminal's standard error (see progress.h).
#include "tessar/common/progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace varnel2 {

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

void TessarFormatDuration(double seconds, char* buf, uint32_t buf_size) {
  // Rounding comes before the form is chosen, so 59.6 prints as "1m00s", not "60s"; a negative or
  // NaN input counts as 0.
  const uint64_t s = seconds > 0 ? static_cast<uint64_t>(seconds + 0.5) : 0;
  if (s < 60) {
    snprintf(buf, buf_size, "%lus", static_cast<unsigned long>(s));
  } else if (s < 3600) {
    snprintf(buf, buf_size, "%lum%02lus", static_cast<unsigned long>(s / 60),
             static_cast<unsigned long>(s % 60));
  } else {
    snprintf(buf, buf_size, "%luh%02lum", static_cast<unsigned long>(s / 3600),
             static_cast<unsigned long>((s / 60) % 60));
  }
}

void TessarProgressStart(TessarProgressStruct* p, const char* what, uint64_t total) {
  p->on = isatty(STDERR_FILENO) == 1;
  p->what = what;
  p->total = total;
  p->start = Now();
  // Zero rather than the start time, so that the first update is normally not held back by the
  // quarter-second limit.
  p->last = 0;
}

void TessarProgressUpdate(TessarProgressStruct* p, uint64_t done) {
  if (!p->on) return;
  const double now = Now();
  // An update that reaches the total is let through however soon it comes.
  if (now - p->last < 0.25 && done < p->total) return;
  p->last = now;
  const double elapsed = now - p->start;
  char e[32];
  char r[32];
  TessarFormatDuration(elapsed, e, sizeof(e));
  // The estimate assumes the average rate so far: 20 of 100 done in 10 s gives 10 / 20 * 80 = 40
  // s. The bounds prevent a division by zero and a wrapped unsigned difference.
  if (done > 0 && done < p->total) {
    TessarFormatDuration(elapsed / static_cast<double>(done) *
                             static_cast<double>(p->total - done), r, sizeof(r));
    // The carriage return restarts the line, and the closing escape erases what a longer earlier
    // text left behind.
    fprintf(stderr, "\r%s: %lu/%lu, %s elapsed, about %s remaining  \033[K", p->what,
            static_cast<unsigned long>(done), static_cast<unsigned long>(p->total), e, r);
  } else {
    fprintf(stderr, "\r%s: %lu/%lu, %s elapsed\033[K", p->what,
            static_cast<unsigned long>(done), static_cast<unsigned long>(p->total), e);
  }
  fflush(stderr);
}

void TessarProgressEnd(TessarProgressStruct* p) {
  if (!p->on) return;
  fputs("\r\033[K", stderr);
  fflush(stderr);
  // Later updates print nothing until the record is started again.
  p->on = false;
}

}  // namespace varnel2

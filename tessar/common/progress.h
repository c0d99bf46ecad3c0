// Progress of long work on standard error, only when standard error is a
// terminal: "<what>: <done>/<total>, <elapsed> elapsed, about <remaining>
// remaining" on one line that is rewritten in place (at most a few times a
// second) and cleared at the end. Nothing of it reaches the log or a
// redirected standard error.
//
// Contract: one record per piece of work, owned and updated by one thread.
// Prints nothing (and costs one clock read per update) when standard error
// is not a terminal.
#ifndef VARNEL_TESSAR_COMMON_PROGRESS_H_
#define VARNEL_TESSAR_COMMON_PROGRESS_H_

#include <cstdint>

namespace varnel2 {

struct TessarProgressStruct {
  bool on = false;
  const char* what = "";
  uint64_t total = 0;
  double start = 0;
  double last = 0;
};

void TessarProgressStart(TessarProgressStruct* p, const char* what, uint64_t total);
void TessarProgressUpdate(TessarProgressStruct* p, uint64_t done);
void TessarProgressEnd(TessarProgressStruct* p);

// Seconds as "45s", "3m05s" or "2h03m", for the progress line.
void TessarFormatDuration(double seconds, char* buf, uint32_t buf_size);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_COMMON_PROGRESS_H_

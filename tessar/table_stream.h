// Line streams of tessar's table readers: a scope guard that cleans a stream
// up on every path out of a reader, and the reading of a table's header line
// with the messages every reader shares.
//
// Contract: TessarReadHeaderLine returns 0 with *header at the first field of
// the header line (leading spaces and tabs skipped; the stream is moved past
// that line), or 1 after printing "Error: Failed to read %s.\n" (the line
// reader failed) or "Error: %s is empty.\n" (no first line, or a blank one).
// Single-threaded, like the readers; the line reader's own threads are
// stopped by the guard.
#ifndef VARNEL_TESSAR_TABLE_STREAM_H_
#define VARNEL_TESSAR_TABLE_STREAM_H_

#include "foundation/text_stream.h"

namespace varnel2 {

struct TessarStreamGuard {
  TextStreamStruct txs;
  TessarStreamGuard() { PreinitTextStream(&txs); }
  ~TessarStreamGuard() { CleanupTextStream(&txs, nullptr); }
  TessarStreamGuard(const TessarStreamGuard&) = delete;
  TessarStreamGuard& operator=(const TessarStreamGuard&) = delete;
  // Closes now; true when closing reported a read failure of the file.
  bool Close() {
    CrxErr reterr = kCrxRetSuccess;
    return CleanupTextStream(&txs, &reterr);
  }
};

int TessarReadHeaderLine(const char* path, TextStreamStruct* txs,
                         const char** header);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_TABLE_STREAM_H_

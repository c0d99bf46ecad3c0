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

#include "foundation/fields.h"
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

// Hands every data row after the header to parse_row, which takes the row's
// first field and returns the byte after its line feed. kCrxRetSuccess at
// the end of the data (end of input or the first empty line), else the line
// reader's failure, which is never taken as the end. A template so that the
// row parser inlines into the loop.
template <class ParseRow>
CrxErr TessarForEachRow(TextStreamStruct* txs, ParseRow parse_row) {
  for (;;) {
    if (txs->line_iter == txs->line_stop) {
      const CrxErr err = TextAdvance(txs);
      if (err == kCrxRetEof) return kCrxRetSuccess;
      if (err != kCrxRetSuccess) return err;
    }
    const char* p = txs->line_iter;
    const char* stop = txs->line_stop;
    while (p != stop) {
      p = SkipBlanks(p);
      if (!IsFieldByte(*p)) return kCrxRetSuccess;
      p = parse_row(p);
    }
    txs->line_iter = const_cast<char*>(p);
  }
}

}  // namespace varnel2

#endif  // VARNEL_TESSAR_TABLE_STREAM_H_

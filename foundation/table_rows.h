// Walking the rows of a text table through the line reader: a scope guard
// that cleans a stream up on every path out of a reader, the header line,
// and a loop that hands each data row to the caller.
//
// Contract: nothing here prints; the callers print their own messages.
// TableHeaderLine returns kCrxRetSuccess with *header at the first field of
// the first line (leading spaces and tabs skipped; the stream is moved past
// that line), kCrxRetEof when there is no first line or it is blank, or the
// line reader's failure. TessarForEachRow never takes a failure of the line
// reader for the end of the data. Single-threaded per stream; the line
// reader's own threads are stopped by the guard.
#ifndef VARNEL_FOUNDATION_TABLE_ROWS_H_
#define VARNEL_FOUNDATION_TABLE_ROWS_H_

#include <type_traits>

#include "foundation/errors.h"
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

inline CrxErr TableHeaderLine(TextStreamStruct* txs, const char** header) {
  const CrxErr first = TextAdvance(txs);
  if (first != kCrxRetSuccess) return first;
  const char* p = SkipBlanks(txs->line_iter);
  if (!IsFieldByte(*p)) return kCrxRetEof;
  txs->line_iter = const_cast<char*>(Rawmemchr(p, '\n')) + 1;
  *header = p;
  return kCrxRetSuccess;
}

// Hands every data row after the header to parse_row, which takes the row's
// first field and returns the byte after its line feed. end_block() runs
// whenever the rows handed over so far are about to be released (before the
// line reader is advanced, and before returning), so that a caller may keep
// pointers into the current rows until then, for instance to process them in
// batches. end_block may return a bool: false stops the walk there, before
// the line reader is advanced again, for a caller that no longer wants the
// rest (the walk then returns kCrxRetSuccess; the caller knows it stopped).
// kCrxRetSuccess at the end of the data (end of input or the first empty
// line), else the line reader's failure, which is never taken as the end. A
// template so that the row parser inlines into the loop.
template <class EndBlock>
inline bool TessarEndBlockGoesOn(EndBlock& end_block) {
  if constexpr (std::is_void<decltype(end_block())>::value) {
    end_block();
    return true;
  } else {
    return end_block();
  }
}

template <class ParseRow, class EndBlock>
CrxErr TessarForEachRow(TextStreamStruct* txs, ParseRow parse_row,
                        EndBlock end_block) {
  for (;;) {
    if (txs->line_iter == txs->line_stop) {
      if (!TessarEndBlockGoesOn(end_block)) return kCrxRetSuccess;
      const CrxErr err = TextAdvance(txs);
      if (err == kCrxRetEof) return kCrxRetSuccess;
      if (err != kCrxRetSuccess) return err;
    }
    const char* p = txs->line_iter;
    const char* stop = txs->line_stop;
    while (p != stop) {
      p = SkipBlanks(p);
      if (!IsFieldByte(*p)) {
        end_block();
        return kCrxRetSuccess;
      }
      p = parse_row(p);
    }
    txs->line_iter = const_cast<char*>(p);
  }
}

template <class ParseRow>
CrxErr TessarForEachRow(TextStreamStruct* txs, ParseRow parse_row) {
  return TessarForEachRow(txs, parse_row, [] {});
}

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_TABLE_ROWS_H_

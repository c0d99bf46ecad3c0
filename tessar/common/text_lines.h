// One line at a time from the line reader, for the readers of lists and
// genotype files (.bim, .fam, VCF, .annot, ID lists, trait and cell-type lists).
//
// Contract: TessarNextLine hands the next line with its leading spaces and
// tabs skipped; the line stays valid until the next call. kTessarLineEnd
// at the end of the input or at an empty line (the data end there,
// whatever follows); kTessarLineFail when the line reader failed, which is
// never taken as the end. Single-threaded per stream; nothing is printed.
#ifndef VARNEL_TESSAR_COMMON_TEXT_LINES_H_
#define VARNEL_TESSAR_COMMON_TEXT_LINES_H_

#include "foundation/fields.h"
#include "foundation/text_stream.h"

namespace varnel2 {

enum TessarLineResult { kTessarLineOk, kTessarLineEnd, kTessarLineFail };

inline TessarLineResult TessarNextLine(TextStreamStruct* txs, const char** line) {
  if (txs->line_iter == txs->line_stop) {
    const CrxErr ret = TextAdvance(txs);
    if (ret == kCrxRetEof) return kTessarLineEnd;
    if (ret != kCrxRetSuccess) return kTessarLineFail;
  }
  const char* p = SkipBlanks(txs->line_iter);
  txs->line_iter = const_cast<char*>(Rawmemchr(p, '\n')) + 1;
  if (!IsFieldByte(*p)) return kTessarLineEnd;
  *line = p;
  return kTessarLineOk;
}

// The next field at or after *p (blanks skipped): false when the line's
// fields are used up, else [*start, *p) is the field.
inline bool TessarNextField(const char** p, const char** start) {
  const char* q = SkipBlanks(*p);
  if (!IsFieldByte(*q)) {
    *p = q;
    return false;
  }
  *start = q;
  *p = FieldEnd(q);
  return true;
}

}  // namespace varnel2

#endif  // VARNEL_TESSAR_COMMON_TEXT_LINES_H_

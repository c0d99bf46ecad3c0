// read_lines FILE: reads every line of FILE (plain, gzip, BGZF or zstd)
// through the line reader, the way the table readers do, and prints the
// number of lines and bytes. Exit status 1 with a message on any failure.
#include <cstdio>
#include <cstring>

#include "foundation/text_stream.h"

int main(int argc, char** argv) {
  using namespace varnel2;
  if (argc != 2) {
    fprintf(stderr, "Usage: read_lines FILE\n");
    return 1;
  }
  TextStreamStruct txs;
  PreinitTextStream(&txs);
  if (TextStreamOpen(argv[1], &txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", argv[1]);
    CleanupTextStream(&txs, nullptr);
    return 1;
  }
  uint64_t line_ct = 0;
  uint64_t byte_ct = 0;
  CrxErr reterr = kCrxRetSuccess;
  while (true) {
    if (txs.line_iter == txs.line_stop) {
      reterr = TextAdvance(&txs);
      if (reterr != kCrxRetSuccess) break;
    }
    // One line at a time, as a consumer walks them.
    TextLfWalkStruct walk;
    TextLfWalkInit(txs.line_iter, txs.line_stop, &walk);
    const char* line = txs.line_iter;
    for (const char* lf; (lf = TextLfNext(&walk)) != nullptr; line = lf + 1) {
      ++line_ct;
      byte_ct += static_cast<uint64_t>(lf + 1 - line);
    }
    txs.line_iter = txs.line_stop;
  }
  if (reterr == kCrxRetEof) reterr = kCrxRetSuccess;
  CleanupTextStream(&txs, &reterr);
  if (reterr != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to read %s.\n", argv[1]);
    return 1;
  }
  printf("%llu lines, %llu bytes\n", static_cast<unsigned long long>(line_ct),
         static_cast<unsigned long long>(byte_ct));
  return 0;
}

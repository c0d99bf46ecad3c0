// Fuzz target: the line reader over any bytes, which the content decides to
// be plain text, gzip, BGZF, zstd or bzip2 (the seeds hold one of each
// kind). Whatever the bytes, the reader must
// hand over whole lines ending in '\n' and end with the end of input or a
// failure code; plain text must come back byte for byte (plus the final
// '\n'). The size of the input picks 1 to 5 BGZF decoder workers, and
// reading stops after 64 MiB of lines so that a small compressed input that
// inflates hugely still ends quickly (stopping early exercises cleanup of a
// running reader).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/compress.h"
#include "foundation/text_stream.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

constexpr size_t kReadLimit = 64 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  TextStreamStruct txs;
  PreinitTextStream(&txs);
  const uint32_t threads = static_cast<uint32_t>(size % 5) + 1;
  CrxErr err = TextStreamOpenEx(file.path, 1 << 20, 0, threads, nullptr, &txs);
  const bool plain =
      DetectCompressionType(data, size < 16 ? static_cast<uint32_t>(size) : 16) ==
      kCompressionNone;
  std::string got;
  size_t total = 0;
  while (err == kCrxRetSuccess && total < kReadLimit) {
    err = TextAdvance(&txs);
    if (err != kCrxRetSuccess) break;
    const size_t len = static_cast<size_t>(txs.line_stop - txs.line_iter);
    if (len == 0 || txs.line_stop[-1] != '\n') abort();
    if (plain) got.append(txs.line_iter, len);
    total += len;
    txs.line_iter = txs.line_stop;
  }
  if (err == kCrxRetSuccess && total < kReadLimit) abort();
  if (err != kCrxRetSuccess && err != kCrxRetEof && !txs.err_text) abort();
  CleanupTextStream(&txs, nullptr);
  if (plain && err == kCrxRetEof) {
    std::string want(reinterpret_cast<const char*>(data), size);
    if (!want.empty() && want.back() != '\n') want.push_back('\n');
    if (got != want) abort();
  }
  return 0;
}

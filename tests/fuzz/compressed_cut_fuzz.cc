// Fuzz target: damaged compressed files. The input is a small header and a
// text; the text is compressed as gzip (one member), BGZF (small blocks),
// zstd (one frame after a skippable frame) or bzip2 (one stream of 100 000
// byte blocks), then the compressed file is cut short or has one byte
// changed, and read through the line reader.
//
// Header: byte 0 picks the kind (bits 0-1) and cut or change (bit 2); bytes
// 1-2 place the damage as a fraction of the compressed size; byte 3 is the
// XOR mask of a change; byte 4 sets the BGZF block size (1 to 256 bytes).
//
// A file cut anywhere but between whole BGZF blocks (or right after zstd's
// skippable frame) must fail to read: never end quietly with part of the
// text. A cut between BGZF blocks yields exactly the text of those blocks.
// A changed gzip byte (past the magic and method) or bzip2 byte (past the
// magic and block size digit) either fails or leaves the text intact: the
// CRC32 checks must catch every change of the data. BGZF ignores
// its CRC32 and zstd frames carry no checksum here, so their changed files
// only have to end without a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/text_stream.h"
#include "tests/fuzz/fuzz_file.h"
#include "tests/text_stream/fixtures.h"

namespace {

using namespace varnel2;
using namespace varnel2::testing_fixtures;

constexpr size_t kHeaderLen = 5;
constexpr size_t kZstdSkippableLen = 12;

// Reads the whole file; the lines on success, the failure code otherwise.
CrxErr ReadAll(const std::string& bytes, uint32_t threads, std::string* out) {
  FuzzFile file(bytes.data(), bytes.size());
  TextStreamStruct txs;
  PreinitTextStream(&txs);
  CrxErr err = TextStreamOpenEx(file.path, 1 << 20, 0, threads, nullptr, &txs);
  while (err == kCrxRetSuccess) {
    err = TextAdvance(&txs);
    if (err == kCrxRetSuccess) {
      out->append(txs.line_iter, txs.line_stop);
      txs.line_iter = txs.line_stop;
    }
  }
  CrxErr close_err = kCrxRetSuccess;
  CleanupTextStream(&txs, &close_err);
  return err == kCrxRetEof ? close_err : err;
}

// Text length of the whole BGZF blocks that end exactly at cut, or -1 when
// cut falls inside a block.
int64_t BgzfTextBefore(const std::string& bgzf, size_t cut) {
  size_t pos = 0;
  int64_t text = 0;
  while (pos < cut) {
    const auto* b = reinterpret_cast<const unsigned char*>(bgzf.data() + pos);
    const size_t bsize = b[16] | (b[17] << 8);
    const size_t end = pos + bsize + 1;
    const auto* t = b + bsize + 1 - 4;
    text += t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24);
    pos = end;
  }
  return pos == cut ? text : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderLen) return 0;
  const uint32_t kind = data[0] & 3;
  const bool change = (data[0] & 4) != 0;
  const uint32_t frac = data[1] | (data[2] << 8);
  const unsigned char mask = data[3] ? data[3] : 1;
  const std::string text(reinterpret_cast<const char*>(data) + kHeaderLen,
                         size - kHeaderLen);
  std::string packed;
  if (kind == 1) {
    BgzfOptions opts;
    opts.max_block_len = 1 + data[4];
    opts.eof_block = (data[0] & 8) != 0;
    packed = Bgzf(text, opts, frac);
  } else if (kind == 2) {
    packed = ZstdFrames(text, 1, frac);
  } else if (kind == 3) {
    packed = Bzip2Streams(text, 1, 1, frac);
  } else {
    packed = GzipMembers(text, 1, frac);
  }
  const size_t at = (packed.size() * frac) >> 16;
  const uint32_t threads = (data[4] % 5) + 1;
  std::string got;
  if (change) {
    packed[at] = static_cast<char>(packed[at] ^ mask);
    const CrxErr err = ReadAll(packed, threads, &got);
    const size_t magic_len = kind == 3 ? 4 : 3;
    if (kind != 1 && kind != 2 && at >= magic_len && err == kCrxRetSuccess &&
        got != ExpectedLines(text)) {
      abort();
    }
    return 0;
  }
  int64_t whole = -1;
  if (kind == 1) whole = BgzfTextBefore(packed, at);
  if (kind == 2 && at == kZstdSkippableLen) whole = 0;
  packed.resize(at);
  const CrxErr err = ReadAll(packed, threads, &got);
  if (at < 4) return 0;  // too short to be recognised as compressed
  if (whole < 0) {
    if (err == kCrxRetSuccess) abort();  // a cut file read as complete
  } else if (err != kCrxRetSuccess ||
             got != ExpectedLines(text.substr(0, static_cast<size_t>(whole)))) {
    abort();
  }
  return 0;
}

// Line reader tests. The truth is always the file's own content: whatever
// the encoding, the lines handed over must be exactly those bytes (plus a
// '\n' after a last line that lacks one), and after a fault they must be a
// prefix of them.
#include "foundation/text_stream.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread_group.h"
#include "tests/text_stream/fixtures.h"

namespace varnel2 {
namespace {

using testing_fixtures::Bgzf;
using testing_fixtures::BgzfOptions;
using testing_fixtures::Bzip2Streams;
using testing_fixtures::ExpectedLines;
using testing_fixtures::GzipMembers;
using testing_fixtures::MakeText;
using testing_fixtures::WriteFile;
using testing_fixtures::ZstdFrames;

constexpr uint32_t kMiB = 1048576;

class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/text_stream_test.XXXXXX";
    const char* d = mkdtemp(templ);
    if (!d) abort();
    path_ = d;
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

enum class Consumer {
  kFast,  // takes each hand-over at once
  kSlow,  // holds each hand-over a while and checks the reader left it alone
};

struct ReadOptions {
  uint32_t max_line_blen = kMaxLongLine;
  uint32_t threads = 2;
  Consumer consumer = Consumer::kFast;
  char* buffer = nullptr;
  uint32_t capacity = 0;
  size_t stop_after_blocks = 0;  // 0: read to the end
};

struct ReadResult {
  CrxErr open_err = kCrxRetSuccess;
  CrxErr end_err = kCrxRetSuccess;  // what the last TextAdvance returned
  std::string err_text;
  std::string data;                // every byte handed over, in order
  bool blocks_well_formed = true;  // non-empty, ending with '\n'
  bool held_blocks_intact = true;
  bool cleanup_ret = false;
  uint32_t capacity_seen = 0;  // largest buffer capacity seen while reading
};

ReadResult ReadAll(const std::string& path, const ReadOptions& opts) {
  ReadResult res;
  TextStreamStruct txs;
  PreinitTextStream(&txs);
  res.open_err = TextStreamOpenEx(path.c_str(), opts.max_line_blen,
                                  opts.capacity, opts.threads, opts.buffer,
                                  &txs);
  if (res.open_err == kCrxRetSuccess) {
    size_t blocks = 0;
    while (true) {
      const CrxErr err = TextAdvance(&txs);
      if (err != kCrxRetSuccess) {
        res.end_err = err;
        if (txs.err_text) res.err_text = txs.err_text;
        EXPECT_EQ(txs.status, err);
        break;
      }
      if (txs.buffer_capacity > res.capacity_seen) {
        res.capacity_seen = txs.buffer_capacity;
      }
      const char* start = txs.line_iter;
      const size_t len = static_cast<size_t>(txs.line_stop - start);
      if (!len || start[len - 1] != '\n') res.blocks_well_formed = false;
      // The line-feed walk over a real hand-over, while the reader runs.
      TextLfWalkStruct walk;
      TextLfWalkInit(start, txs.line_stop, &walk);
      const char* expect_lf = start;
      for (const char* lf; (lf = TextLfNext(&walk)) != nullptr;
           expect_lf = lf + 1) {
        expect_lf = static_cast<const char*>(memchr(expect_lf, '\n', len));
        if (lf != expect_lf) res.blocks_well_formed = false;
      }
      if (expect_lf != txs.line_stop) res.blocks_well_formed = false;
      if (opts.consumer == Consumer::kSlow) {
        const std::string copy(start, len);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (memcmp(copy.data(), start, len) != 0) {
          res.held_blocks_intact = false;
        }
      }
      res.data.append(start, len);
      txs.line_iter = txs.line_stop;
      if (++blocks == opts.stop_after_blocks) break;
    }
  } else if (txs.err_text) {
    res.err_text = txs.err_text;
  }
  CrxErr reterr = kCrxRetSuccess;
  res.cleanup_ret = CleanupTextStream(&txs, &reterr);
  EXPECT_EQ(res.cleanup_ret, reterr == kCrxRetReadFail);
  EXPECT_EQ(txs.status, kCrxRetEof);
  EXPECT_EQ(txs.handoff, nullptr);
  EXPECT_EQ(txs.file, nullptr);
  return res;
}

bool IsPrefix(const std::string& prefix, const std::string& whole) {
  return prefix.size() <= whole.size() &&
         whole.compare(0, prefix.size(), prefix) == 0;
}

struct Encoding {
  const char* name;
  std::string (*encode)(const std::string&);
};

std::string Plain(const std::string& s) { return s; }
std::string Gzip1(const std::string& s) { return GzipMembers(s, 1, 1); }
std::string Gzip7(const std::string& s) { return GzipMembers(s, 7, 2); }
std::string BgzfEof(const std::string& s) { return Bgzf(s, BgzfOptions(), 3); }
std::string BgzfNoEof(const std::string& s) {
  BgzfOptions o;
  o.eof_block = false;
  o.random_block_sizes = false;
  return Bgzf(s, o, 4);
}
std::string BgzfBadCrc(const std::string& s) {
  BgzfOptions o;
  o.bad_crc = true;
  o.empty_blocks = true;
  return Bgzf(s, o, 5);
}
std::string Zstd5(const std::string& s) { return ZstdFrames(s, 5, 6); }
// Blocks of 100 000 bytes, so that a stream holds many.
std::string Bzip2x3(const std::string& s) { return Bzip2Streams(s, 3, 1, 7); }

const Encoding kEncodings[] = {
    {"plain", Plain},           {"gzip", Gzip1},
    {"gzip-7-members", Gzip7},  {"bgzf", BgzfEof},
    {"bgzf-no-eof", BgzfNoEof}, {"bgzf-bad-crc-empty-blocks", BgzfBadCrc},
    {"zstd-5-frames", Zstd5},   {"bzip2-3-streams", Bzip2x3},
};

// ---------------------------------------------------------------------------
// Identical lines across encodings.

class BigText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // About 24 MiB with lines of 0 bytes up to 6 MiB and a last line
    // without '\n', so that hand-overs, wraps, moves and buffer growth all
    // happen at varied offsets.
    content_ = new std::string(
        MakeText(11, 24 * kMiB, {1536 * 1024, 3 * kMiB, 6 * kMiB}, false));
    expected_ = new std::string(ExpectedLines(*content_));
    for (const Encoding& e : kEncodings) {
      WriteFile(dir_->File(e.name), e.encode(*content_));
    }
  }
  static void TearDownTestSuite() {
    delete content_;
    delete expected_;
    delete dir_;
  }
  static std::string Path(const char* name) { return dir_->File(name); }

  static TempDir* dir_;
  static std::string* content_;
  static std::string* expected_;
};

TempDir* BigText::dir_ = nullptr;
std::string* BigText::content_ = nullptr;
std::string* BigText::expected_ = nullptr;

TEST_F(BigText, EveryEncodingGivesTheSameLines) {
  for (const Encoding& e : kEncodings) {
    const bool bgzf = strncmp(e.name, "bgzf", 4) == 0;
    const std::vector<uint32_t> thread_cts =
        bgzf ? std::vector<uint32_t>{1, 2, 5, 64} : std::vector<uint32_t>{2};
    for (uint32_t threads : thread_cts) {
      SCOPED_TRACE(std::string(e.name) + ", " + std::to_string(threads) +
                   " decompression threads");
      ReadOptions opts;
      opts.threads = threads;
      const ReadResult r = ReadAll(Path(e.name), opts);
      ASSERT_EQ(r.open_err, kCrxRetSuccess) << r.err_text;
      EXPECT_EQ(r.end_err, kCrxRetEof) << r.err_text;
      EXPECT_TRUE(r.blocks_well_formed);
      EXPECT_FALSE(r.cleanup_ret);
      ASSERT_EQ(r.data.size(), expected_->size());
      EXPECT_TRUE(r.data == *expected_);
      // The 6 MiB line needs the buffer doubled twice: 2 -> 4 -> 8 MiB.
      EXPECT_EQ(r.capacity_seen, 8 * kMiB);
    }
  }
}

TEST_F(BigText, SlowConsumerKeepsItsLinesWhileTheReaderRunsAhead) {
  for (const char* name :
       {"plain", "bgzf", "zstd-5-frames", "gzip", "bzip2-3-streams"}) {
    SCOPED_TRACE(name);
    ReadOptions opts;
    opts.consumer = Consumer::kSlow;
    const ReadResult r = ReadAll(Path(name), opts);
    EXPECT_EQ(r.end_err, kCrxRetEof) << r.err_text;
    EXPECT_TRUE(r.held_blocks_intact);
    EXPECT_TRUE(r.data == *expected_);
  }
}

TEST_F(BigText, StoppingEarlyReleasesEverything) {
  // Cleanup while the reader (and BGZF's workers) are mid-file: no hang, no
  // leak (the sanitizer runs check the latter).
  for (const Encoding& e : kEncodings) {
    for (size_t blocks : {1, 5}) {
      SCOPED_TRACE(std::string(e.name) + " after " + std::to_string(blocks));
      ReadOptions opts;
      opts.stop_after_blocks = blocks;
      const ReadResult r = ReadAll(Path(e.name), opts);
      // Hand-overs can be large, so a few may already reach the end.
      EXPECT_TRUE(r.end_err == kCrxRetSuccess || r.end_err == kCrxRetEof);
      EXPECT_TRUE(IsPrefix(r.data, *expected_));
      EXPECT_FALSE(r.cleanup_ret);
    }
  }
}

TEST(TextStreamSmall, EdgeContentsReadAlikeInEveryEncoding) {
  TempDir dir;
  std::string exact_chunk(kMiB - 1, 'a');
  exact_chunk += '\n';
  const std::string cases[] = {
      "",
      "x",
      "\n",
      "\n\n\n",
      "a\r\nb\r\n\r\n",
      "no final line feed",
      exact_chunk + exact_chunk + "tail",             // lines end at 1 MiB
      std::string(2 * kMiB - 17, 'b') + "\nc\n",      // near the buffer size
      std::string(5 * kMiB, '\n'),                    // only empty lines
      MakeText(7, 3 * kMiB, {}, true),
  };
  for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
    const std::string expected = ExpectedLines(cases[c]);
    for (const Encoding& e : kEncodings) {
      SCOPED_TRACE("case " + std::to_string(c) + ", " + e.name);
      const std::string path = dir.File(e.name);
      WriteFile(path, e.encode(cases[c]));
      const ReadResult r = ReadAll(path, ReadOptions());
      ASSERT_EQ(r.open_err, kCrxRetSuccess) << r.err_text;
      EXPECT_EQ(r.end_err, kCrxRetEof) << r.err_text;
      EXPECT_TRUE(r.blocks_well_formed);
      EXPECT_TRUE(r.data == expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Faults: the code and text, and the lines before the fault kept.

// Offset of the BGZF block with the given index.
size_t BgzfBlockOffset(const std::string& bgzf, size_t index) {
  size_t off = 0;
  for (size_t i = 0; i < index; ++i) {
    const unsigned bsize = static_cast<unsigned char>(bgzf[off + 16]) |
                           (static_cast<unsigned char>(bgzf[off + 17]) << 8);
    off += bsize + 1;
  }
  return off;
}

struct FaultCase {
  const char* name;
  std::string (*make)(const std::string& content);
  CrxErr code;
  const char* text;  // null: any non-empty text (zlib's or zstd's own)
  bool fault_late;   // the fault lies well past the first 4 MiB of lines
  // Whether every byte handed over is right. Corrupt deflate data can
  // inflate to wrong bytes before zlib notices (at the latest at the
  // member's CRC), and a stream decoder cannot hold them back.
  bool exact_prefix = true;
};

std::string GzipCutHalf(const std::string& s) {
  const std::string z = GzipMembers(s, 1, 1);
  return z.substr(0, z.size() / 2);
}
std::string GzipCutInHeader(const std::string& s) {
  return GzipMembers(s, 1, 1).substr(0, 10);
}
std::string GzipCorrupt(const std::string& s) {
  std::string z = GzipMembers(s, 3, 1);
  for (size_t i = z.size() * 3 / 4; i < z.size() * 3 / 4 + 64; ++i) {
    z[i] = static_cast<char>(~z[i]);
  }
  return z;
}
std::string GzipBadTrailer(const std::string& s) {
  std::string z = GzipMembers(s, 1, 1);
  z[z.size() - 6] ^= 1;  // CRC32 of the only member
  return z;
}
std::string ZstdCutHalf(const std::string& s) {
  const std::string z = ZstdFrames(s, 1, 1);
  return z.substr(0, z.size() / 2);
}
std::string ZstdTrailingJunk(const std::string& s) {
  return ZstdFrames(s, 3, 1) + "this is not a zstd frame";
}
std::string Bzip2CutHalf(const std::string& s) {
  const std::string z = Bzip2Streams(s, 2, 9, 1);
  return z.substr(0, z.size() / 2);
}
std::string Bzip2CutInHeader(const std::string& s) {
  return Bzip2Streams(s, 1, 9, 1).substr(0, 10);
}
std::string Bzip2CutBeforeStreamEnd(const std::string& s) {
  const std::string z = Bzip2Streams(s, 1, 9, 1);
  return z.substr(0, z.size() - 6);  // inside the end marker and its CRC
}
std::string Bzip2Corrupt(const std::string& s) {
  std::string z = Bzip2Streams(s, 3, 1, 1);
  for (size_t i = z.size() * 3 / 4; i < z.size() * 3 / 4 + 64; ++i) {
    z[i] = static_cast<char>(~z[i]);
  }
  return z;
}
std::string Bzip2BadStreamCrc(const std::string& s) {
  std::string z = Bzip2Streams(s, 1, 9, 1);
  z[z.size() - 2] ^= 0x10;  // the combined CRC, just before the padding
  return z;
}
std::string Bzip2TrailingJunk(const std::string& s) {
  return Bzip2Streams(s, 2, 9, 1) + "this is not a bzip2 stream";
}
std::string BgzfCutInBlock(const std::string& s) {
  const std::string z = Bgzf(s, BgzfOptions(), 1);
  return z.substr(0, BgzfBlockOffset(z, 100) + 300);
}
std::string BgzfStrayBytes(const std::string& s) {
  BgzfOptions o;
  o.eof_block = false;
  return Bgzf(s, o, 1) + "stray";
}
std::string BgzfThenGzipMember(const std::string& s) {
  return Bgzf(s, BgzfOptions(), 1) + GzipMembers("more\n", 1, 1);
}
std::string BgzfBadDeflate(const std::string& s) {
  std::string z = Bgzf(s, BgzfOptions(), 1);
  z[BgzfBlockOffset(z, 100) + 18] = 0x07;  // final block of reserved type
  return z;
}
std::string BgzfBadHeader(const std::string& s) {
  std::string z = Bgzf(s, BgzfOptions(), 1);
  z[BgzfBlockOffset(z, 100) + 12] = 'X';  // SI1
  return z;
}
std::string BgzfBadFirstBlock(const std::string& s) {
  std::string z = Bgzf(s, BgzfOptions(), 1);
  z[16] = 10;  // BSIZE below 25
  z[17] = 0;
  return z;
}

TEST(TextStreamFaults, CorruptAndTruncatedInputs) {
  TempDir dir;
  // 8 MiB of short lines: the reader can never be more than a buffer ahead,
  // so a late fault leaves the consumer several MiB of lines first.
  const std::string content = MakeText(21, 8 * kMiB, {}, true);
  const char kMalformedBgzf[] = "Malformed BGZF block";
  const char kBz2Truncated[] =
      "Bz2RawStreamRead: bzip2-compressed file appears to be truncated";
  const FaultCase cases[] = {
      {"gzip cut in half", GzipCutHalf, kCrxRetDecompressFail,
       "GzRawStreamRead: gzipped file appears to be truncated", true},
      {"gzip cut in header", GzipCutInHeader, kCrxRetDecompressFail,
       "GzRawStreamRead: gzipped file appears to be truncated", false},
      {"gzip corrupt data", GzipCorrupt, kCrxRetDecompressFail, nullptr, true,
       false},
      {"gzip bad crc", GzipBadTrailer, kCrxRetDecompressFail, nullptr, true},
      {"zstd cut in half", ZstdCutHalf, kCrxRetDecompressFail,
       "ZstRawStreamRead: zstd-compressed file appears to be truncated", true},
      {"zstd trailing junk", ZstdTrailingJunk, kCrxRetDecompressFail, nullptr,
       true},
      {"bzip2 cut in half", Bzip2CutHalf, kCrxRetDecompressFail,
       kBz2Truncated, true},
      {"bzip2 cut in header", Bzip2CutInHeader, kCrxRetDecompressFail,
       kBz2Truncated, false},
      {"bzip2 cut before the end", Bzip2CutBeforeStreamEnd,
       kCrxRetDecompressFail, kBz2Truncated, true},
      {"bzip2 corrupt data", Bzip2Corrupt, kCrxRetDecompressFail,
       "Bz2RawStreamRead: bzip2-compressed data is corrupt", true, false},
      {"bzip2 bad stream crc", Bzip2BadStreamCrc, kCrxRetDecompressFail,
       "Bz2RawStreamRead: bzip2-compressed data is corrupt", true},
      {"bzip2 trailing junk", Bzip2TrailingJunk, kCrxRetDecompressFail,
       "Bz2RawStreamRead: data after a bzip2 stream is not a bzip2 stream",
       true},
      {"bgzf cut in a block", BgzfCutInBlock, kCrxRetDecompressFail,
       kMalformedBgzf, false},
      {"bgzf stray bytes", BgzfStrayBytes, kCrxRetDecompressFail,
       kMalformedBgzf, true},
      {"bgzf then gzip", BgzfThenGzipMember, kCrxRetDecompressFail,
       kMalformedBgzf, true},
      {"bgzf bad deflate", BgzfBadDeflate, kCrxRetDecompressFail,
       kMalformedBgzf, false},
      {"bgzf bad header", BgzfBadHeader, kCrxRetDecompressFail,
       kMalformedBgzf, false},
  };
  const std::string expected = ExpectedLines(content);
  for (const FaultCase& fc : cases) {
    const std::string path = dir.File("fault");
    WriteFile(path, fc.make(content));
    for (Consumer consumer : {Consumer::kFast, Consumer::kSlow}) {
      SCOPED_TRACE(std::string(fc.name) +
                   (consumer == Consumer::kSlow ? ", slow" : ", fast"));
      ReadOptions opts;
      opts.consumer = consumer;
      const ReadResult r = ReadAll(path, opts);
      ASSERT_EQ(r.open_err, kCrxRetSuccess) << r.err_text;
      EXPECT_EQ(r.end_err, fc.code);
      if (fc.text) {
        EXPECT_EQ(r.err_text, fc.text);
      } else {
        EXPECT_FALSE(r.err_text.empty());
      }
      EXPECT_TRUE(r.blocks_well_formed);
      EXPECT_TRUE(r.held_blocks_intact);
      if (fc.exact_prefix) {
        EXPECT_TRUE(IsPrefix(r.data, expected));
      }
      if (fc.fault_late) {
        EXPECT_GE(r.data.size(), 2 * kMiB);
      }
      EXPECT_FALSE(r.cleanup_ret);  // decode faults are not file errors
    }
  }
  // A malformed first block makes the open itself fail.
  const std::string path = dir.File("badfirst");
  WriteFile(path, BgzfBadFirstBlock(content));
  const ReadResult r = ReadAll(path, ReadOptions());
  EXPECT_EQ(r.open_err, kCrxRetDecompressFail);
  EXPECT_EQ(r.err_text, kMalformedBgzf);
}

TEST(TextStreamFaults, OverlongLineInEveryEncoding) {
  TempDir dir;
  // 4 MiB of short lines, a 1.5 MiB line, more short lines; limit 1 MiB.
  std::string content = MakeText(31, 4 * kMiB, {}, true);
  content += std::string(1536 * 1024, 'L') + "\n";
  content += MakeText(32, kMiB, {}, true);
  const std::string expected = ExpectedLines(content);
  const size_t long_line_at = content.find('L');
  for (const Encoding& e : kEncodings) {
    const std::string path = dir.File(e.name);
    WriteFile(path, e.encode(content));
    for (Consumer consumer : {Consumer::kFast, Consumer::kSlow}) {
      SCOPED_TRACE(e.name);
      ReadOptions opts;
      opts.max_line_blen = kMiB;
      opts.consumer = consumer;
      const ReadResult r = ReadAll(path, opts);
      EXPECT_EQ(r.end_err, kCrxRetMalformedInput);
      EXPECT_EQ(r.err_text, "Pathologically long line");
      EXPECT_TRUE(r.held_blocks_intact);
      EXPECT_TRUE(IsPrefix(r.data, expected));
      EXPECT_LE(r.data.size(), long_line_at);
      EXPECT_GE(r.data.size(), kMiB);
    }
  }
}

TEST(TextStreamFaults, LineLengthLimitIsExact) {
  // max_line_blen counts the '\n'; an appended '\n' counts too.
  TempDir dir;
  struct Case {
    std::string content;
    bool ok;
  } cases[] = {
      {"ab\n" + std::string(kMiB - 1, 'x') + "\ncd\n", true},
      {"ab\n" + std::string(kMiB, 'x') + "\ncd\n", false},
      {"ab\n" + std::string(kMiB - 1, 'x'), true},
      {"ab\n" + std::string(kMiB, 'x'), false},
      {std::string(kMiB - 1, 'x') + "\n" + std::string(kMiB - 1, 'y') + "\n",
       true},
      {std::string(3 * kMiB, 'z') + "\n", false},  // no growth beyond the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    const std::string path = dir.File("limit");
    WriteFile(path, c.content);
    ReadOptions opts;
    opts.max_line_blen = kMiB;
    const ReadResult r = ReadAll(path, opts);
    if (c.ok) {
      EXPECT_EQ(r.end_err, kCrxRetEof) << r.err_text;
      EXPECT_TRUE(r.data == ExpectedLines(c.content));
    } else {
      EXPECT_EQ(r.end_err, kCrxRetMalformedInput);
      EXPECT_EQ(r.err_text, "Pathologically long line");
    }
  }
}

TEST(TextStreamFaults, LongLineCheckOnStretches) {
  // max_line_blen 8; '|' marks where the new bytes start.
  struct Case {
    const char* text;
    bool too_long;
  } cases[] = {
      {"|abcdefg\n", false},       // 8 bytes with its '\n'
      {"|abcdefgh\n", true},       // 9
      {"abcd|efg\nxy", false},     // incomplete line before the new bytes
      {"abcdefgh|\n", true},       // already 8 bytes before the new ones
      {"|ab\nabcdefgh", false},    // 8 bytes so far: decided when more come
      {"|ab\nabcdefghi", true},    // 9 bytes without '\n'
      {"|abcdefg\nabcdefg\n", false},
      {"|a\nb\nabcdefghij\nc\n", true},
      {"|abcdefgh", false},  // whole stretch of 8: nothing can be too long yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* bar = strchr(c.text, '|');
    std::string s(c.text, bar);
    const size_t new_off = s.size();
    s += bar + 1;
    EXPECT_EQ(IsPathologicallyLongLineOrToken(s.data(), s.data() + new_off,
                                              s.data() + s.size(), 8),
              c.too_long);
  }
}

// ---------------------------------------------------------------------------
// Line rules of TextGet and TextOnlyEmptyLinesLeft.

// Every line feed, in order, from stretches of every length up to 300 bytes
// at every offset, in buffers sized exactly (so that the sanitizer runs
// catch a read outside the stretch), against a byte loop.
TEST(TextStreamLines, LineFeedWalkFindsEveryLineFeedInsideItsStretch) {
  uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  };
  for (uint32_t density : {1, 3, 40, 200}) {
    for (uint32_t len = 0; len <= 300; ++len) {
      std::vector<char> buf(len);
      for (char& c : buf) c = (next() % density) ? 'a' + next() % 26 : '\n';
      const char* data = buf.data();
      std::vector<const char*> expected;
      for (uint32_t i = 0; i < len; ++i) {
        if (data[i] == '\n') expected.push_back(data + i);
      }
      TextLfWalkStruct walk;
      TextLfWalkInit(data, data + len, &walk);
      std::vector<const char*> got;
      while (const char* lf = TextLfNext(&walk)) got.push_back(lf);
      ASSERT_EQ(got, expected) << "length " << len << " density " << density;
      EXPECT_EQ(TextLfNext(&walk), nullptr);
    }
  }
}

struct StreamGuard {
  TextStreamStruct txs;
  StreamGuard() { PreinitTextStream(&txs); }
  ~StreamGuard() { CleanupTextStream(&txs, nullptr); }
};

TEST(TextStreamLines, TextGetSkipsBlanksAndStopsAtTheFirstEmptyLine) {
  TempDir dir;
  struct Case {
    std::string content;
    std::vector<std::string> lines;  // as returned, up to their '\n'
    CrxErr final_status;
  } cases[] = {
      {"", {}, kCrxRetEof},
      {"x", {"x"}, kCrxRetEof},
      {" \tabc def\r\n\tg\n", {"abc def\r", "g"}, kCrxRetEof},
      {"a\n\n\n \t\n\r\n", {"a"}, kCrxRetEof},  // trailing empty lines
      {"a\n\nb\n", {"a"}, kCrxRetMalformedInput},
      {"a\n \t\n\tb\n", {"a"}, kCrxRetMalformedInput},
      {"a\n\r\n\x01z\n", {"a"}, kCrxRetEof},  // control bytes start empty lines
      {"\xc3\xa9t\xc3\xa9\n", {"\xc3\xa9t\xc3\xa9"}, kCrxRetEof},
      {"\nabc\n", {}, kCrxRetMalformedInput},
  };
  for (const Case& c : cases) {
    for (const Encoding& e : {kEncodings[0], kEncodings[3], kEncodings[6]}) {
      SCOPED_TRACE(c.content + " / " + e.name);
      const std::string path = dir.File("lines");
      WriteFile(path, e.encode(c.content));
      StreamGuard g;
      ASSERT_EQ(TextStreamOpen(path.c_str(), &g.txs), kCrxRetSuccess);
      std::vector<std::string> got;
      while (const char* line = TextGet(&g.txs)) {
        got.emplace_back(line, strchr(line, '\n'));
      }
      EXPECT_EQ(got, c.lines);
      EXPECT_EQ(g.txs.status, c.final_status);
      EXPECT_TRUE(TextEndedQuietly(&g.txs));
      if (c.final_status == kCrxRetMalformedInput) {
        EXPECT_STREQ(g.txs.err_text, "Unexpected interior empty line");
      }
      if (c.final_status == kCrxRetEof) {
        EXPECT_EQ(TextGet(&g.txs), nullptr);
      }
    }
  }
}

// An over-long line shares its code with an interior empty line, but it is
// a failure, never the quiet end of the data: also when it follows an empty
// line, and also in a compressed file.
TEST(TextStreamLines, OverlongLineIsNeverAQuietEnd) {
  TempDir dir;
  const std::string long_line = std::string(1536 * 1024, 'L') + "\n";
  for (const std::string& content : {"a\n" + long_line + "b\n", "a\n\n" + long_line}) {
    for (const Encoding& e : {kEncodings[0], kEncodings[1], kEncodings[6]}) {
      SCOPED_TRACE(e.name);
      const std::string path = dir.File("long");
      WriteFile(path, e.encode(content));
      StreamGuard g;
      ASSERT_EQ(TextStreamOpenEx(path.c_str(), kMiB, 0, 2, nullptr, &g.txs), kCrxRetSuccess);
      // The line before may or may not be handed over first.
      while (const char* line = TextGet(&g.txs)) EXPECT_EQ(*line, 'a');
      EXPECT_EQ(g.txs.status, kCrxRetMalformedInput);
      EXPECT_STREQ(g.txs.err_text, "Pathologically long line");
      EXPECT_FALSE(TextEndedQuietly(&g.txs));
    }
  }
}

TEST(TextStreamLines, ThreeMiBLineGrowsTheBufferToFourMiB) {
  TempDir dir;
  const std::string path = dir.File("long");
  const std::string line = std::string(3 * kMiB, 'q') + "\n";
  WriteFile(path, "first\n" + line + "last");
  StreamGuard g;
  ASSERT_EQ(TextStreamOpen(path.c_str(), &g.txs), kCrxRetSuccess);
  const char* got = TextGet(&g.txs);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got, 6), "first\n");
  got = TextGet(&g.txs);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(std::string(got, line.size()) == line);
  EXPECT_EQ(g.txs.buffer_capacity, 4 * kMiB);
  got = TextGet(&g.txs);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got, 5), "last\n");
  EXPECT_EQ(TextGet(&g.txs), nullptr);
  EXPECT_EQ(g.txs.status, kCrxRetEof);
}

// ---------------------------------------------------------------------------
// Caller-supplied buffers.

TEST(TextStreamBuffers, CallerBufferIsUsedButNeverGrownOrFreed) {
  TempDir dir;
  const std::string path = dir.File("text");
  const std::string content = MakeText(41, 9 * kMiB, {kMiB - 1}, false);
  WriteFile(path, ZstdFrames(content, 2, 1));
  std::vector<char> buffer(2 * kMiB + 64);
  ReadOptions opts;
  opts.buffer = buffer.data();
  opts.capacity = static_cast<uint32_t>(buffer.size());
  opts.max_line_blen = kMiB + 64;
  for (Consumer consumer : {Consumer::kFast, Consumer::kSlow}) {
    opts.consumer = consumer;
    const ReadResult r = ReadAll(path, opts);
    EXPECT_EQ(r.end_err, kCrxRetEof) << r.err_text;
    EXPECT_TRUE(r.data == ExpectedLines(content));
    EXPECT_EQ(r.capacity_seen, buffer.size());
  }
  // A line that fills the whole caller buffer cannot be helped by growth.
  WriteFile(path, "a\n" + std::string(3 * kMiB, 'x') + "\n");
  opts.max_line_blen = kMiB + 64;
  const ReadResult r = ReadAll(path, opts);
  EXPECT_EQ(r.end_err, kCrxRetMalformedInput);
  EXPECT_EQ(r.err_text, "Pathologically long line");
}

// ---------------------------------------------------------------------------
// Open failures and cleanup.

TEST(TextStreamOpen, RejectedOpens) {
  TempDir dir;
  const std::string path = dir.File("ok");
  WriteFile(path, "a\n");
  std::vector<char> buf(3 * kMiB);
  const char kMaxTooSmall[] =
      "TextFileOpenInternal: enforced_max_line_blen too small (must be at "
      "least max(1 MiB, dst_capacity - 1 MiB))";
  const char kCapTooSmall[] =
      "TextFileOpenInternal: dst_capacity too small (2 MiB minimum)";
  struct Case {
    std::string path;
    uint32_t max_line_blen;
    uint32_t capacity;
    char* buffer;
    CrxErr code;
    const char* text;
  } cases[] = {
      {path, kMiB - 1, 0, nullptr, kCrxRetImproperFunctionCall, kMaxTooSmall},
      {path, kMiB, 3 * kMiB, buf.data(), kCrxRetImproperFunctionCall,
       kMaxTooSmall},
      {path, kMiB, 2 * kMiB - 1, buf.data(), kCrxRetImproperFunctionCall,
       kCapTooSmall},
      {dir.File("missing"), kMaxLongLine, 0, nullptr, kCrxRetOpenFail,
       strerror(ENOENT)},
      {dir.File(""), kMaxLongLine, 0, nullptr, kCrxRetReadFail,
       strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextStreamStruct txs;
    PreinitTextStream(&txs);
    EXPECT_EQ(TextStreamOpenEx(c.path.c_str(), c.max_line_blen, c.capacity, 2,
                               c.buffer, &txs),
              c.code);
    EXPECT_EQ(txs.status, c.code);
    EXPECT_STREQ(txs.err_text, c.text);
    CrxErr reterr = kCrxRetSuccess;
    // Only the directory leaves an error indication on an open FILE.
    const bool file_error = c.code == kCrxRetReadFail;
    EXPECT_EQ(CleanupTextStream(&txs, &reterr), file_error);
    EXPECT_EQ(reterr, file_error ? kCrxRetReadFail : kCrxRetSuccess);
    EXPECT_FALSE(CleanupTextStream(&txs, &reterr));
  }
  // Opening a stream that is already open.
  StreamGuard g;
  ASSERT_EQ(TextStreamOpen(path.c_str(), &g.txs), kCrxRetSuccess);
  EXPECT_EQ(TextStreamOpen(path.c_str(), &g.txs), kCrxRetImproperFunctionCall);
  EXPECT_STREQ(g.txs.err_text,
               "TextFileOpenInternal can't be called on an already-open file");
}

int FailingCreate(pthread_t*, const pthread_attr_t*, ThreadFunc, void*) {
  return EAGAIN;
}

TEST(TextStreamOpen, ThreadCreationFailure) {
  TempDir dir;
  const std::string content = MakeText(51, 300000, {}, true);
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.name);
    const std::string path = dir.File(e.name);
    WriteFile(path, e.encode(content));
    TextStreamStruct txs;
    PreinitTextStream(&txs);
    const PthreadCreateFn saved = g_pthread_create_fn;
    g_pthread_create_fn = FailingCreate;
    // A plain file is read by the consumer itself and needs no thread.
    const bool plain = std::string(e.name) == "plain";
    EXPECT_EQ(TextStreamOpen(path.c_str(), &txs),
              plain ? kCrxRetSuccess : kCrxRetThreadCreateFail);
    if (plain) {
      std::string data;
      while (TextAdvance(&txs) == kCrxRetSuccess) {
        data.append(txs.line_iter, txs.line_stop);
        txs.line_iter = txs.line_stop;
      }
      EXPECT_EQ(txs.status, kCrxRetEof);
      EXPECT_TRUE(data == ExpectedLines(content));
    }
    g_pthread_create_fn = saved;
    EXPECT_FALSE(CleanupTextStream(&txs, nullptr));
  }
}

TEST(TextStreamOpen, CleanupWithoutOpenAndTwice) {
  TextStreamStruct txs;
  PreinitTextStream(&txs);
  CrxErr reterr = kCrxRetSuccess;
  EXPECT_FALSE(CleanupTextStream(&txs, &reterr));
  EXPECT_FALSE(CleanupTextStream(&txs, nullptr));
  EXPECT_EQ(reterr, kCrxRetSuccess);
  EXPECT_EQ(TextAdvance(&txs), kCrxRetEof);
}

}  // namespace
}  // namespace varnel2

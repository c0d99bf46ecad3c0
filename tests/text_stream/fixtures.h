// Fixture writers for the line reader tests: the same bytes as plain text,
// gzip (one or several members), BGZF (blocks written here with zlib) and
// zstd (several frames after a skippable frame) and bzip2 (one or several
// streams), plus a deterministic text generator.
#ifndef VARNEL_TESTS_TEXT_STREAM_FIXTURES_H_
#define VARNEL_TESTS_TEXT_STREAM_FIXTURES_H_

#include <cstdint>
#include <initializer_list>
#include <string>

namespace varnel2 {
namespace testing_fixtures {

// Small deterministic generator (splitmix64).
struct Rng {
  uint64_t state;
  uint64_t Next();
  uint64_t Below(uint64_t n) { return Next() % n; }
};

// Text of about target_bytes: mostly short random lines, runs of empty
// lines, some lines of tens to hundreds of KiB, and the given long lines
// (bytes, without '\n') at random places. Lines may end in "\r\n". When
// final_lf is false the last line has no '\n'.
std::string MakeText(uint64_t seed, size_t target_bytes,
                     const std::initializer_list<size_t>& long_lines,
                     bool final_lf);

// What the reader must hand over for content: the content, plus a '\n' when
// it is non-empty and lacks one at the end.
std::string ExpectedLines(const std::string& content);

std::string GzipMembers(const std::string& content, size_t member_ct,
                        uint64_t seed);

struct BgzfOptions {
  bool eof_block = true;
  bool bad_crc = false;
  bool random_block_sizes = true;  // else every block holds max_block_len
  size_t max_block_len = 65280;     // content bytes per block, at most
  bool empty_blocks = false;       // sprinkle ISIZE-0 blocks in between
};
std::string Bgzf(const std::string& content, const BgzfOptions& opts,
                 uint64_t seed);

// A 12-byte skippable frame, then content in frame_ct zstd frames.
std::string ZstdFrames(const std::string& content, size_t frame_ct,
                       uint64_t seed);

// content in stream_ct bzip2 streams split at random places, each with
// blocks of block_100k x 100 000 bytes (1 to 9).
std::string Bzip2Streams(const std::string& content, size_t stream_ct,
                         int block_100k, uint64_t seed);

void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace testing_fixtures
}  // namespace varnel2

#endif  // VARNEL_TESTS_TEXT_STREAM_FIXTURES_H_

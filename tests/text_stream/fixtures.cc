/*
 * Builds deterministic test inputs in memory: random text first, then the same bytes wrapped as
 * gzip, BGZF, zstd or bzip2, and finally a file on disk. The encoders walk the content with a
 * running position, cut it at random points without regard to line ends, and append one compressed
 * unit per piece. No state is shared between calls; each generator or encoder seeds its own Rng,
 * so equal arguments give the same cuts. Library failures surface as std::runtime_error.
 */
#include "tests/text_stream/fixtures.h"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace varnel2 {
namespace testing_fixtures {

uint64_t Rng::Next() {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

namespace {

void AppendRandomLine(Rng* rng, size_t len, std::string* out) {
  static const char kAlphabet[] =
      "ACGTacgt0123456789.-_:rsE+ \t\t  ACGTNxyz";
  // Drops the terminating NUL. The alphabet has no line feed or carriage return, so a call adds
  // exactly len bytes to one line.
  const size_t alpha_len = sizeof(kAlphabet) - 1;
  for (size_t i = 0; i < len; ++i) {
    out->push_back(kAlphabet[rng->Below(alpha_len)]);
  }
}

void PutLe16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void PutLe32(std::string* out, uint32_t v) {
  PutLe16(out, v & 0xffff);
  PutLe16(out, v >> 16);
}

// One gzip member (or raw deflate when window_bits < 0) of [data, data+len).
std::string Deflate(const char* data, size_t len, int level, int window_bits) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  // 31 makes zlib write a gzip header and trailer; -15 gives bare deflate data, which
  // AppendBgzfBlock frames itself.
  if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Sized from deflateBound so that one Z_FINISH call can complete the stream; anything but
  // Z_STREAM_END is therefore an error.
  std::string out(deflateBound(&zs, len) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs.avail_in = static_cast<uInt>(len);
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void AppendBgzfBlock(const char* data, size_t len, bool bad_crc,
                     std::string* out) {
  std::string cdata = Deflate(data, len, 1, -15);
  // The block size field has 16 bits, so header (18), data and trailer (8) may total at most 65536
  // bytes. Data that compresses badly is stored at level 0 instead.
  if (cdata.size() + 26 > 65536) cdata = Deflate(data, len, 0, -15);
  // The field holds the total size minus one: 2 bytes of deflate data make a 28-byte block and
  // give 27.
  const uint32_t bsize = static_cast<uint32_t>(cdata.size() + 25);
  out->append("\x1f\x8b\x08\x04\0\0\0\0\0\xff", 10);
  PutLe16(out, 6);
  out->append("BC", 2);
  PutLe16(out, 2);
  PutLe16(out, bsize);
  out->append(cdata);
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(len)));
  // The complement differs from the true CRC in every bit, so the mismatch is certain.
  if (bad_crc) crc = ~crc;
  PutLe32(out, crc);
  PutLe32(out, static_cast<uint32_t>(len));
}

}  // namespace

std::string MakeText(uint64_t seed, size_t target_bytes,
                     const std::initializer_list<size_t>& long_lines,
                     bool final_lf) {
  Rng rng{seed};
  std::string out;
  out.reserve(target_bytes + 64);
  std::vector<size_t> pending(long_lines);
  while (out.size() < target_bytes) {
    const uint64_t kind = rng.Below(1000);
    // Long lines are taken from the back of the list. Once none are pending, kinds 0 to 2 fall
    // through to the empty-line branch.
    if (!pending.empty() && kind < 3) {
      AppendRandomLine(&rng, pending.back(), &out);
      pending.pop_back();
    } else if (kind < 40) {
      // Adds 0 to 3 line feeds; the one pushed below makes it 1 to 4 empty lines.
      out.append(rng.Below(4), '\n');  // a run of empty lines
    } else if (kind < 46) {
      AppendRandomLine(&rng, 10000 + rng.Below(300000), &out);
    } else if (kind < 150) {
      AppendRandomLine(&rng, 100 + rng.Below(4000), &out);
    } else {
      AppendRandomLine(&rng, rng.Below(120), &out);
    }
    if (kind % 17 == 0) out.push_back('\r');
    out.push_back('\n');
  }
  // Long lines not drawn by chance go here, so each requested length appears, even if the text
  // overshoots target_bytes.
  for (size_t len : pending) {
    AppendRandomLine(&rng, len, &out);
    out.push_back('\n');
  }
  if (!final_lf) {
    // At least one byte, or the text would still end in a line feed.
    AppendRandomLine(&rng, 1 + rng.Below(200), &out);
  }
  return out;
}

std::string ExpectedLines(const std::string& content) {
  if (content.empty() || content.back() == '\n') return content;
  return content + "\n";
}

std::string GzipMembers(const std::string& content, size_t member_ct,
                        uint64_t seed) {
  Rng rng{seed};
  std::string out;
  size_t pos = 0;
  for (size_t m = 0; m < member_ct; ++m) {
    size_t len = content.size() - pos;
    // Below(len + 1) may return 0 or len, so empty members occur. With 100 bytes and 3 members,
    // draws of 40 and 60 leave the last one empty.
    if (m + 1 < member_ct && len) len = rng.Below(len + 1);
    out += Deflate(content.data() + pos, len, 1, 31);
    pos += len;
  }
  return out;
}

std::string Bgzf(const std::string& content, const BgzfOptions& opts,
                 uint64_t seed) {
  Rng rng{seed};
  std::string out;
  size_t pos = 0;
  while (pos < content.size()) {
    // max_block_len must be at least 1: the modulo needs a nonzero divisor and the loop needs
    // progress.
    size_t len = opts.random_block_sizes ? 1 + rng.Below(opts.max_block_len)
                                         : opts.max_block_len;
    if (len > content.size() - pos) len = content.size() - pos;
    AppendBgzfBlock(content.data() + pos, len, opts.bad_crc, &out);
    pos += len;
    if (opts.empty_blocks && rng.Below(8) == 0) {
      // Keeps a correct CRC even when bad_crc is set.
      AppendBgzfBlock("", 0, false, &out);
    }
  }
  if (opts.eof_block) {
    out.append(
        "\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0\x42\x43\x02\0\x1b\0\x03\0\0\0\0"
        "\0\0\0\0\0",
        28);
  }
  return out;
}

std::string ZstdFrames(const std::string& content, size_t frame_ct,
                       uint64_t seed) {
  Rng rng{seed};
  std::string out;
  PutLe32(&out, 0x184D2A53U);  // skippable frame, 4 bytes of payload
  PutLe32(&out, 4);
  out.append("skip", 4);
  size_t pos = 0;
  for (size_t f = 0; f < frame_ct; ++f) {
    size_t len = content.size() - pos;
    if (f + 1 < frame_ct && len) len = rng.Below(len + 1);
    std::string frame(ZSTD_compressBound(len), '\0');
    const size_t n = ZSTD_compress(&frame[0], frame.size(),
                                   content.data() + pos, len, 1);
    if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
    frame.resize(n);
    out += frame;
    pos += len;
  }
  return out;
}

std::string Bzip2Streams(const std::string& content, size_t stream_ct,
                         int block_100k, uint64_t seed) {
  Rng rng{seed};
  std::string out;
  size_t pos = 0;
  for (size_t k = 0; k < stream_ct; ++k) {
    size_t len = content.size() - pos;
    if (k + 1 < stream_ct && len) len = rng.Below(len + 1);
    // libbz2's stated bound: 1% more than the input, plus 600 bytes.
    std::string stream(len + len / 100 + 600, '\0');
    // In: the room available; out: the compressed size.
    unsigned int n = static_cast<unsigned int>(stream.size());
    if (BZ2_bzBuffToBuffCompress(&stream[0], &n,
                                 const_cast<char*>(content.data() + pos),
                                 static_cast<unsigned int>(len), block_100k,
                                 0, 0) != BZ_OK) {
      throw std::runtime_error("BZ2_bzBuffToBuffCompress");
    }
    stream.resize(n);
    out += stream;
    pos += len;
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  const size_t n = fwrite(bytes.data(), 1, bytes.size(), f);
  // fclose comes first so that the file is closed even after a short write, and so that errors
  // from flushing buffered data are caught.
  if (fclose(f) != 0 || n != bytes.size()) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace testing_fixtures
}  // namespace varnel2

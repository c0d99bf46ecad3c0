/*
 * Buffers text in a SimOutStruct and passes it, uncompressed, to each attached sink, which encodes
 * it in its own format. The SimPut functions append to the buffer, SimOutFlush feeds the sinks
 * through SinkWrite, and SimOutClose flushes, writes the format trailers and frees the sinks. The
 * error string is the shared state: once it is set, no more text reaches the sinks. A caller must
 * therefore check the result of SimOutClose, since the SimPut functions report nothing.
 */
#include "tools/simgwas/sim_sink.h"

#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace varnel2 {

// State of one file. zs_open and zc tell SinkFree which encoder was really started, so a sink
// whose opening failed halfway can still be freed.
struct SimSinkStruct {
  SimSinkKind kind = kSinkPlain;
  std::string path;
  FILE* fp = nullptr;
  z_stream zs{};
  int zs_open = 0;
  ZSTD_CCtx* zc = nullptr;
  std::string pending;  // BGZF: input not yet in a block
  std::vector<unsigned char> out;
};

// 65280 input bytes leave room for the header, the trailer and some growth of incompressible data
// inside the 65536-byte limit of a block.
static constexpr size_t kBgzfInput = 0xff00;

// Keeps the first message; later failures, often a consequence of it, do not replace it.
static int Fail(SimOutStruct* out, const std::string& what, const std::string& path) {
  if (out->error.empty()) out->error = what + " " + path;
  return 1;
}

static int WriteBytes(SimSinkStruct* s, const void* p, size_t n) {
  return fwrite(p, 1, n, s->fp) == n ? 0 : 1;
}

static void PutLe16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
static void PutLe32(unsigned char* p, uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

// One BGZF block: gzip header with the BC extra field holding the block
// size, raw deflate data, CRC32 and input size.
static int BgzfBlock(SimSinkStruct* s, const char* data, size_t n) {
  unsigned char buf[65536 + 64];
  static const unsigned char kHead[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0,
                                          0,    0xff, 6, 0, 'B', 'C', 2, 0};
  memcpy(buf, kHead, 16);
  // Each block is a complete deflate stream of its own, so the encoder restarts but keeps its
  // allocated memory.
  if (deflateReset(&s->zs) != Z_OK) return 1;
  s->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  s->zs.avail_in = static_cast<uInt>(n);
  s->zs.next_out = buf + 18;
  s->zs.avail_out = 65536 - 18 - 8;
  if (deflate(&s->zs, Z_FINISH) != Z_STREAM_END) return 1;
  const size_t clen = (65536 - 18 - 8) - s->zs.avail_out;
  const size_t total = 18 + clen + 8;
  // The size field holds the total minus 1, so that 65536 fits in 16 bits. The 28-byte end block
  // below stores 0x1b, which is 27.
  PutLe16(buf + 16, static_cast<uint32_t>(total - 1));
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data),
                          static_cast<uInt>(n));
  PutLe32(buf + 18 + clen, static_cast<uint32_t>(crc));
  PutLe32(buf + 18 + clen + 4, static_cast<uint32_t>(n));
  return WriteBytes(s, buf, total);
}

static int GzipFeed(SimSinkStruct* s, const char* data, size_t n, int flush) {
  s->out.resize(1 << 18);
  s->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  s->zs.avail_in = static_cast<uInt>(n);
  int ret;
  do {
    s->zs.next_out = s->out.data();
    s->zs.avail_out = static_cast<uInt>(s->out.size());
    ret = deflate(&s->zs, flush);
    if (ret == Z_STREAM_ERROR) return 1;
    if (WriteBytes(s, s->out.data(), s->out.size() - s->zs.avail_out)) return 1;
  } while (s->zs.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
  return 0;
}

static int ZstdFeed(SimSinkStruct* s, const char* data, size_t n, int end) {
  s->out.resize(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in = {data, n, 0};
  for (;;) {
    ZSTD_outBuffer ob = {s->out.data(), s->out.size(), 0};
    const size_t left = ZSTD_compressStream2(s->zc, &ob, &in, end ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) return 1;
    if (WriteBytes(s, s->out.data(), ob.pos)) return 1;
    // When ending, 0 means the frame is fully flushed; otherwise it is enough that all input was
    // taken, and the encoder may keep data back.
    if (end ? left == 0 : in.pos == in.size) return 0;
  }
}

static int SinkWrite(SimSinkStruct* s, const char* data, size_t n) {
  switch (s->kind) {
    case kSinkPlain: return WriteBytes(s, data, n);
    case kSinkGzip: return GzipFeed(s, data, n, Z_NO_FLUSH);
    case kSinkZstd: return ZstdFeed(s, data, n, 0);
    case kSinkBgzf: {
      s->pending.append(data, n);
      size_t at = 0;
      for (; s->pending.size() - at >= kBgzfInput; at += kBgzfInput) {
        if (BgzfBlock(s, s->pending.data() + at, kBgzfInput)) return 1;
      }
      // Keeps the tail that does not fill a block: 70,000 pending bytes write one block and leave
      // 4,720 for the next call or for SinkFinish.
      s->pending.erase(0, at);
      return 0;
    }
  }
  return 1;
}

static int SinkFinish(SimSinkStruct* s) {
  int bad = 0;
  if (s->kind == kSinkGzip) bad = GzipFeed(s, "", 0, Z_FINISH);
  if (s->kind == kSinkZstd) bad = ZstdFeed(s, "", 0, 1);
  if (s->kind == kSinkBgzf) {
    if (!s->pending.empty()) bad = BgzfBlock(s, s->pending.data(), s->pending.size());
    static const unsigned char kEof[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff,
                                           6,    0,    'B', 'C', 2, 0, 0x1b, 0,
                                           3,    0,    0, 0, 0, 0, 0, 0, 0, 0};
    bad |= WriteBytes(s, kEof, sizeof(kEof));
  }
  return bad;
}

static void SinkFree(SimSinkStruct* s) {
  if (s->zs_open) deflateEnd(&s->zs);
  if (s->zc) ZSTD_freeCCtx(s->zc);
  delete s;
}

int SimOutOpen(SimOutStruct* out, const std::string& path, SimSinkKind kind, int level) {
  SimSinkStruct* s = new SimSinkStruct();
  s->kind = kind;
  s->path = path;
  // Attached before anything can fail, so SimOutClose frees the sink even when this function
  // returns 1.
  out->sinks.push_back(s);
  s->fp = fopen(path.c_str(), "wb");
  if (!s->fp) return Fail(out, "Failed to open", path);
  if (kind == kSinkGzip || kind == kSinkBgzf) {
    // 31 asks zlib for a gzip wrapper with a 32 KB window; -15 asks for raw deflate, because
    // BgzfBlock writes the header and checksum itself.
    const int bits = kind == kSinkGzip ? 31 : -15;
    if (deflateInit2(&s->zs, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Fail(out, "Failed to start compressing", path);
    }
    s->zs_open = 1;
  }
  if (kind == kSinkZstd) {
    s->zc = ZSTD_createCCtx();
    if (!s->zc || ZSTD_isError(ZSTD_CCtx_setParameter(s->zc, ZSTD_c_compressionLevel, level))) {
      return Fail(out, "Failed to start compressing", path);
    }
  }
  return 0;
}

int SimOutFlush(SimOutStruct* out) {
  if (out->error.empty()) {
    for (SimSinkStruct* s : out->sinks) {
      if (SinkWrite(s, out->buf.data(), out->buf.size())) {
        Fail(out, "Failed to write", s->path);
        break;
      }
    }
  }
  // Cleared after a failure too, so a caller that goes on writing does not grow the buffer without
  // limit.
  out->buf.clear();
  return out->error.empty() ? 0 : 1;
}

int SimOutClose(SimOutStruct* out) {
  SimOutFlush(out);
  for (SimSinkStruct* s : out->sinks) {
    // The trailer is skipped once an error is set, but closing and freeing still happen for each
    // sink.
    if (out->error.empty() && SinkFinish(s)) Fail(out, "Failed to write", s->path);
    if (s->fp && fclose(s->fp) != 0) Fail(out, "Failed to write", s->path);
    SinkFree(s);
  }
  out->sinks.clear();
  return out->error.empty() ? 0 : 1;
}

void SimPutU64(SimOutStruct* out, uint64_t v) {
  char tmp[24];
  int i = 0;
  do {
    tmp[i++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (i) out->buf.push_back(tmp[--i]);
}

void SimPutI64(SimOutStruct* out, int64_t v) {
  if (v < 0) {
    out->buf.push_back('-');
    // Negating in unsigned arithmetic also covers the smallest int64_t, whose positive counterpart
    // does not fit the signed type.
    SimPutU64(out, static_cast<uint64_t>(0) - static_cast<uint64_t>(v));
  } else {
    SimPutU64(out, static_cast<uint64_t>(v));
  }
}

void SimPutFixed(SimOutStruct* out, double v, int decimals) {
  // Integer arithmetic on the rounded scaled value: far faster than printf,
  // which matters for the hundreds of millions of LD Scores of a large set.
  static const double kPow10[10] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  const double scaled = std::fabs(v) * kPow10[decimals];
  // Written as a negated comparison so that NaN takes this branch as well as infinities and large
  // values; none of them could go through llround.
  if (!(scaled < 9e15)) {
    char tmp[400];
    const int len = snprintf(tmp, sizeof(tmp), "%.*f", decimals, v);
    if (len > 0) out->buf.append(tmp, static_cast<size_t>(len < 400 ? len : 399));
    return;
  }
  const uint64_t r = static_cast<uint64_t>(std::llround(scaled));
  // Tests the rounded value: -0.0004 with 3 decimals rounds to 0 and prints as 0.000.
  if (v < 0 && r != 0) out->buf.push_back('-');
  const uint64_t p = static_cast<uint64_t>(kPow10[decimals]);
  SimPutU64(out, r / p);
  if (decimals == 0) return;
  out->buf.push_back('.');
  uint64_t frac = r % p;
  char tmp[10];
  // Fills from the right to keep leading zeros: 1.05 with 3 decimals is 1050, split into 1 and 50,
  // and prints as 1.050.
  for (int i = decimals - 1; i >= 0; --i) {
    tmp[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  out->buf.append(tmp, static_cast<size_t>(decimals));
}

void SimPutf(SimOutStruct* out, const char* fmt, double v) {
  char tmp[64];
  const int len = snprintf(tmp, sizeof(tmp), fmt, v);
  if (len > 0) out->buf.append(tmp, static_cast<size_t>(len < 64 ? len : 63));
}

int SimWriteSmallFile(const std::string& path, const std::string& text, std::string* error) {
  FILE* fp = fopen(path.c_str(), "wb");
  if (!fp) {
    *error = "Failed to open " + path;
    return 1;
  }
  const bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write.
  if (fclose(fp) != 0 || !ok) {
    *error = "Failed to write " + path;
    return 1;
  }
  return 0;
}

}  // namespace varnel2

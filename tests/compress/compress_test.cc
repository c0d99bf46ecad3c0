#include "foundation/compress.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <pthread.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace varnel2 {
namespace {

// ------------------------------------------------------------ fixtures

uint64_t NextRand(uint64_t* state) {
  uint64_t x = *state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  *state = x;
  return x;
}

// Text-like lines with an incompressible stretch in the middle, so that
// blocks of every compressibility occur.
std::string MakeContent(size_t text_bytes, size_t random_bytes, uint64_t seed) {
  static const char* const kWords[] = {"rs", "A", "C", "G", "T", "0.",
                                       "NA", "chr", "\t", " ", "-1e-5"};
  std::string s;
  s.reserve(text_bytes + random_bytes + 64);
  uint64_t st = seed;
  while (s.size() < text_bytes / 2) {
    const uint64_t r = NextRand(&st);
    s += kWords[r % 11];
    s += std::to_string((r >> 8) % 100000);
    if ((r >> 40) % 7 == 0) s += '\n';
  }
  for (size_t i = 0; i < random_bytes; ++i) {
    s += static_cast<char>(NextRand(&st) >> 24);
  }
  while (s.size() < text_bytes + random_bytes) {
    const uint64_t r = NextRand(&st);
    s += kWords[r % 11];
    s += std::to_string((r >> 8) % 1000);
    if ((r >> 40) % 5 == 0) s += '\n';
  }
  return s;
}

const std::string& BigContent() {
  static const std::string content = MakeContent(20 << 20, 3 << 20, 88172645463325252ULL);
  return content;
}

std::string GzipMember(const std::string& data, int level = 6) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  EXPECT_EQ(Z_OK, deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string ZstdFrame(const std::string& data, bool checksum = false) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t n = ZSTD_compress2(cctx, &out[0], out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  ZSTD_freeCCtx(cctx);
  return out;
}

// One bzip2 stream with blocks of block_100k x 100 000 bytes.
std::string Bzip2Stream(const std::string& data, int block_100k = 9) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  unsigned int n = static_cast<unsigned int>(out.size());
  EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(&out[0], &n, const_cast<char*>(data.data()),
                                            static_cast<unsigned int>(data.size()),
                                            block_100k, 0, 0));
  out.resize(n);
  return out;
}

std::string ZstdSkippable(uint32_t magic_low, const std::string& payload) {
  std::string out(8, '\0');
  const uint32_t magic = 0x184D2A50U | magic_low;
  const uint32_t len = static_cast<uint32_t>(payload.size());
  memcpy(&out[0], &magic, 4);
  memcpy(&out[4], &len, 4);
  return out + payload;
}

void PutLe16(unsigned char* p, uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}
void PutLe32(unsigned char* p, uint32_t v) {
  PutLe16(p, v & 0xffff);
  PutLe16(p + 2, v >> 16);
}

// One BGZF block: a gzip member with the BC extra subfield holding BSIZE.
std::string BgzfBlock(const char* data, size_t len, bool good_crc,
                      libdeflate_compressor* comp) {
  unsigned char buf[65536];
  size_t clen = libdeflate_deflate_compress(comp, data, len, buf + 18, 65536 - 26);
  EXPECT_NE(0u, clen) << "block does not fit";
  const uint32_t bsize = static_cast<uint32_t>(clen + 25);
  static const unsigned char kHeader[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0,
                                            0, 0xff, 6, 0, 'B', 'C', 2, 0};
  memcpy(buf, kHeader, 16);
  PutLe16(buf + 16, bsize);
  const uint32_t crc = good_crc ? libdeflate_crc32(0, data, len) : 0xdeadbeefU;
  PutLe32(buf + 18 + clen, crc);
  PutLe32(buf + 22 + clen, static_cast<uint32_t>(len));
  return std::string(reinterpret_cast<char*>(buf), bsize + 1);
}

const std::string kBgzfEof = [] {
  static const unsigned char k[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff,
                                      6, 0, 'B', 'C', 2, 0, 0x1b, 0, 3, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(k), 28);
}();

// Blocks of block_bytes of input (random sizes in [1, block_bytes] when
// random_sizes), with the 28-byte end block when eof_block.
std::string Bgzf(const std::string& data, bool eof_block, bool good_crc = true,
                 uint32_t block_bytes = 65280, bool random_sizes = false) {
  libdeflate_compressor* comp = libdeflate_alloc_compressor(1);
  std::string out;
  uint64_t st = 0x9e3779b97f4a7c15ULL;
  for (size_t pos = 0; pos < data.size();) {
    size_t len = random_sizes ? 1 + NextRand(&st) % block_bytes : block_bytes;
    if (len > data.size() - pos) len = data.size() - pos;
    out += BgzfBlock(data.data() + pos, len, good_crc, comp);
    pos += len;
  }
  libdeflate_free_compressor(comp);
  if (eof_block) out += kBgzfEof;
  return out;
}

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/compress_test_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    FILE* f = fdopen(fd, "wb");
    EXPECT_EQ(content.size(), fwrite(content.data(), 1, content.size(), f));
    fclose(f);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// ------------------------------------------------------------ reading

struct Decoded {
  FileCompressionType kind = kCompressionNone;
  CrxErr err = kCrxRetSuccess;
  std::string err_text;
  std::string out;
  std::vector<size_t> read_sizes;  // bytes delivered by each read
};

// Opens the way the line reader does: the first 16 bytes decide the kind and
// move into the decoder; then reads of chunk(i) bytes until a short read.
// read_file, if given, replaces the file handed to the decoder after set-up.
struct Opened {
  FILE* file = nullptr;
  FileCompressionType kind = kCompressionNone;
  GzRawDecompressStreamStruct gz;
  ZstRawDecompressStreamStruct zst;
  Bz2RawDecompressStreamStruct bz2;
  BgzfRawMtDecompressStreamStruct bgzf;
};

CrxErr OpenDecoder(const char* path, uint32_t thread_ct, FILE* read_file,
                   Opened* o, const char** err_text) {
  PreinitBgzfRawMtStream(&o->bgzf);
  o->file = fopen(path, "rb");
  if (!o->file) return kCrxRetOpenFail;
  char first[16];
  const uint32_t k = static_cast<uint32_t>(fread(first, 1, 16, o->file));
  o->kind = DetectCompressionType(first, k);
  FILE* f = read_file ? read_file : o->file;
  switch (o->kind) {
    case kCompressionGzip:
      return GzRawInit(first, k, kGzWholeMaxIn, &o->gz) ? kCrxRetNomem : kCrxRetSuccess;
    case kCompressionZstd:
      return ZstRawInit(first, k, &o->zst) ? kCrxRetNomem : kCrxRetSuccess;
    case kCompressionBzip2:
      return Bz2RawInit(first, k, &o->bz2) ? kCrxRetNomem : kCrxRetSuccess;
    case kCompressionBgzf:
      return BgzfRawMtStreamInit(first, thread_ct, f, &o->bgzf, err_text);
    default:
      rewind(o->file);
      return kCrxRetSuccess;
  }
}

CrxErr ReadSome(Opened* o, FILE* f, char* dst_end, char** dst_iter,
                const char** err_text) {
  switch (o->kind) {
    case kCompressionGzip:
      return GzRawStreamRead(dst_end, f, &o->gz, dst_iter, err_text);
    case kCompressionZstd:
      return ZstRawStreamRead(dst_end, f, &o->zst, dst_iter, err_text);
    case kCompressionBzip2:
      return Bz2RawStreamRead(dst_end, f, &o->bz2, dst_iter, err_text);
    case kCompressionBgzf: {
      unsigned char* it = reinterpret_cast<unsigned char*>(*dst_iter);
      const CrxErr e = BgzfRawMtStreamRead(
          reinterpret_cast<unsigned char*>(dst_end), &o->bgzf, &it, err_text);
      *dst_iter = reinterpret_cast<char*>(it);
      return e;
    }
    default: {
      *dst_iter += fread(*dst_iter, 1, dst_end - *dst_iter, f);
      return kCrxRetSuccess;
    }
  }
}

void CloseDecoder(Opened* o) {
  if (o->kind == kCompressionGzip) CleanupGzRawStream(&o->gz);
  if (o->kind == kCompressionZstd) CleanupZstRawStream(&o->zst);
  if (o->kind == kCompressionBzip2) {
    CleanupBz2RawStream(&o->bz2);
    CleanupBz2RawStream(&o->bz2);  // a second release is harmless
  }
  CleanupBgzfRawMtStream(&o->bgzf);
  CleanupBgzfRawMtStream(&o->bgzf);  // a second release is harmless
  if (o->file) fclose(o->file);
}

Decoded Decode(const char* path, uint32_t thread_ct = 2,
               std::function<size_t(size_t)> chunk = nullptr,
               FILE* read_file = nullptr) {
  if (!chunk) chunk = [](size_t) { return size_t{1} << 20; };
  Decoded d;
  Opened o;
  const char* err_text = nullptr;
  d.err = OpenDecoder(path, thread_ct, read_file, &o, &err_text);
  d.kind = o.kind;
  FILE* f = read_file ? read_file : o.file;
  std::vector<char> buf;
  for (size_t i = 0; !d.err; ++i) {
    const size_t want = chunk(i);
    buf.resize(want + 1);
    char* it = buf.data();
    d.err = ReadSome(&o, f, buf.data() + want, &it, &err_text);
    d.out.append(buf.data(), it - buf.data());
    d.read_sizes.push_back(it - buf.data());
    if (static_cast<size_t>(it - buf.data()) < want) {
      if (!d.err) {
        // After the end a read writes nothing and succeeds.
        char* it2 = buf.data();
        EXPECT_EQ(kCrxRetSuccess, ReadSome(&o, f, buf.data() + want, &it2, &err_text));
        EXPECT_EQ(buf.data(), it2);
      }
      break;
    }
  }
  if (d.err && err_text) d.err_text = err_text;
  CloseDecoder(&o);
  return d;
}

// ------------------------------------------------------------ detection

TEST(DetectTest, KindFromFirstBytes) {
  struct Case {
    std::string bytes;
    FileCompressionType kind;
  };
  const std::string bgzf16 = kBgzfEof.substr(0, 16);
  std::string not_bc = bgzf16;
  not_bc[12] = 'X';
  std::string xlen8 = bgzf16;
  xlen8[10] = 8;
  std::string no_fextra = bgzf16;
  no_fextra[3] = 0;
  const Case cases[] = {
      {"", kCompressionNone},
      {"\x1f\x8b\x08", kCompressionNone},  // at most 3 bytes: plain
      {std::string("\x28\xb5\x2f", 3), kCompressionNone},
      {std::string("\x28\xb5\x2f\xfd", 4), kCompressionZstd},
      {std::string("\x50\x2a\x4d\x18xx", 6), kCompressionZstd},
      {std::string("\x5f\x2a\x4d\x18", 4), kCompressionZstd},
      {std::string("\x60\x2a\x4d\x18", 4), kCompressionNone},
      {bgzf16, kCompressionBgzf},
      {bgzf16.substr(0, 15), kCompressionGzip},  // short gzip is never BGZF
      {not_bc, kCompressionGzip},
      {xlen8, kCompressionGzip},
      {no_fextra, kCompressionGzip},
      {std::string("\x1f\x8b\x07\x04", 4), kCompressionNone},
      {"BZh9", kCompressionBzip2},
      {"BZh1\x31\x41\x59\x26\x53\x59", kCompressionBzip2},
      {"BZh", kCompressionNone},
      {"BZh0", kCompressionNone},  // no such block size
      {"BZ0\n", kCompressionNone},
      {"plain text here\n", kCompressionNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.kind, DetectCompressionType(c.bytes.data(),
                                            static_cast<uint32_t>(c.bytes.size())))
        << testing::PrintToString(c.bytes);
  }
}

// ------------------------------------------------------------ gzip

TEST(GzipTest, MultiMemberWithTrailingGarbage) {
  const std::string& content = BigContent();
  const size_t cut1 = 5 << 20, cut2 = 13 << 20;
  const std::string gz = GzipMember(content.substr(0, cut1)) +
                         GzipMember("") +  // an empty member in between
                         GzipMember(content.substr(cut1, cut2 - cut1), 1) +
                         GzipMember(content.substr(cut2));
  for (const std::string& tail : {std::string(), std::string("garbage\0\1", 9),
                                  std::string("\x1f", 1)}) {
    TempFile f(gz + tail);
    const Decoded d = Decode(f.path());
    EXPECT_EQ(kCompressionGzip, d.kind);
    ASSERT_EQ(kCrxRetSuccess, d.err) << d.err_text;
    EXPECT_TRUE(d.out == content);
    // Every request but the last is filled completely.
    for (size_t i = 0; i + 1 < d.read_sizes.size(); ++i) {
      EXPECT_EQ(size_t{1} << 20, d.read_sizes[i]);
    }
  }
}

TEST(GzipTest, SmallFilesAndOddRequestSizes) {
  const std::string content = MakeContent(3 << 20, 100000, 7);
  TempFile tiny(GzipMember("x"));
  EXPECT_EQ("x", Decode(tiny.path()).out);
  TempFile empty(GzipMember(""));
  const Decoded e = Decode(empty.path());
  EXPECT_EQ(kCrxRetSuccess, e.err);
  EXPECT_EQ("", e.out);
  TempFile f(GzipMember(content.substr(0, 1 << 20)) + GzipMember(content.substr(1 << 20)));
  uint64_t st = 12345;
  const Decoded d = Decode(f.path(), 2, [&](size_t) { return 1 + NextRand(&st) % 300000; });
  ASSERT_EQ(kCrxRetSuccess, d.err) << d.err_text;
  EXPECT_TRUE(d.out == content);
}

TEST(GzipTest, TruncatedOrCorrupt) {
  const std::string content = MakeContent(4 << 20, 0, 99);
  const std::string gz = GzipMember(content);
  struct Case {
    std::string bytes;
    CrxErr err;
    std::string text;
  };
  std::string bad_crc = gz;
  bad_crc[gz.size() - 6] ^= 0x55;  // CRC32 in the trailer
  std::string bad_flags = gz;
  bad_flags[3] = static_cast<char>(0xe0);  // reserved header flag bits
  std::string bad_second = gz + gz;
  bad_second[gz.size() + 3] = static_cast<char>(0xe0);
  const char kTrunc[] = "GzRawStreamRead: gzipped file appears to be truncated";
  const Case cases[] = {
      {gz.substr(0, 10), kCrxRetDecompressFail, kTrunc},
      {gz.substr(0, gz.size() / 2), kCrxRetDecompressFail, kTrunc},
      {gz.substr(0, gz.size() - 4), kCrxRetDecompressFail, kTrunc},  // in trailer
      {gz + gz.substr(0, 100), kCrxRetDecompressFail, kTrunc},  // second member cut
      {bad_crc, kCrxRetDecompressFail, "incorrect data check"},
      {bad_flags, kCrxRetDecompressFail, "unknown header flags set"},
      {bad_second, kCrxRetDecompressFail, "unknown header flags set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at size " + std::to_string(c.bytes.size()));
    TempFile f(c.bytes);
    const Decoded d = Decode(f.path());
    EXPECT_EQ(kCompressionGzip, d.kind);
    EXPECT_EQ(c.err, d.err);
    EXPECT_EQ(c.text, d.err_text);
    // What was delivered is a prefix of the content.
    EXPECT_TRUE(content.compare(0, d.out.size(), d.out.substr(0, content.size())) == 0);
  }
}

// A gzip member with a named header; hcrc adds the header CRC (FHCRC).
std::string GzipNamedMember(const std::string& data, bool hcrc) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  EXPECT_EQ(Z_OK, deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
  gz_header head;
  memset(&head, 0, sizeof(head));
  char name[] = "table.txt";
  head.name = reinterpret_cast<Bytef*>(name);
  head.hcrc = hcrc ? 1 : 0;
  EXPECT_EQ(Z_OK, deflateSetHeader(&zs, &head));
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Decodes a gzip file with reads of random sizes (seeded), with whole-member
// decoding allowed up to whole_max_in bytes (0: zlib streaming only).
// *whole_used tells whether the first read read the file whole.
Decoded DecodeGz(const char* path, uint64_t whole_max_in, uint64_t seed,
                 bool* whole_used) {
  Decoded d;
  FILE* f = fopen(path, "rb");
  EXPECT_TRUE(f != nullptr);
  char first[16];
  const uint32_t k = static_cast<uint32_t>(fread(first, 1, 16, f));
  d.kind = DetectCompressionType(first, k);
  GzRawDecompressStreamStruct gz;
  EXPECT_EQ(0u, GzRawInit(first, k, whole_max_in, &gz));
  *whole_used = false;
  std::vector<char> buf(1 << 20);
  uint64_t st = seed;
  const char* err_text = nullptr;
  for (size_t i = 0; !d.err; ++i) {
    const size_t want = 1 + NextRand(&st) % buf.size();
    char* it = buf.data();
    d.err = GzRawStreamRead(buf.data() + want, f, &gz, &it, &err_text);
    // Whole mode was chosen: it is still on, or zlib reads from the file
    // held whole after a fall-back.
    if (!i) *whole_used = gz.mode == kGzModeWhole || gz.whole != nullptr;
    d.out.append(buf.data(), it - buf.data());
    d.read_sizes.push_back(it - buf.data());
    if (static_cast<size_t>(it - buf.data()) < want) break;
  }
  if (d.err && err_text) d.err_text = err_text;
  CleanupGzRawStream(&gz);
  CleanupGzRawStream(&gz);  // a second release is harmless
  fclose(f);
  return d;
}

// libdeflate inflates small files member by member; every member it rejects
// goes to zlib from its start. Whatever the damage, each read must deliver
// exactly what zlib streaming delivers, with the same code and text.
TEST(GzipTest, WholeMemberDecodeMatchesZlibStreaming) {
  const std::string content = MakeContent(2 << 20, 200000, 4242);
  const size_t a = 1 << 20, b = (3 << 20) / 2;
  // Three members, the last one small (so the first output guess, from the
  // file's last ISIZE, is too small and must grow), a named one, and one
  // with a header CRC (which only zlib checks).
  const std::string multi = GzipMember(content.substr(0, a)) +
                            GzipNamedMember(content.substr(a, b - a), false) +
                            GzipMember(content.substr(b, 5000), 1) +
                            GzipMember(content.substr(b + 5000));
  const std::string single = GzipMember(content);
  const std::string hcrc = GzipNamedMember(content, true);
  std::string bad_hcrc = hcrc;
  bad_hcrc[3 + 10 + 7] ^= 1;  // a byte of the name: the header CRC fails
  std::vector<std::string> inputs = {multi, single, hcrc, bad_hcrc,
                                     multi + "trailing", multi + "\x1f",
                                     single + single.substr(0, 3000)};
  uint64_t st = 777;
  for (int i = 0; i < 60; ++i) {
    std::string bytes = (i % 2) ? multi : single;
    const uint64_t r = NextRand(&st);
    if (r % 3 != 1) bytes.resize(16 + NextRand(&st) % (bytes.size() - 16));
    if (r % 3 != 0) bytes[10 + NextRand(&st) % (bytes.size() - 10)] ^= 1 + r % 255;
    inputs.push_back(bytes);
  }
  int whole_ct = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    TempFile f(inputs[i]);
    bool whole = false, streamed = false;
    const Decoded w = DecodeGz(f.path(), kGzWholeMaxIn, i, &whole);
    const Decoded z = DecodeGz(f.path(), 0, i, &streamed);
    EXPECT_FALSE(streamed);
    whole_ct += whole;
    EXPECT_EQ(z.err, w.err);
    EXPECT_EQ(z.err_text, w.err_text);
    EXPECT_TRUE(z.out == w.out);
    EXPECT_EQ(z.read_sizes, w.read_sizes);
    if (i < 3) {
      EXPECT_EQ(kCrxRetSuccess, w.err) << w.err_text;
      EXPECT_TRUE(w.out == (i ? content : content.substr(0, b + 5000) +
                                              content.substr(b + 5000)));
    }
  }
  EXPECT_EQ(static_cast<int>(inputs.size()), whole_ct);
}

// Reads an opened decoder to its end, 1 MiB at a time.
std::string ReadToEnd(Opened* o) {
  std::string out;
  std::vector<char> buf(1 << 20);
  const char* err_text = nullptr;
  while (true) {
    char* it = buf.data();
    EXPECT_EQ(kCrxRetSuccess,
              ReadSome(o, o->file, buf.data() + buf.size(), &it, &err_text));
    out.append(buf.data(), it - buf.data());
    if (it != buf.data() + buf.size()) return out;
  }
}

// A large member buffer given back while another gzip stream is open waits
// for the next large member of any stream; alone, or once the last stream
// is cleaned up, nothing is kept. Each stream reads its own file's bytes,
// whichever buffer held them before.
TEST(GzipTest, LargeMemberBuffersAreReusedWhileStreamsAreOpen) {
  const std::string& big = BigContent();
  const std::string smaller = big.substr(0, kGzPoolMinBytes + 12345);
  TempFile a(GzipMember(big, 1)), b(GzipMember(smaller, 1));
  const char* err_text = nullptr;
  ASSERT_EQ(0u, GzPoolIdleBytes());
  Opened alone;
  ASSERT_EQ(kCrxRetSuccess, OpenDecoder(a.path(), 1, nullptr, &alone, &err_text));
  EXPECT_TRUE(ReadToEnd(&alone) == big);
  EXPECT_EQ(0u, GzPoolIdleBytes());
  CloseDecoder(&alone);

  Opened first, second;
  ASSERT_EQ(kCrxRetSuccess, OpenDecoder(a.path(), 1, nullptr, &first, &err_text));
  ASSERT_EQ(kCrxRetSuccess, OpenDecoder(b.path(), 1, nullptr, &second, &err_text));
  EXPECT_TRUE(ReadToEnd(&first) == big);
  EXPECT_EQ(big.size(), GzPoolIdleBytes());  // the first member's buffer
  std::vector<char> buf(4096);
  char* it = buf.data();
  ASSERT_EQ(kCrxRetSuccess,
            ReadSome(&second, second.file, buf.data() + buf.size(), &it, &err_text));
  EXPECT_EQ(0u, GzPoolIdleBytes());  // taken by the second member
  EXPECT_TRUE(std::string(buf.data(), it) + ReadToEnd(&second) == smaller);
  EXPECT_EQ(big.size(), GzPoolIdleBytes());  // back, the first still open
  CloseDecoder(&first);
  EXPECT_EQ(big.size(), GzPoolIdleBytes());
  CloseDecoder(&second);
  EXPECT_EQ(0u, GzPoolIdleBytes());
}

// Streams on several threads at once take and give back pooled buffers
// (one stream held open throughout, so that every buffer given back is
// kept); every stream reads its own file, and the pool is empty after the
// last cleanup.
TEST(GzipTest, PooledBuffersAcrossThreads) {
  const std::string& big = BigContent();
  std::vector<std::string> contents;
  std::vector<std::unique_ptr<TempFile>> files;
  for (size_t i = 0; i < 3; ++i) {
    contents.push_back(big.substr(i * 1000, kGzPoolMinBytes + i * (1 << 20)));
    files.emplace_back(new TempFile(GzipMember(contents.back(), 1)));
  }
  const char* err_text = nullptr;
  Opened holder;
  ASSERT_EQ(kCrxRetSuccess, OpenDecoder(files[0]->path(), 1, nullptr, &holder, &err_text));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(3, 0);
  for (size_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 2; ++round) {
        const size_t f = (t + round) % 3;
        Opened o;
        const char* text = nullptr;
        if (OpenDecoder(files[f]->path(), 1, nullptr, &o, &text) != kCrxRetSuccess ||
            ReadToEnd(&o) != contents[f]) {
          ++mismatches[t];
        }
        CloseDecoder(&o);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(3, 0));
  EXPECT_TRUE(ReadToEnd(&holder) == contents[0]);
  CloseDecoder(&holder);
  EXPECT_EQ(0u, GzPoolIdleBytes());
}

// ------------------------------------------------------------ zstd

TEST(ZstdTest, SeveralFramesWithSkippableFirst) {
  const std::string& content = BigContent();
  const size_t cut1 = 7 << 20;
  const std::string zst = ZstdSkippable(0, std::string(3000, 'q')) +
                          ZstdFrame(content.substr(0, cut1)) +
                          ZstdSkippable(0xf, "") + ZstdFrame("") +
                          ZstdFrame(content.substr(cut1), true);
  TempFile f(zst);
  const Decoded d = Decode(f.path());
  EXPECT_EQ(kCompressionZstd, d.kind);
  ASSERT_EQ(kCrxRetSuccess, d.err) << d.err_text;
  EXPECT_TRUE(d.out == content);
  for (size_t i = 0; i + 1 < d.read_sizes.size(); ++i) {
    EXPECT_EQ(size_t{1} << 20, d.read_sizes[i]);
  }
  uint64_t st = 777;
  const Decoded odd = Decode(f.path(), 2, [&](size_t) { return 1 + NextRand(&st) % 200000; });
  ASSERT_EQ(kCrxRetSuccess, odd.err) << odd.err_text;
  EXPECT_TRUE(odd.out == content);
}

TEST(ZstdTest, TruncatedOrCorrupt) {
  const std::string content = MakeContent(3 << 20, 50000, 5);
  const std::string frame = ZstdFrame(content, true);
  const std::string skip = ZstdSkippable(3, "abcdefgh");
  const char kTrunc[] = "ZstRawStreamRead: zstd-compressed file appears to be truncated";
  std::string bad_sum = frame;
  bad_sum[frame.size() - 1] ^= 1;
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {frame.substr(0, 4), kTrunc},
      {frame.substr(0, frame.size() / 2), kTrunc},
      {frame.substr(0, frame.size() - 1), kTrunc},
      {skip.substr(0, 10), kTrunc},  // inside a skippable frame
      {skip + frame.substr(0, 9), kTrunc},
      {frame + frame.substr(0, 5000), kTrunc},
      {bad_sum, ZSTD_getErrorString(ZSTD_error_checksum_wrong)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.size()));
    TempFile f(c.bytes);
    const Decoded d = Decode(f.path());
    EXPECT_EQ(kCompressionZstd, d.kind);
    EXPECT_EQ(kCrxRetDecompressFail, d.err);
    EXPECT_EQ(c.text, d.err_text);
  }
  // Only a complete skippable frame: no output, no error.
  TempFile only_skip(skip);
  const Decoded s = Decode(only_skip.path());
  EXPECT_EQ(kCrxRetSuccess, s.err);
  EXPECT_EQ("", s.out);
}

// A truncated frame whose decodable output fills the request exactly: the
// truncation must still be reported by the next read.
TEST(ZstdTest, TruncationAfterExactlyFullRead) {
  const std::string content = MakeContent(600000, 0, 11);
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  // Two blocks, the second flushed separately; cut off after the first.
  std::string out(ZSTD_compressBound(content.size()) + 100, '\0');
  ZSTD_outBuffer ob = {&out[0], out.size(), 0};
  ZSTD_inBuffer ib = {content.data(), 100000, 0};
  ZSTD_compressStream2(cctx, &ob, &ib, ZSTD_e_flush);
  const size_t first_part = ob.pos;
  ib = {content.data(), content.size(), 100000};
  ZSTD_compressStream2(cctx, &ob, &ib, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  TempFile f(out.substr(0, first_part));
  const Decoded exact = Decode(f.path(), 2, [](size_t) { return size_t{100000}; });
  EXPECT_EQ(kCrxRetDecompressFail, exact.err);
  EXPECT_EQ("ZstRawStreamRead: zstd-compressed file appears to be truncated", exact.err_text);
  EXPECT_TRUE(exact.out == content.substr(0, 100000));
}

// ------------------------------------------------------------ bzip2

TEST(Bzip2Test, SeveralStreamsAndOddRequestSizes) {
  const std::string content = MakeContent(4 << 20, 1 << 20, 31);
  const size_t cut1 = 1500000;
  // An empty stream in between, and streams of small and large blocks.
  const std::string bz = Bzip2Stream(content.substr(0, cut1), 1) +
                         Bzip2Stream("") + Bzip2Stream(content.substr(cut1));
  TempFile f(bz);
  const Decoded d = Decode(f.path());
  EXPECT_EQ(kCompressionBzip2, d.kind);
  ASSERT_EQ(kCrxRetSuccess, d.err) << d.err_text;
  EXPECT_TRUE(d.out == content);
  for (size_t i = 0; i + 1 < d.read_sizes.size(); ++i) {
    EXPECT_EQ(size_t{1} << 20, d.read_sizes[i]);
  }
  uint64_t st = 99;
  const Decoded odd = Decode(f.path(), 2, [&](size_t) { return 1 + NextRand(&st) % 70000; });
  ASSERT_EQ(kCrxRetSuccess, odd.err) << odd.err_text;
  EXPECT_TRUE(odd.out == content);
  TempFile empty(Bzip2Stream(""));
  const Decoded e = Decode(empty.path());
  EXPECT_EQ(kCompressionBzip2, e.kind);
  EXPECT_EQ(kCrxRetSuccess, e.err);
  EXPECT_EQ("", e.out);
}

TEST(Bzip2Test, TruncatedOrCorrupt) {
  const std::string content = MakeContent(1 << 20, 20000, 6);
  const std::string bz = Bzip2Stream(content, 2);
  const char kTrunc[] = "Bz2RawStreamRead: bzip2-compressed file appears to be truncated";
  const char kCorrupt[] = "Bz2RawStreamRead: bzip2-compressed data is corrupt";
  const char kNotStream[] = "Bz2RawStreamRead: data after a bzip2 stream is not a bzip2 stream";
  std::string bad_block = bz;
  bad_block[bz.size() / 2] ^= 0x40;
  std::string bad_magic = bz;
  bad_magic[5] ^= 1;  // the first block's magic
  std::string big_level = bz;
  big_level[3] = '1';  // blocks larger than the header allows
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {bz.substr(0, 4), kTrunc},
      {bz.substr(0, 40), kTrunc},
      {bz.substr(0, bz.size() / 2), kTrunc},
      {bz.substr(0, bz.size() - 1), kTrunc},
      {bz + bz.substr(0, 3), kTrunc},  // too short to tell what follows
      {bz + bz.substr(0, bz.size() / 3), kTrunc},
      {bz + "BZx", kNotStream},
      {bz + std::string(64, '\0'), kNotStream},
      {bad_block, kCorrupt},
      {bad_magic, kCorrupt},
      {big_level, kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.size()));
    TempFile f(c.bytes);
    const Decoded d = Decode(f.path());
    EXPECT_EQ(kCompressionBzip2, d.kind);
    EXPECT_EQ(kCrxRetDecompressFail, d.err);
    EXPECT_EQ(c.text, d.err_text);
  }
}

// The last block's output fills a request exactly while the end of the
// stream is still missing: the next read must report the truncation.
TEST(Bzip2Test, TruncationAfterExactlyFullRead) {
  const std::string content = MakeContent(300000, 0, 12);
  const std::string bz = Bzip2Stream(content, 1);
  TempFile f(bz.substr(0, bz.size() - 8));
  const Decoded d = Decode(f.path(), 2, [&](size_t) { return content.size(); });
  EXPECT_EQ(kCrxRetDecompressFail, d.err);
  EXPECT_EQ("Bz2RawStreamRead: bzip2-compressed file appears to be truncated", d.err_text);
  EXPECT_TRUE(d.out == content);
}

// ------------------------------------------------------------ read errors

// A stream that serves bytes and then fails with EIO.
struct FailingSource {
  std::string bytes;
  size_t pos;
  size_t fail_at;
};

ssize_t FailingRead(void* cookie, char* buf, size_t size) {
  FailingSource* src = static_cast<FailingSource*>(cookie);
  if (src->pos >= src->fail_at) {
    errno = EIO;
    return -1;
  }
  size_t n = std::min(size, std::min(src->fail_at, src->bytes.size()) - src->pos);
  memcpy(buf, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<ssize_t>(n);
}

TEST(ReadErrorTest, EachDecoderReportsTheSystemText) {
  const std::string content = MakeContent(6 << 20, 1 << 20, 3);
  const std::string expect = strerror(EIO);
  for (const std::string& bytes : {GzipMember(content), ZstdFrame(content),
                                   Bgzf(content, true), Bzip2Stream(content)}) {
    TempFile f(bytes);
    // Fails at the first read after the 16 bytes of the open, and later.
    for (size_t fail_at : {size_t{0}, bytes.size() / 2}) {
      SCOPED_TRACE(fail_at);
      FailingSource src{bytes.substr(16), 0, fail_at};
      cookie_io_functions_t io = {FailingRead, nullptr, nullptr, nullptr};
      FILE* failing = fopencookie(&src, "r", io);
      ASSERT_NE(nullptr, failing);
      const Decoded d = Decode(f.path(), 2, nullptr, failing);
      EXPECT_EQ(kCrxRetReadFail, d.err);
      EXPECT_EQ(expect, d.err_text);
      EXPECT_TRUE(content.compare(0, d.out.size(), d.out) == 0);
      if (fail_at) {
        EXPECT_GT(d.out.size(), 0u);
      }
      fclose(failing);
    }
  }
}

// Workers that cannot be started make the BGZF set-up fail cleanly.
int g_create_calls = 0;
int g_fail_call = 0;
int FailingCreate(pthread_t* h, const pthread_attr_t* attr, ThreadFunc fn,
                  void* arg) {
  if (++g_create_calls == g_fail_call) {
    return EAGAIN;
  }
  return pthread_create(h, attr, fn, arg);
}

TEST(BgzfTest, WorkerCreationFailure) {
  TempFile f(Bgzf(MakeContent(1 << 20, 0, 8), true));
  for (int fail_call : {1, 2, 4}) {
    g_create_calls = 0;
    g_fail_call = fail_call;
    g_pthread_create_fn = FailingCreate;
    Opened o;
    const char* err_text = nullptr;
    EXPECT_EQ(kCrxRetThreadCreateFail,
              OpenDecoder(f.path(), 5, nullptr, &o, &err_text));
    g_pthread_create_fn = pthread_create;
    CloseDecoder(&o);
  }
}

// ------------------------------------------------------------ BGZF

TEST(BgzfTest, MatchesContentForEveryThreadCount) {
  const std::string& content = BigContent();
  const std::string with_eof = Bgzf(content, true);
  const std::string no_eof = Bgzf(content, false, false);  // CRC fields wrong
  TempFile a(with_eof);
  TempFile b(no_eof);
  for (uint32_t threads : {1u, 2u, 5u, 64u}) {
    for (const TempFile* f : {&a, &b}) {
      SCOPED_TRACE(threads);
      const Decoded d = Decode(f->path(), threads);
      EXPECT_EQ(kCompressionBgzf, d.kind);
      ASSERT_EQ(kCrxRetSuccess, d.err) << d.err_text;
      ASSERT_EQ(content.size(), d.out.size());
      EXPECT_TRUE(d.out == content);
      // Requests of 1 MiB are all filled except the last, which is short.
      for (size_t i = 0; i + 1 < d.read_sizes.size(); ++i) {
        ASSERT_EQ(size_t{1} << 20, d.read_sizes[i]) << i;
      }
      EXPECT_LT(d.read_sizes.back(), size_t{1} << 20);
    }
  }
}

// Blocks of random sizes (and with empty blocks among them), read with
// request sizes from a few bytes to far more than 1 MiB, stress the dealing
// of passes, the spill into the output areas and its draining.
TEST(BgzfTest, RandomBlockAndRequestSizes) {
  const std::string content = MakeContent(9 << 20, 2 << 20, 4242);
  std::string bgzf = Bgzf(content.substr(0, 3 << 20), false, true, 3000, true);
  bgzf += Bgzf("", false);  // nothing
  libdeflate_compressor* comp = libdeflate_alloc_compressor(6);
  bgzf += BgzfBlock("", 0, true, comp);  // an empty block mid-file
  bgzf += BgzfBlock(content.data() + (3 << 20), 65536, true, comp);  // ISIZE max
  libdeflate_free_compressor(comp);
  bgzf += Bgzf(content.substr((3 << 20) + 65536), true, true, 65280, true);
  TempFile f(bgzf);
  struct Case {
    uint32_t threads;
    size_t max_request;
  };
  const Case cases[] = {{1, 1000}, {2, 70000}, {5, 300000}, {3, 1 << 20},
                        {2, 40 << 20}, {5, 40 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " " << c.max_request);
    uint64_t st = 99 + c.max_request;
    const Decoded d = Decode(f.path(), c.threads, [&](size_t) {
      return 1 + NextRand(&st) % c.max_request;
    });
    ASSERT_EQ(kCrxRetSuccess, d.err) << d.err_text;
    ASSERT_EQ(content.size(), d.out.size());
    EXPECT_TRUE(d.out == content);
  }
}

TEST(BgzfTest, SmallFiles) {
  TempFile only_eof(kBgzfEof);
  const Decoded e = Decode(only_eof.path(), 2);
  EXPECT_EQ(kCompressionBgzf, e.kind);
  EXPECT_EQ(kCrxRetSuccess, e.err);
  EXPECT_EQ("", e.out);
  TempFile one(Bgzf("x\n", false));
  const Decoded o = Decode(one.path(), 5);
  EXPECT_EQ(kCrxRetSuccess, o.err);
  EXPECT_EQ("x\n", o.out);
}

TEST(BgzfTest, MalformedBlocks) {
  const std::string content = MakeContent(3 << 20, 0, 17);
  const std::string good = Bgzf(content, false);
  const size_t first_bsize = static_cast<unsigned char>(good[16]) |
                             (static_cast<unsigned char>(good[17]) << 8);
  std::string bad_magic = good;
  bad_magic[first_bsize + 1 + 1] = 0;  // second block's ID2
  std::string bad_xlen = good;
  bad_xlen[first_bsize + 1 + 10] = 7;
  std::string small_bsize = good;
  small_bsize[first_bsize + 1 + 16] = 20;
  small_bsize[first_bsize + 1 + 17] = 0;
  std::string big_isize = good;
  big_isize[first_bsize - 1] = 1;  // ISIZE 65536 + ...: byte 2 of ISIZE
  std::string bad_data = good;
  bad_data[first_bsize + 1 + 18] = static_cast<char>(0xff);  // reserved block type
  std::string short_isize = good;
  short_isize[first_bsize - 3] ^= 1;  // inflates to a different size
  const std::string cases[] = {
      good.substr(0, good.size() - 10),            // cut inside the last block
      good.substr(0, good.size() / 2),             // cut in the middle
      good + "stray",                              // stray bytes (<= 25)
      good + std::string(40, 'z'),                 // stray bytes (> 25)
      good + kBgzfEof + "x",                       // a byte after the end block
      good + GzipMember("plain gzip member"),      // ordinary gzip member
      bad_magic, bad_xlen, small_bsize, big_isize, bad_data, short_isize,
  };
  for (uint32_t threads : {1u, 3u}) {
    for (size_t i = 0; i != sizeof(cases) / sizeof(cases[0]); ++i) {
      SCOPED_TRACE(testing::Message() << "case " << i << " threads " << threads);
      TempFile f(cases[i]);
      const Decoded d = Decode(f.path(), threads);
      EXPECT_EQ(kCompressionBgzf, d.kind);
      EXPECT_EQ(kCrxRetDecompressFail, d.err);
      EXPECT_EQ("Malformed BGZF block", d.err_text);
      EXPECT_TRUE(content.compare(0, d.out.size(), d.out.substr(0, content.size())) == 0);
    }
  }
  // A malformed first block makes the set-up itself fail.
  std::string bad_first = good;
  bad_first[18] = static_cast<char>(0xff);
  TempFile f(bad_first.substr(0, 40));
  Opened o;
  const char* err_text = nullptr;
  EXPECT_EQ(kCrxRetDecompressFail, OpenDecoder(f.path(), 2, nullptr, &o, &err_text));
  EXPECT_STREQ("Malformed BGZF block", err_text);
  CloseDecoder(&o);
}

// Set-up on one thread, reads on another, release on a third, as the line
// reader does; release also while a batch is in flight or after a failure.
struct CrossThreadCtx {
  Opened* o;
  std::string* out;
  size_t stop_after;
  CrxErr err;
};

void* ReadOnOtherThread(void* raw) {
  CrossThreadCtx* c = static_cast<CrossThreadCtx*>(raw);
  std::vector<char> buf(1 << 20);
  const char* err_text = nullptr;
  c->err = kCrxRetSuccess;
  while (c->out->size() < c->stop_after) {
    char* it = buf.data();
    c->err = ReadSome(c->o, c->o->file, buf.data() + buf.size(), &it, &err_text);
    c->out->append(buf.data(), it - buf.data());
    if (c->err || it != buf.data() + buf.size()) break;
  }
  return nullptr;
}

void* CloseOnOtherThread(void* raw) {
  CloseDecoder(static_cast<Opened*>(raw));
  return nullptr;
}

TEST(BgzfTest, DrivingThreadChangesOverStreamLife) {
  const std::string content = MakeContent(8 << 20, 1 << 20, 31337);
  TempFile f(Bgzf(content, true));
  for (size_t stop_after : {size_t{3} << 20, content.size() + 1}) {
    Opened o;
    const char* err_text = nullptr;
    ASSERT_EQ(kCrxRetSuccess, OpenDecoder(f.path(), 2, nullptr, &o, &err_text));
    std::string out;
    CrossThreadCtx ctx{&o, &out, stop_after, kCrxRetSuccess};
    pthread_t reader;
    ASSERT_EQ(0, pthread_create(&reader, nullptr, ReadOnOtherThread, &ctx));
    pthread_join(reader, nullptr);
    EXPECT_EQ(kCrxRetSuccess, ctx.err);
    EXPECT_TRUE(content.compare(0, out.size(), out) == 0);
    if (stop_after > content.size()) {
      EXPECT_EQ(content.size(), out.size());
    }
    pthread_t closer;
    ASSERT_EQ(0, pthread_create(&closer, nullptr, CloseOnOtherThread, &o));
    pthread_join(closer, nullptr);
  }
}

}  // namespace
}  // namespace varnel2

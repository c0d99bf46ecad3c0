// Compressed input detection and raw decompression: see compress.h.
#include "foundation/compress.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace varnel2 {
namespace {

constexpr uint32_t kBgzfPassBytesPerBlock = 65562;
constexpr uint32_t kBgzfSlackBytes = 65536;
constexpr uint32_t kBgzfRecordBytes = 384;  // 2 x 64 reader, 2 x 128 decoder
constexpr uint32_t kBgzfMinBsize = 25;      // header 18 + CRC32 4 + ISIZE 4 - 1
constexpr size_t kGzMinOutGuess = 65536;    // first output buffer, at least

const char kGzTruncated[] =
    "GzRawStreamRead: gzipped file appears to be truncated";
const char kZstTruncated[] =
    "ZstRawStreamRead: zstd-compressed file appears to be truncated";
const char kMalformedBgzf[] = "Malformed BGZF block";
const char kBz2Truncated[] =
    "Bz2RawStreamRead: bzip2-compressed file appears to be truncated";
const char kBz2Corrupt[] = "Bz2RawStreamRead: bzip2-compressed data is corrupt";
const char kBz2NotAStream[] =
    "Bz2RawStreamRead: data after a bzip2 stream is not a bzip2 stream";
const char kBz2NoMem[] = "Bz2RawStreamRead: out of memory";

inline uint32_t Le16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

inline uint32_t Le32(const unsigned char* p) {
  return Le16(p) | (Le16(p + 2) << 16);
}

// Bytes 0 to 15 of a BGZF block header, BSIZE aside.
inline bool BgzfHeaderOk(const unsigned char* b) {
  return b[0] == 0x1f && b[1] == 0x8b && b[2] == 8 && (b[3] & 4) &&
         Le16(b + 10) == 6 && b[12] == 'B' && b[13] == 'C' &&
         Le16(b + 14) == 2;
}

}  // namespace

// ---------------------------------------------------------------- gzip pool

namespace {

// Idle whole-mode buffers, and the gzip streams set up and not yet cleaned
// up. Everything is read and written under mutex; buffers are freed outside.
struct GzPoolStruct {
  std::mutex mutex;
  unsigned char* bufs[kGzPoolBuffers];
  size_t caps[kGzPoolBuffers];
  uint32_t open_ct;
};

GzPoolStruct g_gz_pool;

// A buffer of at least want bytes: for a large one the smallest idle buffer
// that is large enough, else a new one; *cap receives its size (0 when out
// of memory).
unsigned char* GzPoolTake(size_t want, size_t* cap) {
  unsigned char* buf = nullptr;
  if (want >= kGzPoolMinBytes) {
    std::lock_guard<std::mutex> lock(g_gz_pool.mutex);
    uint32_t best = kGzPoolBuffers;
    for (uint32_t i = 0; i != kGzPoolBuffers; ++i) {
      if (g_gz_pool.bufs[i] && g_gz_pool.caps[i] >= want &&
          (best == kGzPoolBuffers || g_gz_pool.caps[i] < g_gz_pool.caps[best])) {
        best = i;
      }
    }
    if (best != kGzPoolBuffers) {
      buf = g_gz_pool.bufs[best];
      *cap = g_gz_pool.caps[best];
      g_gz_pool.bufs[best] = nullptr;
      g_gz_pool.caps[best] = 0;
    }
  }
  if (buf) {
    // Pages beyond what this use needs go back, so that a large buffer
    // reused for a small file holds no more than a new one would.
    const uintptr_t page = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(buf) + want + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(buf) + *cap) & ~(page - 1);
    if (to > from + (1u << 20)) {
      madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    return buf;
  }
  buf = static_cast<unsigned char*>(malloc(want));
  *cap = buf ? want : 0;
  return buf;
}

// Gives a buffer back (null is ignored). A large one is kept, while a
// stream other than the giver's is open, in an empty place or in place of
// a smaller idle buffer; whatever is not kept is freed.
void GzPoolGive(unsigned char* buf, size_t cap) {
  if (!buf) return;
  if (cap >= kGzPoolMinBytes) {
    std::lock_guard<std::mutex> lock(g_gz_pool.mutex);
    if (g_gz_pool.open_ct >= 2) {
      uint32_t slot = 0;
      for (uint32_t i = 1; i != kGzPoolBuffers; ++i) {
        if (!g_gz_pool.bufs[slot]) break;
        if (!g_gz_pool.bufs[i] || g_gz_pool.caps[i] < g_gz_pool.caps[slot]) slot = i;
      }
      if (!g_gz_pool.bufs[slot] || g_gz_pool.caps[slot] < cap) {
        unsigned char* const out = g_gz_pool.bufs[slot];
        g_gz_pool.bufs[slot] = buf;
        g_gz_pool.caps[slot] = cap;
        buf = out;
      }
    }
  }
  free(buf);
}

void GzPoolOpen(GzRawDecompressStreamStruct* gzp) {
  std::lock_guard<std::mutex> lock(g_gz_pool.mutex);
  ++g_gz_pool.open_ct;
  gzp->pool_counted = 1;
}

// The stream leaves the pool's count; the last one out empties the pool.
void GzPoolClose(GzRawDecompressStreamStruct* gzp) {
  if (!gzp->pool_counted) return;
  gzp->pool_counted = 0;
  unsigned char* drained[kGzPoolBuffers] = {};
  {
    std::lock_guard<std::mutex> lock(g_gz_pool.mutex);
    if (--g_gz_pool.open_ct == 0) {
      for (uint32_t i = 0; i != kGzPoolBuffers; ++i) {
        drained[i] = g_gz_pool.bufs[i];
        g_gz_pool.bufs[i] = nullptr;
        g_gz_pool.caps[i] = 0;
      }
    }
  }
  for (unsigned char* buf : drained) free(buf);
}

}  // namespace

size_t GzPoolIdleBytes() {
  std::lock_guard<std::mutex> lock(g_gz_pool.mutex);
  size_t total = 0;
  for (uint32_t i = 0; i != kGzPoolBuffers; ++i) {
    if (g_gz_pool.bufs[i]) total += g_gz_pool.caps[i];
  }
  return total;
}

FileCompressionType DetectCompressionType(const void* first_bytes,
                                          uint32_t byte_ct) {
  const unsigned char* b = static_cast<const unsigned char*>(first_bytes);
  if (byte_ct <= 3) {
    return kCompressionNone;
  }
  const uint32_t magic = Le32(b);
  if (magic == 0xFD2FB528U || (magic & 0xFFFFFFF0U) == 0x184D2A50U) {
    return kCompressionZstd;
  }
  if (b[0] == 0x1f && b[1] == 0x8b && b[2] == 8) {
    return (byte_ct >= 16 && BgzfHeaderOk(b)) ? kCompressionBgzf
                                              : kCompressionGzip;
  }
  // "BZh" and the block size digit. The block magic after it is left to the
  // decoder, so that a damaged one is reported rather than read as text.
  if (b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && b[3] >= '1' && b[3] <= '9') {
    return kCompressionBzip2;
  }
  return kCompressionNone;
}

// ---------------------------------------------------------------- gzip

uint32_t GzRawInit(const void* first_bytes, uint32_t first_len, uint64_t whole_max_in,
                   GzRawDecompressStreamStruct* gzp) {
  gzp->inflater_ready = 0;
  gzp->at_eof = 0;
  gzp->mode = kGzModeUndecided;
  gzp->whole_max_in = whole_max_in;
  gzp->whole = nullptr;
  gzp->whole_cap = 0;
  gzp->whole_len = 0;
  gzp->whole_pos = 0;
  gzp->out_buf = nullptr;
  gzp->out_cap = 0;
  gzp->out_len = 0;
  gzp->out_pos = 0;
  gzp->decompressor = nullptr;
  GzPoolOpen(gzp);
  gzp->in_buf = static_cast<unsigned char*>(malloc(kDecompressChunkSize));
  if (!gzp->in_buf) {
    return 1;
  }
  memcpy(gzp->in_buf, first_bytes, first_len);
  z_stream* zs = &gzp->inflater;
  memset(zs, 0, sizeof(z_stream));
  zs->next_in = gzp->in_buf;
  zs->avail_in = first_len;
  // Window bits 31: a gzip wrapper only.
  if (inflateInit2(zs, 31) != Z_OK) {
    return 1;
  }
  gzp->inflater_ready = 1;
  return 0;
}

// After a member has ended: makes sure at least two bytes are buffered when
// the file has them, so that the next member's magic can be checked.
static CrxErr GzTopUp(FILE* file, GzRawDecompressStreamStruct* gzp,
                      const char** err_text) {
  z_stream* zs = &gzp->inflater;
  if (zs->avail_in >= 2) {
    return kCrxRetSuccess;
  }
  const uint32_t left = zs->avail_in;
  if (left) {
    gzp->in_buf[0] = zs->next_in[0];
  }
  const size_t got =
      fread(gzp->in_buf + left, 1, kDecompressChunkSize - left, file);
  if (!got && ferror(file)) {
    *err_text = strerror(errno);
    return kCrxRetReadFail;
  }
  zs->next_in = gzp->in_buf;
  zs->avail_in = left + static_cast<uint32_t>(got);
  return kCrxRetSuccess;
}

// Streaming mode: zlib inflates the buffered input (in_buf, or the rest of
// whole after a fall-back) and refills in_buf from the file.
static CrxErr GzZlibRead(char* dst_end, FILE* file,
                         GzRawDecompressStreamStruct* gzp, char** dst_iter,
                         const char** err_text) {
  z_stream* zs = &gzp->inflater;
  unsigned char* dst = reinterpret_cast<unsigned char*>(*dst_iter);
  unsigned char* const end = reinterpret_cast<unsigned char*>(dst_end);
  CrxErr reterr = kCrxRetSuccess;
  while (true) {
    if (!zs->avail_in) {
      const size_t got = fread(gzp->in_buf, 1, kDecompressChunkSize, file);
      if (!got) {
        if (ferror(file)) {
          *err_text = strerror(errno);
          reterr = kCrxRetReadFail;
        } else {
          *err_text = kGzTruncated;
          reterr = kCrxRetDecompressFail;
        }
        break;
      }
      zs->next_in = gzp->in_buf;
      zs->avail_in = static_cast<uint32_t>(got);
    }
    // Never call inflate without output room: it would answer Z_BUF_ERROR.
    if (dst == end) {
      break;
    }
    const size_t room = static_cast<size_t>(end - dst);
    zs->next_out = dst;
    zs->avail_out = room > 0x40000000U ? 0x40000000U : static_cast<uInt>(room);
    const int ret = inflate(zs, Z_SYNC_FLUSH);
    dst = zs->next_out;
    if (ret < 0 || ret == Z_NEED_DICT) {
      *err_text = zs->msg ? zs->msg : zError(ret);
      reterr = kCrxRetDecompressFail;
      break;
    }
    if (ret == Z_STREAM_END) {
      reterr = GzTopUp(file, gzp, err_text);
      if (reterr) {
        break;
      }
      if (zs->avail_in >= 2 && zs->next_in[0] == 0x1f &&
          zs->next_in[1] == 0x8b) {
        inflateReset(zs);
        continue;
      }
      // Bytes after the last member that are not another member are ignored.
      gzp->at_eof = 1;
      break;
    }
    if (zs->avail_in) {
      break;  // destination full
    }
  }
  *dst_iter = reinterpret_cast<char*>(dst);
  return reterr;
}

// Frees what whole mode holds.
static void GzReleaseWhole(GzRawDecompressStreamStruct* gzp) {
  GzPoolGive(gzp->whole, gzp->whole_cap);
  gzp->whole = nullptr;
  gzp->whole_cap = 0;
  gzp->whole_len = 0;
  gzp->whole_pos = 0;
  GzPoolGive(gzp->out_buf, gzp->out_cap);
  gzp->out_buf = nullptr;
  gzp->out_cap = 0;
  gzp->out_len = 0;
  gzp->out_pos = 0;
  if (gzp->decompressor) {
    libdeflate_free_decompressor(gzp->decompressor);
    gzp->decompressor = nullptr;
  }
}

// At the first read: reads the rest of a regular file of at most
// whole_max_in bytes into whole, after the bytes buffered at set-up, and
// chooses whole mode. A file that is not regular, too large, or cannot be
// given the memory is streamed. A file that grew past its size, or a read
// error, leaves whole as the first stretch of zlib's input: zlib then meets
// the rest, or the error, exactly as when streaming.
static void GzChooseMode(FILE* file, GzRawDecompressStreamStruct* gzp) {
  gzp->mode = kGzModeZlib;
  struct stat st;
  if (fstat(fileno(file), &st) || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > gzp->whole_max_in) {
    return;
  }
  const off_t pos = ftello(file);
  if (pos < 0 || pos > st.st_size) {
    return;
  }
  z_stream* zs = &gzp->inflater;
  const size_t buffered = zs->avail_in;
  const size_t rest = static_cast<size_t>(st.st_size - pos);
  // One byte more than the file holds tells a file that grew.
  const size_t cap = buffered + rest + 1;
  size_t whole_cap;
  unsigned char* whole = GzPoolTake(cap, &whole_cap);
  if (!whole) {
    return;
  }
  gzp->decompressor = libdeflate_alloc_decompressor();
  if (!gzp->decompressor) {
    GzPoolGive(whole, whole_cap);
    return;
  }
  memcpy(whole, zs->next_in, buffered);
  const size_t got = fread(whole + buffered, 1, rest + 1, file);
  gzp->whole = whole;
  gzp->whole_cap = whole_cap;
  gzp->whole_len = buffered + got;
  if (got > rest || ferror(file)) {
    zs->next_in = whole;
    zs->avail_in = static_cast<uInt>(gzp->whole_len);
    return;
  }
  zs->avail_in = 0;
  gzp->mode = kGzModeWhole;
}

// Inflates the member at whole_pos with libdeflate into out_buf and moves
// whole_pos past it. False when libdeflate rejects it for any reason
// (including a header CRC, which it skips unchecked, and a member above
// kGzWholeMaxOut bytes): zlib then decodes it.
static bool GzInflateMember(GzRawDecompressStreamStruct* gzp) {
  const unsigned char* in = gzp->whole + gzp->whole_pos;
  const size_t in_len = gzp->whole_len - gzp->whole_pos;
  if (in_len < 4 || (in[3] & 2)) {
    return false;
  }
  // First guess: the file's last four bytes, the ISIZE of its last member,
  // which is exact for the usual single-member file; later members start
  // from the largest buffer so far. Doubled while too small.
  size_t want = gzp->out_cap;
  if (!want) {
    want = Le32(gzp->whole + gzp->whole_len - 4);
    if (want > kGzWholeMaxOut) {
      return false;
    }
    if (want < kGzMinOutGuess) {
      want = kGzMinOutGuess;
    }
  }
  while (true) {
    if (want > gzp->out_cap) {
      GzPoolGive(gzp->out_buf, gzp->out_cap);
      gzp->out_buf = GzPoolTake(want, &gzp->out_cap);
      if (!gzp->out_buf) {
        return false;
      }
    }
    size_t in_used = 0;
    size_t out_len = 0;
    const libdeflate_result ret = libdeflate_gzip_decompress_ex(
        gzp->decompressor, in, in_len, gzp->out_buf, gzp->out_cap, &in_used,
        &out_len);
    if (ret == LIBDEFLATE_SUCCESS) {
      gzp->whole_pos += in_used;
      gzp->out_len = out_len;
      gzp->out_pos = 0;
      return true;
    }
    if (ret != LIBDEFLATE_INSUFFICIENT_SPACE || gzp->out_cap >= kGzWholeMaxOut) {
      return false;
    }
    want = gzp->out_cap * 2 < kGzWholeMaxOut ? gzp->out_cap * 2 : kGzWholeMaxOut;
  }
}

// Whole mode, after a member: true when the next two bytes are 1F 8B.
static bool GzMemberFollows(const GzRawDecompressStreamStruct* gzp) {
  if (!gzp->whole || gzp->whole_len - gzp->whole_pos < 2) return false;
  const unsigned char* next = gzp->whole + gzp->whole_pos;
  return next[0] == 0x1f && next[1] == 0x8b;
}

// Whole mode: copies inflated members out. After a member, another one
// follows only when the next two bytes are 1F 8B; anything else ends the
// input, as in streaming mode. A member libdeflate rejects is handed to zlib
// from its start, with nothing of it delivered yet.
static CrxErr GzWholeRead(char* dst_end, FILE* file,
                          GzRawDecompressStreamStruct* gzp, char** dst_iter,
                          const char** err_text) {
  char* dst = *dst_iter;
  while (true) {
    const size_t avail = gzp->out_len - gzp->out_pos;
    const size_t room = static_cast<size_t>(dst_end - dst);
    const size_t n = avail < room ? avail : room;
    // Before the first member out_buf is still null: no copy (memcpy may
    // not be given a null pointer even for zero bytes).
    if (n) {
      memcpy(dst, gzp->out_buf + gzp->out_pos, n);
      gzp->out_pos += n;
      dst += n;
    }
    if (dst == dst_end) {
      break;
    }
    if (gzp->whole_pos && !GzMemberFollows(gzp)) {
      gzp->at_eof = 1;
      GzReleaseWhole(gzp);
      break;
    }
    if (!GzInflateMember(gzp)) {
      z_stream* zs = &gzp->inflater;
      inflateReset(zs);
      zs->next_in = gzp->whole + gzp->whole_pos;
      zs->avail_in = static_cast<uInt>(gzp->whole_len - gzp->whole_pos);
      GzPoolGive(gzp->out_buf, gzp->out_cap);
      gzp->out_buf = nullptr;
      gzp->out_cap = 0;
      gzp->mode = kGzModeZlib;
      *dst_iter = dst;
      return GzZlibRead(dst_end, file, gzp, dst_iter, err_text);
    }
    if (!GzMemberFollows(gzp)) {
      // The last member: the file is not needed while its output is copied
      // out (whole_pos stays, so the end is seen once out_buf is empty).
      GzPoolGive(gzp->whole, gzp->whole_cap);
      gzp->whole = nullptr;
      gzp->whole_cap = 0;
    }
  }
  *dst_iter = dst;
  return kCrxRetSuccess;
}

CrxErr GzRawStreamRead(char* dst_end, FILE* file,
                       GzRawDecompressStreamStruct* gzp, char** dst_iter,
                       const char** err_text) {
  if (gzp->at_eof) {
    return kCrxRetSuccess;
  }
  if (gzp->mode == kGzModeUndecided) {
    GzChooseMode(file, gzp);
  }
  if (gzp->mode == kGzModeWhole) {
    return GzWholeRead(dst_end, file, gzp, dst_iter, err_text);
  }
  return GzZlibRead(dst_end, file, gzp, dst_iter, err_text);
}

void CleanupGzRawStream(GzRawDecompressStreamStruct* gzp) {
  GzReleaseWhole(gzp);
  GzPoolClose(gzp);
  if (gzp->inflater_ready) {
    inflateEnd(&gzp->inflater);
    gzp->inflater_ready = 0;
  }
  free(gzp->in_buf);
  gzp->in_buf = nullptr;
}

// ---------------------------------------------------------------- zstd

uint32_t ZstRawInit(const void* first_bytes, uint32_t first_len,
                    ZstRawDecompressStreamStruct* zstp) {
  zstp->dstream = nullptr;
  zstp->in.src = nullptr;
  zstp->in.size = 0;
  zstp->in.pos = 0;
  zstp->frame_unfinished = 0;
  void* buf = malloc(kDecompressChunkSize);
  if (!buf) {
    return 1;
  }
  zstp->in.src = buf;
  zstp->dstream = ZSTD_createDStream();
  if (!zstp->dstream) {
    return 1;
  }
  memcpy(buf, first_bytes, first_len);
  zstp->in.size = first_len;
  return 0;
}

CrxErr ZstRawStreamRead(char* dst_end, FILE* file,
                        ZstRawDecompressStreamStruct* zstp, char** dst_iter,
                        const char** err_text) {
  ZSTD_inBuffer* in = &zstp->in;
  if (!in->size && feof(file)) {
    return kCrxRetSuccess;
  }
  char* dst = *dst_iter;
  unsigned char* buf = static_cast<unsigned char*>(const_cast<void*>(in->src));
  uint32_t stalled = 0;
  CrxErr reterr = kCrxRetSuccess;
  while (true) {
    const size_t pos_before = in->pos;
    ZSTD_outBuffer out = {dst, static_cast<size_t>(dst_end - dst), 0};
    const size_t ret = ZSTD_decompressStream(zstp->dstream, &out, in);
    if (ZSTD_isError(ret)) {
      *err_text = ZSTD_getErrorName(ret);
      reterr = kCrxRetDecompressFail;
      break;
    }
    const bool progress = out.pos || in->pos != pos_before;
    if (progress) {
      zstp->frame_unfinished = (ret != 0);
    }
    dst += out.pos;
    if (dst == dst_end) {
      break;
    }
    // Refill: keep the unconsumed input, top the buffer up to 1 MiB.
    const size_t left = in->size - in->pos;
    memmove(buf, buf + in->pos, left);
    const size_t got = fread(buf + left, 1, kDecompressChunkSize - left, file);
    if (got < kDecompressChunkSize - left && ferror(file)) {
      *err_text = strerror(errno);
      reterr = kCrxRetReadFail;
      break;
    }
    in->pos = 0;
    in->size = left + got;
    // Two calls in a row that moved nothing, with nothing new to read, mean
    // the buffered bytes cannot be decoded further.
    stalled = (!progress && !got) ? stalled + 1 : 0;
    if (!in->size || stalled == 2) {
      if (zstp->frame_unfinished || in->size) {
        *err_text = kZstTruncated;
        reterr = kCrxRetDecompressFail;
      }
      in->size = 0;
      break;
    }
  }
  *dst_iter = dst;
  return reterr;
}

void CleanupZstRawStream(ZstRawDecompressStreamStruct* zstp) {
  free(const_cast<void*>(zstp->in.src));
  zstp->in.src = nullptr;
  zstp->in.size = 0;
  zstp->in.pos = 0;
  if (zstp->dstream) {
    ZSTD_freeDStream(zstp->dstream);
    zstp->dstream = nullptr;
  }
}

// ---------------------------------------------------------------- bzip2

uint32_t Bz2RawInit(const void* first_bytes, uint32_t first_len,
                    Bz2RawDecompressStreamStruct* bzp) {
  memset(&bzp->strm, 0, sizeof(bz_stream));
  bzp->decoder_ready = 0;
  bzp->input_ended = 0;
  bzp->in_buf = static_cast<char*>(malloc(kDecompressChunkSize));
  if (!bzp->in_buf) {
    return 1;
  }
  memcpy(bzp->in_buf, first_bytes, first_len);
  bzp->strm.next_in = bzp->in_buf;
  bzp->strm.avail_in = first_len;
  return 0;
}

namespace {

// Refills the empty input buffer; sets input_ended when the file has no
// more bytes.
CrxErr Bz2Refill(FILE* file, Bz2RawDecompressStreamStruct* bzp,
                 const char** err_text) {
  const size_t got = fread(bzp->in_buf, 1, kDecompressChunkSize, file);
  if (got < kDecompressChunkSize && ferror(file)) {
    *err_text = strerror(errno);
    return kCrxRetReadFail;
  }
  bzp->strm.next_in = bzp->in_buf;
  bzp->strm.avail_in = static_cast<unsigned int>(got);
  if (!got) bzp->input_ended = 1;
  return kCrxRetSuccess;
}

// The code and text of a libbz2 failure.
CrxErr Bz2Failure(int ret, const char** err_text) {
  if (ret == BZ_MEM_ERROR) {
    *err_text = kBz2NoMem;
    return kCrxRetNomem;
  }
  *err_text = (ret == BZ_DATA_ERROR_MAGIC) ? kBz2NotAStream : kBz2Corrupt;
  return kCrxRetDecompressFail;
}

}  // namespace

CrxErr Bz2RawStreamRead(char* dst_end, FILE* file,
                        Bz2RawDecompressStreamStruct* bzp, char** dst_iter,
                        const char** err_text) {
  bz_stream* bs = &bzp->strm;
  char* dst = *dst_iter;
  CrxErr reterr = kCrxRetSuccess;
  uint32_t stalled = 0;
  while (dst != dst_end) {
    if (!bs->avail_in && !bzp->input_ended) {
      reterr = Bz2Refill(file, bzp, err_text);
      if (reterr != kCrxRetSuccess) break;
    }
    if (!bzp->decoder_ready) {
      if (!bs->avail_in) break;  // the input ended between streams
      const int ret = BZ2_bzDecompressInit(bs, 0, 0);
      if (ret != BZ_OK) {
        reterr = Bz2Failure(ret, err_text);
        break;
      }
      bzp->decoder_ready = 1;
    }
    // libbz2 counts output room in 32 bits.
    const size_t room = std::min<size_t>(static_cast<size_t>(dst_end - dst), 1U << 30);
    const unsigned int in_before = bs->avail_in;
    bs->next_out = dst;
    bs->avail_out = static_cast<unsigned int>(room);
    const int ret = BZ2_bzDecompress(bs);
    const size_t produced = room - bs->avail_out;
    dst += produced;
    if (ret == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(bs);
      bzp->decoder_ready = 0;
      continue;
    }
    if (ret != BZ_OK) {
      reterr = Bz2Failure(ret, err_text);
      break;
    }
    if (produced || bs->avail_in != in_before) {
      stalled = 0;
      continue;
    }
    // Nothing moved. With the file used up the stream cannot be finished;
    // with input left, a second such call means it cannot be decoded.
    if (bzp->input_ended || ++stalled == 2) {
      *err_text = bzp->input_ended ? kBz2Truncated : kBz2Corrupt;
      reterr = kCrxRetDecompressFail;
      break;
    }
  }
  *dst_iter = dst;
  return reterr;
}

void CleanupBz2RawStream(Bz2RawDecompressStreamStruct* bzp) {
  if (bzp->decoder_ready) {
    BZ2_bzDecompressEnd(&bzp->strm);
    bzp->decoder_ready = 0;
  }
  free(bzp->in_buf);
  bzp->in_buf = nullptr;
  bzp->strm.next_in = nullptr;
  bzp->strm.avail_in = 0;
}

// ---------------------------------------------------------------- BGZF
//
// Worker 0 reads the file into in_buf; workers 1 to n inflate the blocks
// dealt to them. Each batch is one non-final block of the group; batch
// records alternate 0, 1, 0, ... on both sides, so that while the workers
// fill one set of records the driver reads the results of the other.

void PreinitBgzfRawMtStream(BgzfRawMtDecompressStreamStruct* bgzfp) {
  for (uint32_t i = 0; i != kBgzfMaxDecompressThreads; ++i) {
    bgzfp->decompressors[i] = nullptr;
  }
  bgzfp->file = nullptr;
  bgzfp->in_buf = nullptr;
  bgzfp->reader_batches[0] = nullptr;
  bgzfp->reader_batches[1] = nullptr;
  bgzfp->decoder_batches[0] = nullptr;
  bgzfp->decoder_batches[1] = nullptr;
  bgzfp->in_fill = 0;
  PreinitThreads(&bgzfp->group);
  bgzfp->overflow_taken[0] = bgzfp->overflow_taken[1] = 0;
  bgzfp->overflow_len[0] = bgzfp->overflow_len[1] = 0;
  bgzfp->last_joined = 1;
  bgzfp->output_done = 0;
}

// Reader worker, one batch. fill and ended persist between batches.
//
// With B = one pass of compressed input and H = 1 MiB - B, the reader fills
// only up to H while the busy stretch ends below B, and moves the unassigned
// tail to the front once the busy stretch ends beyond H. Hence whenever the
// buffer holds more than H bytes the unassigned start is at least B, and the
// tail moved to the front (under B bytes) lands below busy_start, away from
// the blocks the decoders are reading.
static void BgzfReaderBatch(uint32_t pass_bytes, FILE* file,
                            unsigned char* in_buf, BgzfReaderBatchStruct* rb,
                            uint32_t* fill, uint32_t* ended) {
  const uint32_t half = kDecompressChunkSize - pass_bytes;
  const uint32_t busy_end = rb->busy_end;
  uint32_t unassigned = busy_end;
  uint32_t target;
  if (busy_end < pass_bytes) {
    target = half;
  } else if (busy_end <= half) {
    target = kDecompressChunkSize;
  } else {
    memmove(in_buf, in_buf + busy_end, *fill - busy_end);
    *fill -= busy_end;
    unassigned = 0;
    target = rb->busy_start;
  }
  if (*fill < target && !*ended) {
    const size_t want = target - *fill;
    const size_t got = fread(in_buf + *fill, 1, want, file);
    if (got < want && ferror(file)) {
      rb->status = kCrxRetReadFail;
      rb->err_text = strerror(errno);
      return;
    }
    *ended = feof(file) ? 1 : 0;
    *fill += static_cast<uint32_t>(got);
  }
  rb->unassigned_start = unassigned;
  rb->fill_end = *fill;
  rb->input_ended = *ended;
}

// Decoder worker widx (0-based), one batch: inflates its blocks in order,
// straight into the caller's buffer while they fit the room, else into the
// batch's output area (a block straddling the room starts in the slack
// before it and has its head copied to the caller's buffer).
static void BgzfDecodeBatch(const unsigned char* in_buf, uint32_t widx,
                            libdeflate_decompressor* decompressor,
                            BgzfDecoderBatchStruct* db) {
  uint32_t pos = db->block_starts[widx];
  const uint32_t stop = db->block_starts[widx + 1];
  uint32_t o = db->out_starts[widx];
  const uint32_t room = db->room;
  unsigned char* const target = db->target;
  unsigned char* const overflow = db->overflow;
  while (pos != stop) {
    const unsigned char* block = in_buf + pos;
    const uint32_t bsize = Le16(block + 16);
    const uint32_t isize = Le32(block + bsize - 3);
    if (isize) {
      const bool fits = o + isize <= room;
      unsigned char* out = fits ? target + o
                                : (o < room ? overflow - (room - o)
                                            : overflow + (o - room));
      // A null actual-size pointer demands exactly isize bytes of output.
      if (libdeflate_deflate_decompress(decompressor, block + 18,
                                        bsize - kBgzfMinBsize, out, isize,
                                        nullptr) != LIBDEFLATE_SUCCESS) {
        __atomic_store_n(&db->invalid, 1, __ATOMIC_RELAXED);
        return;
      }
      if (!fits && o < room) {
        memcpy(target + o, out, room - o);
      }
    }
    o += isize;
    pos += bsize + 1;
  }
}

void* BgzfRawMtStreamThread(void* raw_arg) {
  ThreadGroupFuncArgStruct* arg = static_cast<ThreadGroupFuncArgStruct*>(raw_arg);
  BgzfRawMtDecompressStreamStruct* bgzfp =
      static_cast<BgzfRawMtDecompressStreamStruct*>(arg->sharedp->m.work_ctx);
  const uint32_t tidx = arg->tidx;
  const uint32_t decoder_ct = arg->sharedp->m.worker_ct - 1;
  uint32_t r = 0;
  if (!tidx) {
    uint32_t fill = bgzfp->in_fill;
    uint32_t ended = 0;
    do {
      BgzfReaderBatch(decoder_ct * kBgzfPassBytesPerBlock, bgzfp->file,
                      bgzfp->in_buf, bgzfp->reader_batches[r], &fill, &ended);
      r ^= 1;
    } while (!THREAD_BLOCK_FINISH(arg));
  } else {
    libdeflate_decompressor* decompressor = bgzfp->decompressors[tidx - 1];
    do {
      BgzfDecodeBatch(bgzfp->in_buf, tidx - 1, decompressor,
                      bgzfp->decoder_batches[r]);
      r ^= 1;
    } while (!THREAD_BLOCK_FINISH(arg));
  }
  return nullptr;
}

namespace {

// What the driver's scan of complete blocks found.
struct BgzfDeal {
  uint32_t passes;
  uint32_t extra;
  uint32_t total_out;  // T: inflated bytes taken
};

// Takes whole passes of decoder_ct blocks from in_buf[start, fill_end) while
// the inflated total fits room, plus the pass that overflows it. A partial
// pass is taken only when the file ends exactly at a block boundary.
// Returns false on a malformed block.
bool BgzfScanPasses(const unsigned char* in_buf, uint32_t start,
                    uint32_t fill_end, uint32_t ended, uint32_t decoder_ct,
                    uint32_t room, BgzfDeal* deal) {
  uint32_t off = start;
  uint32_t total = 0;
  uint32_t total_at_pass_end = 0;
  deal->passes = 0;
  deal->extra = 0;
  while (true) {
    for (uint32_t bidx = 0; bidx != decoder_ct; ++bidx) {
      const uint32_t rem = fill_end - off;
      if (rem <= kBgzfMinBsize) {
        if (!ended) {
          deal->total_out = total_at_pass_end;  // partial pass waits
          return true;
        }
        if (rem) {
          return false;  // stray bytes after the last block
        }
        deal->extra = bidx;
        deal->total_out = total;
        return true;
      }
      const unsigned char* block = in_buf + off;
      const uint32_t bsize = Le16(block + 16);
      if (!BgzfHeaderOk(block) || bsize < kBgzfMinBsize) {
        return false;
      }
      if (bsize >= rem) {
        if (ended) {
          return false;  // cut off by the end of the file
        }
        deal->total_out = total_at_pass_end;
        return true;
      }
      const uint32_t isize = Le32(block + bsize - 3);
      if (isize > kBgzfMaxBlockOutput) {
        return false;
      }
      total += isize;
      off += bsize + 1;
    }
    ++deal->passes;
    total_at_pass_end = total;
    if (total > room) {
      deal->total_out = total;
      return true;
    }
  }
}

}  // namespace

CrxErr BgzfReadJoinAndRespawn(unsigned char* dst_end,
                              BgzfRawMtDecompressStreamStruct* bgzfp,
                              unsigned char** dst_iter, const char** err_text) {
  const uint32_t decoder_ct = bgzfp->group.m.worker_ct - 1;
  unsigned char* p = dst_iter ? *dst_iter : nullptr;
  while (true) {
    JoinThreads(&bgzfp->group);
    const uint32_t j = 1 - bgzfp->last_joined;
    BgzfDecoderBatchStruct* joined_db = bgzfp->decoder_batches[j];
    if (joined_db->invalid) {
      *err_text = kMalformedBgzf;
      return kCrxRetDecompressFail;
    }
    const BgzfReaderBatchStruct* joined_rb = bgzfp->reader_batches[j];
    if (joined_rb->status != kCrxRetSuccess) {
      *err_text = joined_rb->err_text;
      return joined_rb->status;
    }
    const uint32_t start = joined_rb->unassigned_start;
    const uint32_t fill_end = joined_rb->fill_end;
    const uint32_t ended = joined_rb->input_ended;
    const uint32_t spill = bgzfp->overflow_len[j];

    // Where the next batch's output goes.
    uint32_t copy = 0;
    uint32_t room = 0;
    unsigned char* target = nullptr;
    if (p) {
      const uintptr_t free_ct = static_cast<uintptr_t>(dst_end - p);
      if (spill < free_ct) {
        copy = spill;
        target = p + spill;
        const uintptr_t r = free_ct - spill;
        room = r > kBgzfMaxRoom ? kBgzfMaxRoom : static_cast<uint32_t>(r);
      } else {
        copy = static_cast<uint32_t>(free_ct);
      }
    }
    if (start == fill_end && ended) {
      bgzfp->output_done = 1;
      bgzfp->last_joined = j;
      if (copy) {
        memcpy(p, joined_db->overflow, copy);
      }
      bgzfp->overflow_taken[j] = copy;
      if (p) {
        *dst_iter = p + copy;
      }
      return kCrxRetSuccess;
    }
    BgzfDeal deal;
    if (!BgzfScanPasses(bgzfp->in_buf, start, fill_end, ended, decoder_ct,
                        room, &deal)) {
      *err_text = kMalformedBgzf;
      return kCrxRetDecompressFail;
    }

    // Deal the blocks out on the older record set.
    const uint32_t k = bgzfp->last_joined;
    BgzfDecoderBatchStruct* db = bgzfp->decoder_batches[k];
    db->target = target;
    db->room = room;
    uint32_t off = start;
    uint32_t out = 0;
    for (uint32_t w = 0; w != decoder_ct; ++w) {
      db->block_starts[w] = off;
      db->out_starts[w] = out;
      const uint32_t block_ct = deal.passes + (w < deal.extra);
      for (uint32_t b = 0; b != block_ct; ++b) {
        const uint32_t bsize = Le16(bgzfp->in_buf + off + 16);
        out += Le32(bgzfp->in_buf + off + bsize - 3);
        off += bsize + 1;
      }
    }
    db->block_starts[decoder_ct] = off;
    BgzfReaderBatchStruct* rb = bgzfp->reader_batches[k];
    rb->busy_start = start;
    rb->busy_end = off;
    if (SpawnThreads(&bgzfp->group)) {
      return kCrxRetThreadCreateFail;
    }

    const uint32_t total = deal.total_out;
    unsigned char* new_pos;
    bgzfp->overflow_taken[k] = 0;
    if (total >= room) {
      bgzfp->overflow_len[k] = total - room;
      new_pos = target ? target + room : dst_end;
    } else {
      bgzfp->overflow_len[k] = 0;
      new_pos = target + total;
    }
    bgzfp->last_joined = j;
    // The previous batch's spill goes in front of target while the new batch
    // inflates behind it.
    if (copy) {
      memcpy(p, joined_db->overflow, copy);
      bgzfp->overflow_taken[j] = copy;
    }
    if (!target) {
      if (p) {
        *dst_iter = new_pos;
      }
      return kCrxRetSuccess;
    }
    // This batch writes into the caller's buffer: join it before returning.
    p = new_pos;
  }
}

CrxErr BgzfRawMtStreamRead(unsigned char* dst_end,
                           BgzfRawMtDecompressStreamStruct* bgzfp,
                           unsigned char** dst_iter, const char** err_text) {
  const uint32_t k = bgzfp->last_joined;
  const uint32_t avail = bgzfp->overflow_len[k] - bgzfp->overflow_taken[k];
  const uintptr_t free_ct = static_cast<uintptr_t>(dst_end - *dst_iter);
  const unsigned char* src =
      bgzfp->decoder_batches[k]->overflow + bgzfp->overflow_taken[k];
  if (avail >= free_ct) {
    memcpy(*dst_iter, src, free_ct);
    bgzfp->overflow_taken[k] += static_cast<uint32_t>(free_ct);
    *dst_iter = dst_end;
    return kCrxRetSuccess;
  }
  memcpy(*dst_iter, src, avail);
  bgzfp->overflow_taken[k] = bgzfp->overflow_len[k];
  *dst_iter += avail;
  if (bgzfp->output_done) {
    return kCrxRetSuccess;
  }
  return BgzfReadJoinAndRespawn(dst_end, bgzfp, dst_iter, err_text);
}

CrxErr BgzfRawMtStreamInit(const char* first16, uint32_t decompress_thread_ct,
                           FILE* file, BgzfRawMtDecompressStreamStruct* bgzfp,
                           const char** err_text) {
  PreinitBgzfRawMtStream(bgzfp);
  uint32_t decoder_ct = decompress_thread_ct;
  if (decoder_ct > kBgzfMaxDecompressThreads) {
    decoder_ct = kBgzfMaxDecompressThreads;
  } else if (!decoder_ct) {
    decoder_ct = 1;
  }
  if (SetThreadCt(decoder_ct + 1, &bgzfp->group)) {
    return kCrxRetNomem;
  }
  bgzfp->in_buf = static_cast<unsigned char*>(malloc(kDecompressChunkSize));
  if (!bgzfp->in_buf) {
    return kCrxRetNomem;
  }
  memcpy(bgzfp->in_buf, first16, 16);
  bgzfp->in_fill = 16;
  for (uint32_t i = 0; i != decoder_ct; ++i) {
    bgzfp->decompressors[i] = libdeflate_alloc_decompressor();
    if (!bgzfp->decompressors[i]) {
      return kCrxRetNomem;
    }
  }
  // Records on their own 64-byte lines, then per record its slack and its
  // output area.
  const uint32_t area_bytes = (decoder_ct + 1) * kBgzfSlackBytes;
  void* shared;
  if (aligned_malloc(kBgzfRecordBytes + 2 * area_bytes, 64, &shared)) {
    return kCrxRetNomem;
  }
  unsigned char* base = static_cast<unsigned char*>(shared);
  for (uint32_t r = 0; r != 2; ++r) {
    BgzfReaderBatchStruct* rb =
        reinterpret_cast<BgzfReaderBatchStruct*>(base + 64 * r);
    rb->unassigned_start = 0;
    rb->fill_end = 0;
    rb->input_ended = 0;
    rb->status = kCrxRetSuccess;
    rb->err_text = nullptr;
    rb->busy_start = 0;
    rb->busy_end = 0;
    bgzfp->reader_batches[r] = rb;
    BgzfDecoderBatchStruct* db =
        reinterpret_cast<BgzfDecoderBatchStruct*>(base + 128 + 128 * r);
    memset(db, 0, sizeof(BgzfDecoderBatchStruct));
    db->overflow = base + kBgzfRecordBytes + r * area_bytes + kBgzfSlackBytes;
    bgzfp->decoder_batches[r] = db;
  }
  static_assert(sizeof(BgzfReaderBatchStruct) <= 64, "reader record size");
  static_assert(sizeof(BgzfDecoderBatchStruct) <= 128, "decoder record size");

  bgzfp->file = file;
  bgzfp->group.m.work_ctx = bgzfp;
  bgzfp->group.m.worker_fn = BgzfRawMtStreamThread;
  bgzfp->group.m.final_block = 0;
  // First batch: the reader fills in_buf; the decoders have nothing to do.
  if (SpawnThreads(&bgzfp->group)) {
    return kCrxRetThreadCreateFail;
  }
  bgzfp->last_joined = 1;
  bgzfp->output_done = 0;
  return BgzfReadJoinAndRespawn(nullptr, bgzfp, nullptr, err_text);
}

void CleanupBgzfRawMtStream(BgzfRawMtDecompressStreamStruct* bgzfp) {
  CleanupThreads(&bgzfp->group);
  for (uint32_t i = 0; i != kBgzfMaxDecompressThreads; ++i) {
    if (bgzfp->decompressors[i]) {
      libdeflate_free_decompressor(bgzfp->decompressors[i]);
      bgzfp->decompressors[i] = nullptr;
    }
  }
  free(bgzfp->in_buf);
  bgzfp->in_buf = nullptr;
  if (bgzfp->reader_batches[0]) {
    aligned_free(bgzfp->reader_batches[0]);
  }
  bgzfp->reader_batches[0] = bgzfp->reader_batches[1] = nullptr;
  bgzfp->decoder_batches[0] = bgzfp->decoder_batches[1] = nullptr;
}

}  // namespace varnel2

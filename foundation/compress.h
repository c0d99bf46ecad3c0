// Compressed input detection and raw decompression.
//
// DetectCompressionType decides from a file's first bytes (at most 16)
// whether it is plain text, gzip, BGZF, zstd or bzip2. Four decoders then
// turn the compressed file into raw bytes on request:
// - gzip (one or more members; bytes after the last member that do not
//   begin with 1F 8B are ignored) is inflated member by member with
//   libdeflate when the file is small enough to hold whole, else (and after
//   any member libdeflate rejects) streamed through zlib; zstd (one or more
//   frames, skippable frames allowed) is a streaming wrapper over zstd; both
//   have a 1 MiB input buffer and run on the caller's thread;
// - bzip2 (one or more streams, as parallel compressors write them; any
//   bytes after a stream must begin another one) is a streaming wrapper over
//   libbz2 with a 1 MiB input buffer, on the caller's thread;
// - BGZF is decoded by a worker group of one reader worker and up to five
//   libdeflate decoder workers that inflate whole blocks straight into the
//   caller's buffer; the calling thread (the driver) deals out the blocks.
//
// Read contract (all four): a read writes from *dst_iter up to dst_end,
// advances *dst_iter and returns a CrxErr. It returns with the destination
// full, or short only when the input is used up; a read after the end writes
// nothing and succeeds. On failure *err_text points at a static or
// library-owned text; bytes already delivered stay delivered.
//
// Ownership: each decoder owns its input buffer and library handles; the
// FILE* belongs to the caller and is never closed here. After GzRawInit /
// ZstRawInit / Bz2RawInit return (whatever they return) the record is fit
// for CleanupGzRawStream / CleanupZstRawStream / CleanupBz2RawStream.
// PreinitBgzfRawMtStream makes CleanupBgzfRawMtStream safe; a failed
// BgzfRawMtStreamInit or read leaves the stream fit only for release. Every
// cleanup may be called twice.
//
// Threads: a gzip, zstd or bzip2 record is used by one thread at a time. A
// BGZF stream is driven by one thread at a time; the driving thread may
// change between calls (set-up, reads and release on different threads) when
// the caller orders the hand-over.
#ifndef VARNEL_FOUNDATION_COMPRESS_H_
#define VARNEL_FOUNDATION_COMPRESS_H_

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>

#include "foundation/errors.h"
#include "foundation/thread_group.h"

namespace varnel2 {

enum FileCompressionType : uint32_t {
  kCompressionNone = 0,
  kCompressionGzip = 1,
  kCompressionBgzf = 2,
  kCompressionZstd = 3,
  kCompressionBzip2 = 4,
};

// Size of every decoder's compressed-input buffer, and the most a caller is
// expected to ask for in one read.
constexpr uint32_t kDecompressChunkSize = 1048576;
constexpr uint32_t kBgzfMaxDecompressThreads = 5;
constexpr uint32_t kBgzfMaxBlockOutput = 65536;
// Largest room handed to decoders in the caller's buffer.
constexpr uint32_t kBgzfMaxRoom = 2147483584U;

// The kind of a file from its first byte_ct (at most 16) bytes.
FileCompressionType DetectCompressionType(const void* first_bytes,
                                          uint32_t byte_ct);

// A gzip file is decoded one of two ways, chosen at the first read:
// - whole: a regular file of at most whole_max_in bytes is read into memory
//   at once and each member is inflated whole by libdeflate (about three
//   times zlib's speed) into out_buf, of at most kGzWholeMaxOut bytes, which
//   the reads then copy out. A member that libdeflate rejects (damaged,
//   truncated, too large for the bound, or with a header CRC, which
//   libdeflate does not check) is decoded again from its start by zlib, and
//   so is everything after it: every failure, message and delivered byte is
//   then zlib's, exactly as in streaming mode.
// - streaming: zlib inflates from in_buf, refilled from the file 1 MiB at a
//   time (larger files, pipes).
// The large file and member buffers of whole mode (kGzPoolMinBytes and
// more, which the C library maps afresh nearly every time) come from a
// small process-wide pool (mutex-guarded): one given back while another
// gzip stream is open is kept, at most kGzPoolBuffers of them (the
// largest), for a later file of any stream, so that reading a fileset does
// not fault in and clear fresh pages for every file. A reused buffer gives
// back its pages beyond the new need. The pool is emptied when the last
// gzip stream is cleaned up, so a program reading one file at a time never
// holds an idle buffer.
struct GzRawDecompressStreamStruct {
  unsigned char* in_buf;
  // next_in/avail_in describe unconsumed input: bytes of in_buf, or of whole
  // after a fall-back to zlib in whole mode.
  z_stream inflater;
  uint32_t inflater_ready;
  uint32_t at_eof;
  uint32_t mode;  // kGzModeUndecided, kGzModeWhole or kGzModeZlib
  // Largest file read whole, as GzRawInit is given it (0 forces zlib).
  uint64_t whole_max_in;
  // The whole file, in whole mode; given back once its last member is
  // inflated.
  unsigned char* whole;
  size_t whole_cap;
  size_t whole_len;
  size_t whole_pos;  // start of the next member
  unsigned char* out_buf;  // the last member inflated whole
  size_t out_cap;
  size_t out_len;
  size_t out_pos;  // bytes of out_buf already copied out
  libdeflate_decompressor* decompressor;
  uint32_t pool_counted;  // counted among the pool's open streams
};

constexpr uint32_t kGzModeUndecided = 0;
constexpr uint32_t kGzModeWhole = 1;
constexpr uint32_t kGzModeZlib = 2;
// Bounds of whole-member decoding, which holds a file and one inflated
// member at once: a file of at most 32 MiB is read whole, and a member
// inflating to more than 128 MiB is left to zlib.
constexpr uint64_t kGzWholeMaxIn = 32ULL << 20;
constexpr size_t kGzWholeMaxOut = size_t{128} << 20;

// Idle buffers the pool keeps while gzip streams are open, and the least
// size of a pooled buffer.
constexpr uint32_t kGzPoolBuffers = 2;
constexpr size_t kGzPoolMinBytes = size_t{16} << 20;

// Bytes of the idle buffers the pool holds now.
size_t GzPoolIdleBytes();

struct ZstRawDecompressStreamStruct {
  ZSTD_DStream* dstream;
  ZSTD_inBuffer in;  // src is the 1 MiB buffer; size valid bytes; pos consumed
  // The last call that made progress left a frame unfinished. Kept across
  // reads so that input ending right after a read that filled the caller's
  // buffer is still reported as truncated.
  uint32_t frame_unfinished;
};

struct Bz2RawDecompressStreamStruct {
  // next_in/avail_in describe the unconsumed bytes of in_buf.
  bz_stream strm;
  char* in_buf;
  uint32_t decoder_ready;  // a stream is begun and not yet ended
  uint32_t input_ended;    // the file has no more bytes
};

// What the driver tells the reader worker for a batch, and what it reports.
struct BgzfReaderBatchStruct {
  uint32_t unassigned_start;  // reported: first byte not yet dealt out
  uint32_t fill_end;          // reported: just past the last valid byte
  uint32_t input_ended;       // reported: end of file met
  CrxErr status;              // reported: success or kCrxRetReadFail
  const char* err_text;       // reported: system text of a read error
  uint32_t busy_start;        // given: stretch of in_buf the decoders read
  uint32_t busy_end;
};

// A batch's work for the decoder workers.
struct BgzfDecoderBatchStruct {
  unsigned char* overflow;  // n x 65536 bytes, preceded by 65536 of slack
  uint32_t invalid;         // a block failed to inflate
  uint32_t room;            // bytes available at target
  unsigned char* target;    // output byte 0 of the batch; null when room is 0
  uint32_t block_starts[kBgzfMaxDecompressThreads + 1];
  uint32_t out_starts[kBgzfMaxDecompressThreads];
};

struct BgzfRawMtDecompressStreamStruct {
  libdeflate_decompressor* decompressors[kBgzfMaxDecompressThreads];
  FILE* file;
  unsigned char* in_buf;
  // reader_batches[0] is also the start of the shared allocation holding the
  // four records and both output areas.
  BgzfReaderBatchStruct* reader_batches[2];
  BgzfDecoderBatchStruct* decoder_batches[2];
  uint32_t in_fill;
  ThreadGroupStruct group;
  uint32_t overflow_taken[2];
  uint32_t overflow_len[2];
  uint32_t last_joined;
  uint32_t output_done;
};

// gzip. GzRawInit reads a file of at most whole_max_in bytes whole
// (kGzWholeMaxIn normally; lower where the file and its inflated member,
// held at once, would not fit beside what the program holds then; 0 streams
// every file through zlib). It returns 0, or 1 when an allocation or zlib
// set-up fails.
uint32_t GzRawInit(const void* first_bytes, uint32_t first_len, uint64_t whole_max_in,
                   GzRawDecompressStreamStruct* gzp);
CrxErr GzRawStreamRead(char* dst_end, FILE* file,
                       GzRawDecompressStreamStruct* gzp, char** dst_iter,
                       const char** err_text);
// Frees every buffer and ends the zlib stream when it was initialised.
void CleanupGzRawStream(GzRawDecompressStreamStruct* gzp);

// zstd. ZstRawInit returns 0, or 1 when an allocation fails.
uint32_t ZstRawInit(const void* first_bytes, uint32_t first_len,
                    ZstRawDecompressStreamStruct* zstp);
CrxErr ZstRawStreamRead(char* dst_end, FILE* file,
                        ZstRawDecompressStreamStruct* zstp, char** dst_iter,
                        const char** err_text);
// Frees the input buffer and the decompression stream.
void CleanupZstRawStream(ZstRawDecompressStreamStruct* zstp);

// bzip2. Bz2RawInit returns 0, or 1 when an allocation fails. A read that
// meets the end of the file inside a stream reports it as truncated; bytes
// after a stream that do not begin another are reported as corrupt data.
uint32_t Bz2RawInit(const void* first_bytes, uint32_t first_len,
                    Bz2RawDecompressStreamStruct* bzp);
CrxErr Bz2RawStreamRead(char* dst_end, FILE* file,
                        Bz2RawDecompressStreamStruct* bzp, char** dst_iter,
                        const char** err_text);
// Frees the input buffer and ends the stream being decoded, if any.
void CleanupBz2RawStream(Bz2RawDecompressStreamStruct* bzp);

// BGZF, multi-threaded.
void PreinitBgzfRawMtStream(BgzfRawMtDecompressStreamStruct* bgzfp);
// first16: the 16 bytes read at open. decompress_thread_ct >= 1 (NumCpu);
// at most five decoders are used.
CrxErr BgzfRawMtStreamInit(const char* first16, uint32_t decompress_thread_ct,
                           FILE* file, BgzfRawMtDecompressStreamStruct* bgzfp,
                           const char** err_text);
CrxErr BgzfRawMtStreamRead(unsigned char* dst_end,
                           BgzfRawMtDecompressStreamStruct* bgzfp,
                           unsigned char** dst_iter, const char** err_text);
// Stops the workers and frees everything the stream owns.
void CleanupBgzfRawMtStream(BgzfRawMtDecompressStreamStruct* bgzfp);

// The driver step (dst_iter null at set-up) and the group's worker function.
CrxErr BgzfReadJoinAndRespawn(unsigned char* dst_end,
                              BgzfRawMtDecompressStreamStruct* bgzfp,
                              unsigned char** dst_iter, const char** err_text);
void* BgzfRawMtStreamThread(void* raw_arg);

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_COMPRESS_H_

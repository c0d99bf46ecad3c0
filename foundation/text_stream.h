// Text line reader: every input of both programs, plain or compressed.
//
// A stream opens a plain, gzip, BGZF, zstd or bzip2 file (the kind is
// decided from the first bytes), decompresses it on a background reader
// thread into one large buffer and hands whole lines to the consuming thread without copying
// them. A plain file is read by the consumer itself, inside TextAdvance, in
// pieces that stay in its core's cache: with nothing to decompress, a second
// thread only adds hand-over waits and moves every byte between cores. The
// consumer walks [line_iter, line_stop) in place and calls TextAdvance when
// it reaches line_stop.
//
// Contract:
// - Ownership. The caller owns the TextStreamStruct (usually on its stack; it
//   must not move while open). The stream owns its line buffer unless the
//   caller supplied one (then it is never grown or freed here), its decoder,
//   its FILE and the hand-over block shared with the reader thread.
// - Lines. [line_iter, line_stop) is zero or more whole lines, each ending
//   with '\n'; the last line of the input gets a '\n' appended when it lacks
//   one. A '\r' before the '\n' is part of the line. The handed-over bytes
//   belong to the consumer (it may even overwrite them) until its next
//   TextAdvance; after that call they may be reused by the reader.
// - Threads. One consumer thread at a time per stream. The reader thread and
//   the BGZF decoder workers are internal; all shared state is guarded by one
//   mutex.
// - Failure. Functions return a CrxErr (also stored in status) and never
//   print; err_text then holds a short static or library-owned description.
//   Lines handed over before a failure stay readable; the next TextAdvance
//   reports the failure. CleanupTextStream reports only a read error of the
//   file itself (or a failed close); decode and scan failures are reported by
//   TextAdvance / TextGet / TextOnlyEmptyLinesLeft.
// - Line walk. TextLfWalkInit / TextLfNext find the line ends of a stretch
//   [line_iter, line_stop) 64 bytes at a time; they read only bytes inside
//   the stretch and give the same positions on every x86-64 (SSE2, which
//   all of them have) and elsewhere (a byte loop).
// - Calling order: PreinitTextStream, TextStreamOpenEx (or TextStreamOpen),
//   TextAdvance / TextGet / TextOnlyEmptyLinesLeft, then CleanupTextStream
//   exactly once on every path (also after a failed open).
#ifndef VARNEL_FOUNDATION_TEXT_STREAM_H_
#define VARNEL_FOUNDATION_TEXT_STREAM_H_

#include <pthread.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdio>

#include "foundation/compress.h"
#include "foundation/errors.h"

namespace varnel2 {

// Longest line any program accepts (2^31 - 64, so that the buffer, which
// grows to this plus 1 MiB, and BGZF's room stay inside 32 bits).
constexpr uint32_t kMaxLongLine = 2147483584U;

// Size of a stream-owned line buffer, and the smallest caller buffer.
constexpr uint32_t kTextStreamBufferSize = 2097152U;

// Shared by the consumer and the reader thread; 256 bytes, 64-byte aligned.
// Every field except reader_thread is read and written only under mutex.
struct TextStreamHandoffStruct {
  pthread_mutex_t mutex;
  pthread_cond_t reader_progress;    // lines handed over, end, or failure
  pthread_cond_t consumer_progress;  // consumer starved, past wrap, or stop
  uint32_t consumer_moved;
  uint32_t init_stage;  // 0 none, 1 mutex, 2 +reader_progress, 3 +consumer_progress, 4 thread
  pthread_t reader_thread;
  char* consumed_to;
  char* wrap_end;   // end of the lines left in the tail after a wrap, or null
  char* ready_end;  // end of the lines handed over in the region being filled
  const char* reader_err_text;
  CrxErr reader_status;
  uint32_t buffer_moved;
  uint32_t stop_request;  // 0, or 2 to shut the reader down
  uint32_t reader_waiting;  // the reader waits for room; report each advance
};

union TextStreamDecoderUnion {
  GzRawDecompressStreamStruct gz;
  ZstRawDecompressStreamStruct zst;
  Bz2RawDecompressStreamStruct bz2;
  BgzfRawMtDecompressStreamStruct bgzf;
};

struct TextStreamStruct {
  char* line_iter;
  char* line_stop;
  const char* err_text;
  CrxErr status;  // kCrxRetEof when closed or used up, kCrxRetSuccess while open
  FileCompressionType file_kind;
  FILE* file;
  uint32_t buffer_external;
  uint32_t max_line_blen;  // longest accepted line, including its '\n'
  char* buffer;
  uint32_t buffer_fill;  // bytes in the buffer (plain files: up to the write)
  uint32_t buffer_capacity;
  uint32_t read_inline;  // plain file read by TextAdvance itself, no thread
  uint32_t inline_eof;   // read_inline: the last lines are handed over
  uint32_t inline_unscanned;  // read_inline: bytes read at open, not yet scanned
  TextStreamDecoderUnion decoder;
  uint32_t decompress_thread_ct;
  // Largest gzip file decoded whole (see GzRawInit): kGzWholeMaxIn after
  // PreinitTextStream; a caller may lower it before the open (0 streams the
  // file through zlib).
  uint64_t gz_whole_max_in;
  TextStreamHandoffStruct* handoff;
};

// Closed state; CleanupTextStream is safe afterwards. Call before every open.
void PreinitTextStream(TextStreamStruct* txs);

// Opens path and, for compressed input, starts the reader thread. buffer
// null: the stream allocates 2 MiB and may grow it up to max_line_blen +
// 1 MiB (buffer_capacity is then ignored). A caller buffer must hold at least 2 MiB and max_line_blen must
// be at least its capacity minus 1 MiB; max_line_blen at least 1 MiB always.
// On success line_iter == line_stop; the first call is TextAdvance.
CrxErr TextStreamOpenEx(const char* path, uint32_t max_line_blen,
                        uint32_t buffer_capacity, uint32_t decompress_thread_ct,
                        char* buffer, TextStreamStruct* txs);

// The programs' open: longest line kMaxLongLine, stream-owned buffer, and as
// many BGZF decompression threads as processors available (NumCpu).
CrxErr TextStreamOpen(const char* path, TextStreamStruct* txs);

// Called at line_stop. kCrxRetSuccess with a new non-empty [line_iter,
// line_stop); kCrxRetEof when the input is used up; or the reader's failure.
// May block until the reader has produced lines.
CrxErr TextAdvance(TextStreamStruct* txs);

// Next line with leading spaces and tabs skipped, line_iter moved past its
// '\n'. Null at the end, on failure, or at the first empty line (first byte
// after the blanks <= 32); in the last case TextOnlyEmptyLinesLeft has run,
// so status is kCrxRetEof for trailing empty lines and
// kCrxRetMalformedInput for an interior one.
char* TextGet(TextStreamStruct* txs);

// Consumes the rest of the input while every line is empty. kCrxRetEof when
// the input ends so; kCrxRetMalformedInput ("Unexpected interior empty line")
// when a non-empty line follows; any TextAdvance failure passes through.
CrxErr TextOnlyEmptyLinesLeft(TextStreamStruct* txs);

// After TextGet returned null: true when that was the quiet end of the
// data (the end of the input, or an empty line, whether or not lines follow
// it); false after a failure of the reader. An over-long line shares its
// code (kCrxRetMalformedInput) with an interior empty line, so callers ask
// here rather than compare status.
bool TextEndedQuietly(const TextStreamStruct* txs);

// Stops the reader, releases everything and closes the file; the stream is
// closed again. Returns true when the file had an error indication or
// closing it failed, and then sets *reterr to kCrxRetReadFail when reterr is
// given and holds kCrxRetSuccess. Safe after a failed open and twice.
bool CleanupTextStream(TextStreamStruct* txs, CrxErr* reterr);

// True when a line in the stretch [block_start, new_end) is longer than
// max_line_blen (its '\n' included). Bytes before new_start hold no '\n'
// (they are the start of the incomplete line); a last line without '\n'
// counts only once it already has max_line_blen + 1 bytes.
bool IsPathologicallyLongLineOrToken(const char* block_start,
                                     const char* new_start,
                                     const char* new_end,
                                     uint32_t max_line_blen);

// Walks the line feeds of a stretch in order. mask holds the line feeds of
// the 64 bytes at block that are not yet returned (bit i: block[i]).
struct TextLfWalkStruct {
  const char* block;
  const char* stop;
  uint64_t mask;
};

// Line-feed bits of the n <= 64 bytes at p.
inline uint64_t TextLfMask(const char* p, uint32_t n) {
#ifdef __SSE2__
  if (n == 64) {
    // Four compares and four byte masks per 64 bytes, instead of a library
    // call and its alignment prologue per line.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    const uint64_t m0 = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v), lf)));
    const uint64_t m1 = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 1), lf)));
    const uint64_t m2 = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 2), lf)));
    const uint64_t m3 = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 3), lf)));
    return m0 | (m1 << 16) | (m2 << 32) | (m3 << 48);
  }
#endif
  uint64_t mask = 0;
  for (uint32_t i = 0; i != n; ++i) {
    mask |= static_cast<uint64_t>(p[i] == '\n') << i;
  }
  return mask;
}

// Starts a walk of [start, stop).
inline void TextLfWalkInit(const char* start, const char* stop,
                           TextLfWalkStruct* walk) {
  const size_t n = static_cast<size_t>(stop - start);
  walk->block = start;
  walk->stop = stop;
  walk->mask = TextLfMask(start, n < 64 ? static_cast<uint32_t>(n) : 64);
}

// The next line feed of the stretch, or null after the last one.
inline const char* TextLfNext(TextLfWalkStruct* walk) {
  while (!walk->mask) {
    const char* next = walk->block + 64;
    if (next >= walk->stop) return nullptr;
    const size_t n = static_cast<size_t>(walk->stop - next);
    walk->block = next;
    walk->mask = TextLfMask(next, n < 64 ? static_cast<uint32_t>(n) : 64);
  }
  const char* lf = walk->block + __builtin_ctzll(walk->mask);
  walk->mask &= walk->mask - 1;
  return lf;
}

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_TEXT_STREAM_H_

// Text line reader: open, background reader thread, hand-over of whole lines.
//
// Buffer life. The reader thread writes decompressed bytes after the start
// of the current incomplete line (block_start) up to its limit: the buffer
// end, or, after it wrapped to the buffer start while the consumer is still
// in the tail, the consumer's position rounded down to 64 bytes. Each chunk
// that contains a line feed is handed over up to its last line feed. The
// buffer wraps only at a line boundary, so every handed-over line is
// contiguous; the only copy is the move of one incomplete line to the
// buffer start.
#include "foundation/text_stream.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "foundation/thread_group.h"

namespace varnel2 {

namespace {

constexpr uint32_t kChunkSize = 1048576;  // 1 MiB per read
constexpr uint32_t kMinMaxLineBlen = 1048576;
constexpr uint32_t kHandoffBytes = 256;
// Least free room, beyond the incomplete line, for which the reader wraps
// early rather than wait for the consumer to finish the buffer's tail.
constexpr size_t kMinWrapRoom = 262144;
// A plain file read inline takes 256 KiB per read: the kernel's copy and the
// consumer's walk then meet in the core's own cache.
constexpr uint32_t kInlineChunkSize = 262144;

static_assert(sizeof(TextStreamHandoffStruct) <= kHandoffBytes,
              "hand-over block must fit in 256 bytes");

const char kAlreadyOpenText[] =
    "TextFileOpenInternal can't be called on an already-open file";
const char kMaxLineTooSmallText[] =
    "TextFileOpenInternal: enforced_max_line_blen too small (must be at least "
    "max(1 MiB, dst_capacity - 1 MiB))";
const char kCapacityTooSmallText[] =
    "TextFileOpenInternal: dst_capacity too small (2 MiB minimum)";
const char kLongLineText[] = "Pathologically long line";
const char kInteriorEmptyText[] = "Unexpected interior empty line";

// Start of the buffer plus the offset of p rounded down to 64 bytes: the
// reader stays a whole cache line short of the consumer.
inline char* RoundDown64(char* buf, char* p) {
  return buf + (static_cast<uintptr_t>(p - buf) & ~static_cast<uintptr_t>(63));
}

// True for a line that TextGet calls empty: its first byte after spaces and
// tabs is at most 32. Returns that byte's position in *first.
inline bool LineIsEmpty(char* line, char** first) {
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  *first = p;
  return static_cast<unsigned char>(*p) <= 32;
}

// One read of up to dst_end - dst bytes through the stream's decoder.
// *got receives the bytes written; fewer than asked means end of input.
CrxErr ReadChunk(TextStreamStruct* txs, char* dst, char* dst_end,
                 uint32_t* got, const char** err_text) {
  CrxErr reterr = kCrxRetSuccess;
  char* iter = dst;
  switch (txs->file_kind) {
    case kCompressionNone: {
      const size_t want = static_cast<size_t>(dst_end - dst);
      const size_t n = fread(dst, 1, want, txs->file);
      iter = dst + n;
      if (n < want && ferror(txs->file)) {
        *err_text = strerror(errno);
        reterr = kCrxRetReadFail;
      }
      break;
    }
    case kCompressionGzip:
      reterr = GzRawStreamRead(dst_end, txs->file, &txs->decoder.gz, &iter,
                               err_text);
      break;
    case kCompressionZstd:
      reterr = ZstRawStreamRead(dst_end, txs->file, &txs->decoder.zst, &iter,
                                err_text);
      break;
    case kCompressionBzip2:
      reterr = Bz2RawStreamRead(dst_end, txs->file, &txs->decoder.bz2, &iter,
                                err_text);
      break;
    case kCompressionBgzf: {
      unsigned char* uiter = reinterpret_cast<unsigned char*>(dst);
      reterr = BgzfRawMtStreamRead(reinterpret_cast<unsigned char*>(dst_end),
                                   &txs->decoder.bgzf, &uiter, err_text);
      iter = reinterpret_cast<char*>(uiter);
      break;
    }
  }
  *got = static_cast<uint32_t>(iter - dst);
  return reterr;
}

// Reader side: waits (mutex held) until the consumer reports progress.
// Returns true when the consumer asked the reader to stop.
bool WaitForConsumer(TextStreamHandoffStruct* ho) {
  while (!ho->consumer_moved && !ho->stop_request) {
    pthread_cond_wait(&ho->consumer_progress, &ho->mutex);
  }
  ho->consumer_moved = 0;
  return ho->stop_request != 0;
}

// Reader side: publishes the final status (end of input or a failure), then
// idles until the consumer shuts the stream down.
void FinishReader(TextStreamHandoffStruct* ho, CrxErr status,
                  const char* err_text, char* ready_end) {
  pthread_mutex_lock(&ho->mutex);
  ho->reader_status = status;
  if (status == kCrxRetEof) {
    ho->ready_end = ready_end;
  } else {
    ho->reader_err_text = err_text;
  }
  ho->consumer_moved = 0;
  pthread_cond_signal(&ho->reader_progress);
  while (ho->stop_request != 2) {
    pthread_cond_wait(&ho->consumer_progress, &ho->mutex);
  }
  pthread_mutex_unlock(&ho->mutex);
}

// The next capacity of a stream-owned buffer that one incomplete line fills
// completely: double while below half the ceiling (max_line_blen + 1 MiB),
// else the ceiling. False when the line is over-long (a caller buffer is
// never grown).
bool GrownCapacity(const TextStreamStruct* txs, uint32_t* new_cap) {
  const uint64_t cap = txs->buffer_capacity;
  if (txs->buffer_external || cap >= txs->max_line_blen) return false;
  uint64_t ceiling = static_cast<uint64_t>(txs->max_line_blen) + kChunkSize;
  if (ceiling > 0xffffffc0ULL) ceiling = 0xffffffc0ULL;
  const uint64_t grown = (cap < ceiling / 2) ? cap * 2 : ceiling;
  if (grown <= cap) return false;
  *new_cap = static_cast<uint32_t>(grown);
  return true;
}

// Reader side: grows the buffer that one incomplete line fills completely
// (GrownCapacity) and tells the consumer, which holds no lines at this
// point, that it moved.
CrxErr GrowBuffer(TextStreamStruct* txs, char** buf, char** buf_end,
                  char** write, char** limit, char** block_start) {
  uint32_t new_cap;
  if (!GrownCapacity(txs, &new_cap)) return kCrxRetMalformedInput;
  const size_t filled = static_cast<size_t>(*write - *buf);
  char* new_buf = static_cast<char*>(realloc(*buf, new_cap));
  if (!new_buf) return kCrxRetNomem;
  TextStreamHandoffStruct* ho = txs->handoff;
  pthread_mutex_lock(&ho->mutex);
  txs->buffer = new_buf;
  txs->buffer_capacity = new_cap;
  ho->consumed_to = new_buf;
  ho->ready_end = new_buf;
  ho->buffer_moved = 1;
  pthread_mutex_unlock(&ho->mutex);
  *write = new_buf + filled;
  *buf = new_buf;
  *buf_end = new_buf + new_cap;
  *limit = *buf_end;
  *block_start = new_buf;
  return kCrxRetSuccess;
}

// Reader side, with no room left (write == *limit): makes room or returns
// true when the consumer asked the reader to stop. The consumer owns
// [consumed_to, ready_end) and, after a wrap, [consumed_to, wrap_end) in the
// tail. While the reader waits here (reader_waiting set) the consumer
// reports every advance, so that room is taken as soon as it is free rather
// than only when the consumer runs dry; this keeps both threads busy when
// reading and consuming cost about the same.
bool WaitForRoom(TextStreamHandoffStruct* ho, char* buf, char* buf_end,
                 char** write, char** limit, char** block_start) {
  const size_t partial = static_cast<size_t>(*write - *block_start);
  pthread_mutex_lock(&ho->mutex);
  bool stop = false;
  char* move_from = nullptr;
  while (true) {
    if (*limit != buf_end) {
      // After a wrap. Whether the consumer has left the tail is told by
      // wrap_end (it clears it there), not by comparing consumed_to with
      // block_start: the front may have filled exactly up to a 64-byte-
      // aligned consumer position.
      if (!ho->wrap_end) {
        *limit = buf_end;
        break;
      }
      char* new_limit = RoundDown64(buf, ho->consumed_to);
      if (new_limit > *write) {
        *limit = new_limit;  // the consumer moved on within the tail
        break;
      }
    } else if (ho->consumed_to == *block_start) {
      // Everything handed over is consumed: restart at the buffer start.
      ho->consumed_to = buf;
      ho->ready_end = buf;
      move_from = *block_start;
      break;
    } else {
      // The consumer is still in the handed-over lines. Once it is far
      // enough in, wrap here: the lines it still holds end at block_start.
      char* new_limit = RoundDown64(buf, ho->consumed_to);
      if (static_cast<size_t>(new_limit - buf) >= partial + kMinWrapRoom) {
        ho->wrap_end = *block_start;
        ho->ready_end = buf;
        *limit = new_limit;
        move_from = *block_start;
        break;
      }
    }
    ho->reader_waiting = 1;
    if (WaitForConsumer(ho)) {
      stop = true;
      break;
    }
  }
  ho->reader_waiting = 0;
  pthread_mutex_unlock(&ho->mutex);
  if (move_from) {
    // Outside the mutex: the consumer holds no bytes from move_from on, nor
    // below the new limit.
    memmove(buf, move_from, partial);
    *write = buf + partial;
    *block_start = buf;
  }
  return stop;
}

void* TextStreamThread(void* raw_arg) {
  TextStreamStruct* txs = static_cast<TextStreamStruct*>(raw_arg);
  TextStreamHandoffStruct* ho = txs->handoff;
  const uint32_t max_line_blen = txs->max_line_blen;
  char* buf = txs->buffer;
  char* buf_end = buf + txs->buffer_capacity;
  char* write = buf + txs->buffer_fill;
  char* limit = buf_end;
  char* block_start = buf;
  const char* err_text = nullptr;
  CrxErr reterr = kCrxRetSuccess;
  while (true) {
    if (write == limit) {
      if (limit == buf_end && block_start == buf) {
        // One incomplete line fills the whole buffer.
        reterr = GrowBuffer(txs, &buf, &buf_end, &write, &limit, &block_start);
        if (reterr != kCrxRetSuccess) {
          if (reterr == kCrxRetMalformedInput) err_text = kLongLineText;
          break;
        }
        continue;
      }
      if (WaitForRoom(ho, buf, buf_end, &write, &limit, &block_start)) {
        return nullptr;
      }
      continue;
    }
    char* chunk_start = write;
    char* chunk_end =
        (static_cast<size_t>(limit - write) > kChunkSize) ? write + kChunkSize
                                                           : limit;
    uint32_t got;
    reterr = ReadChunk(txs, chunk_start, chunk_end, &got, &err_text);
    if (reterr != kCrxRetSuccess) break;
    write = chunk_start + got;
    char* fresh = chunk_start;
    if (write != chunk_end) {
      // End of input. A read stopped short, so there is room for one byte.
      if (write != block_start && write[-1] != '\n') *write++ = '\n';
      if (IsPathologicallyLongLineOrToken(block_start, fresh, write,
                                          max_line_blen)) {
        reterr = kCrxRetMalformedInput;
        err_text = kLongLineText;
        break;
      }
      FinishReader(ho, kCrxRetEof, nullptr, write);
      return nullptr;
    }
    char* last_lf = static_cast<char*>(
        memrchr(fresh, '\n', static_cast<size_t>(write - fresh)));
    if (!last_lf) continue;
    char* handover_end = last_lf + 1;
    if (IsPathologicallyLongLineOrToken(block_start, fresh, write,
                                        max_line_blen)) {
      reterr = kCrxRetMalformedInput;
      err_text = kLongLineText;
      break;
    }
    bool wrapped = false;
    pthread_mutex_lock(&ho->mutex);
    if (ho->stop_request) {
      pthread_mutex_unlock(&ho->mutex);
      return nullptr;
    }
    char* consumed_to = ho->consumed_to;
    if (ho->wrap_end) {
      // Refilling the buffer start while the consumer is still in the tail.
      ho->ready_end = handover_end;
      limit = RoundDown64(buf, consumed_to);
    } else if (consumed_to - buf < kChunkSize) {
      ho->ready_end = handover_end;
      limit = buf_end;
    } else {
      ho->wrap_end = handover_end;
      ho->ready_end = buf;
      limit = RoundDown64(buf, consumed_to);
      wrapped = true;
    }
    ho->consumer_moved = 0;
    pthread_cond_signal(&ho->reader_progress);
    pthread_mutex_unlock(&ho->mutex);
    if (wrapped) {
      // The rest is under 1 MiB and the consumer is at least 1 MiB in.
      const size_t rest = static_cast<size_t>(write - handover_end);
      memmove(buf, handover_end, rest);
      write = buf + rest;
      block_start = buf;
    } else {
      block_start = handover_end;
    }
  }
  FinishReader(ho, reterr, err_text, nullptr);
  return nullptr;
}

// Sets up the decoder for the first_len bytes read at open (they move into
// the decoder) or keeps them in the buffer for a plain file.
CrxErr SetUpDecoder(TextStreamStruct* txs, uint32_t first_len) {
  const FileCompressionType kind =
      first_len ? DetectCompressionType(txs->buffer, first_len)
                : kCompressionNone;
  switch (kind) {
    case kCompressionNone:
      txs->buffer_fill = first_len;
      return kCrxRetSuccess;
    case kCompressionGzip:
      memset(&txs->decoder.gz, 0, sizeof(txs->decoder.gz));
      txs->file_kind = kind;
      return GzRawInit(txs->buffer, first_len, txs->gz_whole_max_in, &txs->decoder.gz)
                 ? kCrxRetNomem
                 : kCrxRetSuccess;
    case kCompressionZstd:
      memset(&txs->decoder.zst, 0, sizeof(txs->decoder.zst));
      txs->file_kind = kind;
      return ZstRawInit(txs->buffer, first_len, &txs->decoder.zst)
                 ? kCrxRetNomem
                 : kCrxRetSuccess;
    case kCompressionBzip2:
      memset(&txs->decoder.bz2, 0, sizeof(txs->decoder.bz2));
      txs->file_kind = kind;
      return Bz2RawInit(txs->buffer, first_len, &txs->decoder.bz2)
                 ? kCrxRetNomem
                 : kCrxRetSuccess;
    case kCompressionBgzf:
      PreinitBgzfRawMtStream(&txs->decoder.bgzf);
      txs->file_kind = kind;
      return BgzfRawMtStreamInit(txs->buffer, txs->decompress_thread_ct,
                                 txs->file, &txs->decoder.bgzf, &txs->err_text);
  }
  return kCrxRetSuccess;
}

// Makes the hand-over block, its mutex and conditions, and starts the reader.
CrxErr StartReader(TextStreamStruct* txs) {
  void* block;
  if (aligned_malloc(kHandoffBytes, 64, &block)) return kCrxRetNomem;
  memset(block, 0, kHandoffBytes);
  TextStreamHandoffStruct* ho = static_cast<TextStreamHandoffStruct*>(block);
  txs->handoff = ho;
  ho->consumed_to = txs->buffer;
  ho->wrap_end = nullptr;
  ho->ready_end = txs->line_stop;
  ho->reader_err_text = nullptr;
  ho->reader_status = kCrxRetSuccess;
  if (pthread_mutex_init(&ho->mutex, nullptr)) return kCrxRetThreadCreateFail;
  ho->init_stage = 1;
  if (pthread_cond_init(&ho->reader_progress, nullptr)) {
    return kCrxRetThreadCreateFail;
  }
  ho->init_stage = 2;
  if (pthread_cond_init(&ho->consumer_progress, nullptr)) {
    return kCrxRetThreadCreateFail;
  }
  ho->init_stage = 3;
  if (Pthread_create(&ho->reader_thread, &g_thread_startup.attr,
                     TextStreamThread, txs)) {
    return kCrxRetThreadCreateFail;
  }
  ho->init_stage = 4;
  return kCrxRetSuccess;
}

// Grows the buffer of a plain file read inline that one incomplete line
// fills (GrownCapacity); there is no reader to tell.
CrxErr GrowInline(TextStreamStruct* txs) {
  uint32_t new_cap;
  if (!GrownCapacity(txs, &new_cap)) {
    txs->err_text = kLongLineText;
    return kCrxRetMalformedInput;
  }
  char* new_buf = static_cast<char*>(realloc(txs->buffer, new_cap));
  if (!new_buf) return kCrxRetNomem;
  txs->buffer = new_buf;
  txs->buffer_capacity = new_cap;
  return kCrxRetSuccess;
}

// TextAdvance of a plain file read inline. The consumer has used every line
// handed over; the incomplete line after them moves to the buffer start and
// the file is read after it until a piece ends a line, or the file ends
// (the last line then gets its '\n').
CrxErr InlineAdvance(TextStreamStruct* txs) {
  if (txs->inline_eof) return kCrxRetEof;
  char* buf = txs->buffer;
  const uint32_t partial =
      txs->buffer_fill - static_cast<uint32_t>(txs->line_stop - buf);
  if (partial && txs->line_stop != buf) memmove(buf, txs->line_stop, partial);
  txs->buffer_fill = partial;
  while (true) {
    if (txs->buffer_fill == txs->buffer_capacity) {
      const CrxErr reterr = GrowInline(txs);
      if (reterr != kCrxRetSuccess) return reterr;
      buf = txs->buffer;
    }
    const uint32_t room = txs->buffer_capacity - txs->buffer_fill;
    const uint32_t want = room < kInlineChunkSize ? room : kInlineChunkSize;
    char* fresh = buf + txs->buffer_fill;
    uint32_t got;
    const CrxErr reterr = ReadChunk(txs, fresh, fresh + want, &got, &txs->err_text);
    if (reterr != kCrxRetSuccess) return reterr;
    char* scan_from = fresh;
    if (txs->inline_unscanned) {
      // The first bytes, read at open, are new to the scans like this piece.
      scan_from = buf;
      txs->inline_unscanned = 0;
    }
    char* write = fresh + got;
    char* handover_end = nullptr;
    if (got < want) {
      // End of input; a short read leaves room for one byte.
      if (write != buf && write[-1] != '\n') *write++ = '\n';
      txs->inline_eof = 1;
      handover_end = write;
    } else {
      char* last_lf = static_cast<char*>(memrchr(
          scan_from, '\n', static_cast<size_t>(write - scan_from)));
      if (last_lf) handover_end = last_lf + 1;
    }
    txs->buffer_fill = static_cast<uint32_t>(write - buf);
    if (IsPathologicallyLongLineOrToken(buf, scan_from, write,
                                        txs->max_line_blen)) {
      txs->err_text = kLongLineText;
      return kCrxRetMalformedInput;
    }
    if (!handover_end) continue;
    txs->line_iter = buf;
    txs->line_stop = handover_end;
    return handover_end == buf ? kCrxRetEof : kCrxRetSuccess;
  }
}

CrxErr OpenBody(const char* path, uint32_t max_line_blen,
                uint32_t buffer_capacity, uint32_t decompress_thread_ct,
                char* buffer, TextStreamStruct* txs) {
  if (txs->file) {
    txs->err_text = kAlreadyOpenText;
    return kCrxRetImproperFunctionCall;
  }
  if (max_line_blen < kMinMaxLineBlen ||
      (buffer && static_cast<uint64_t>(max_line_blen) + kChunkSize <
                     buffer_capacity)) {
    txs->err_text = kMaxLineTooSmallText;
    return kCrxRetImproperFunctionCall;
  }
  if (buffer && buffer_capacity < kTextStreamBufferSize) {
    txs->err_text = kCapacityTooSmallText;
    return kCrxRetImproperFunctionCall;
  }
  txs->err_text = nullptr;
  txs->file_kind = kCompressionNone;
  txs->max_line_blen = max_line_blen;
  txs->decompress_thread_ct = decompress_thread_ct ? decompress_thread_ct : 1;
  txs->buffer_fill = 0;
  txs->file = fopen(path, "rb");
  if (!txs->file) {
    txs->err_text = strerror(errno);
    return kCrxRetOpenFail;
  }
  if (buffer) {
    txs->buffer = buffer;
    txs->buffer_external = 1;
    txs->buffer_capacity = buffer_capacity;
  } else {
    txs->buffer_external = 0;
    txs->buffer = static_cast<char*>(malloc(kTextStreamBufferSize));
    if (!txs->buffer) return kCrxRetNomem;
    txs->buffer_capacity = kTextStreamBufferSize;
  }
  const uint32_t first_len =
      static_cast<uint32_t>(fread(txs->buffer, 1, 16, txs->file));
  if (!first_len && ferror(txs->file)) {
    txs->err_text = strerror(errno);
    return kCrxRetReadFail;
  }
  const CrxErr reterr = SetUpDecoder(txs, first_len);
  if (reterr != kCrxRetSuccess) return reterr;
  txs->line_iter = txs->buffer;
  txs->line_stop = txs->buffer;
  if (txs->file_kind == kCompressionNone) {
    txs->read_inline = 1;
    txs->inline_unscanned = first_len != 0;
    return kCrxRetSuccess;
  }
  return StartReader(txs);
}

}  // namespace

bool IsPathologicallyLongLineOrToken(const char* block_start,
                                     const char* new_start,
                                     const char* new_end,
                                     uint32_t max_line_blen) {
  if (static_cast<uint64_t>(new_end - block_start) <= max_line_blen) {
    return false;
  }
  if (static_cast<uint64_t>(new_start - block_start) >= max_line_blen) {
    return true;
  }
  // The line from block_start: its '\n' must lie in its first max_line_blen
  // bytes. Bytes before new_start hold none.
  const char* line_start = block_start;
  const char* search = new_start;
  while (true) {
    const char* window_end = line_start + max_line_blen;
    const char* lf = static_cast<const char*>(
        memchr(search, '\n', static_cast<size_t>(window_end - search)));
    if (!lf) return true;
    line_start = lf + 1;
    if (static_cast<uint64_t>(new_end - line_start) <= max_line_blen) {
      return false;
    }
    search = line_start;
  }
}

void PreinitTextStream(TextStreamStruct* txs) {
  txs->line_iter = nullptr;
  txs->line_stop = nullptr;
  txs->err_text = nullptr;
  txs->status = kCrxRetEof;
  txs->file_kind = kCompressionNone;
  txs->file = nullptr;
  txs->buffer_external = 0;
  txs->max_line_blen = 0;
  txs->buffer = nullptr;
  txs->buffer_fill = 0;
  txs->buffer_capacity = 0;
  txs->decompress_thread_ct = 1;
  txs->gz_whole_max_in = kGzWholeMaxIn;
  txs->read_inline = 0;
  txs->inline_eof = 0;
  txs->inline_unscanned = 0;
  txs->handoff = nullptr;
}

CrxErr TextStreamOpenEx(const char* path, uint32_t max_line_blen,
                        uint32_t buffer_capacity, uint32_t decompress_thread_ct,
                        char* buffer, TextStreamStruct* txs) {
  const CrxErr reterr = OpenBody(path, max_line_blen, buffer_capacity,
                                 decompress_thread_ct, buffer, txs);
  txs->status = reterr;
  return reterr;
}

CrxErr TextStreamOpen(const char* path, TextStreamStruct* txs) {
  return TextStreamOpenEx(path, kMaxLongLine, 0, NumCpu(), nullptr, txs);
}

CrxErr TextAdvance(TextStreamStruct* txs) {
  if (txs->read_inline) {
    // Lines not yet used are handed over again, as by the reader thread.
    if (txs->status != kCrxRetSuccess) return txs->status;
    if (txs->line_iter != txs->line_stop) return kCrxRetSuccess;
    txs->status = InlineAdvance(txs);
    return txs->status;
  }
  TextStreamHandoffStruct* ho = txs->handoff;
  if (!ho) return txs->status;
  char* p = txs->line_iter;
  CrxErr reterr = kCrxRetSuccess;
  pthread_mutex_lock(&ho->mutex);
  while (true) {
    const CrxErr reader_status = ho->reader_status;
    if (reader_status != kCrxRetSuccess && reader_status != kCrxRetEof) {
      txs->err_text = ho->reader_err_text;
      reterr = reader_status;
      break;
    }
    bool starved = false;
    if (p == ho->wrap_end) {
      // Reached the end of the tail: continue at the buffer start.
      p = txs->buffer;
      txs->line_iter = p;
      ho->wrap_end = nullptr;
      if (ho->ready_end == p) {
        ho->consumed_to = p;
        starved = true;
      } else {
        ho->consumer_moved = 1;
        pthread_cond_signal(&ho->consumer_progress);
      }
    }
    if (!starved) {
      if (ho->buffer_moved) {
        p = txs->buffer;
        ho->buffer_moved = 0;
      }
      ho->consumed_to = p;
      if (p != ho->ready_end || ho->wrap_end) {
        txs->line_iter = p;
        txs->line_stop = ho->wrap_end ? ho->wrap_end : ho->ready_end;
        if (ho->reader_waiting) {
          ho->consumer_moved = 1;
          pthread_cond_signal(&ho->consumer_progress);
        }
        break;
      }
    }
    if (reader_status == kCrxRetEof) {
      reterr = kCrxRetEof;
      break;
    }
    ho->consumer_moved = 1;
    pthread_cond_signal(&ho->consumer_progress);
    pthread_cond_wait(&ho->reader_progress, &ho->mutex);
    // The reader may have moved the incomplete line or the whole buffer.
    p = ho->consumed_to;
    txs->line_iter = p;
  }
  pthread_mutex_unlock(&ho->mutex);
  txs->status = reterr;
  return reterr;
}

char* TextGet(TextStreamStruct* txs) {
  if (txs->line_iter == txs->line_stop && TextAdvance(txs) != kCrxRetSuccess) {
    return nullptr;
  }
  char* line_start;
  if (LineIsEmpty(txs->line_iter, &line_start)) {
    TextOnlyEmptyLinesLeft(txs);
    return nullptr;
  }
  txs->line_iter = static_cast<char*>(rawmemchr(line_start, '\n')) + 1;
  return line_start;
}

CrxErr TextOnlyEmptyLinesLeft(TextStreamStruct* txs) {
  while (true) {
    if (txs->line_iter == txs->line_stop) {
      const CrxErr reterr = TextAdvance(txs);
      if (reterr != kCrxRetSuccess) return reterr;
    }
    char* first;
    if (!LineIsEmpty(txs->line_iter, &first)) {
      txs->status = kCrxRetMalformedInput;
      txs->err_text = kInteriorEmptyText;
      return kCrxRetMalformedInput;
    }
    txs->line_iter = static_cast<char*>(rawmemchr(first, '\n')) + 1;
  }
}

bool TextEndedQuietly(const TextStreamStruct* txs) {
  return txs->status == kCrxRetEof ||
         (txs->status == kCrxRetMalformedInput && txs->err_text == kInteriorEmptyText);
}

bool CleanupTextStream(TextStreamStruct* txs, CrxErr* reterr) {
  TextStreamHandoffStruct* ho = txs->handoff;
  if (ho) {
    if (ho->init_stage == 4) {
      pthread_mutex_lock(&ho->mutex);
      ho->stop_request = 2;
      ho->consumer_moved = 1;
      pthread_cond_signal(&ho->consumer_progress);
      pthread_mutex_unlock(&ho->mutex);
      pthread_join(ho->reader_thread, nullptr);
    }
    if (ho->init_stage >= 3) pthread_cond_destroy(&ho->consumer_progress);
    if (ho->init_stage >= 2) pthread_cond_destroy(&ho->reader_progress);
    if (ho->init_stage >= 1) pthread_mutex_destroy(&ho->mutex);
    aligned_free(ho);
    txs->handoff = nullptr;
  }
  txs->line_iter = nullptr;
  txs->line_stop = nullptr;
  txs->err_text = nullptr;
  txs->status = kCrxRetEof;
  if (txs->buffer && !txs->buffer_external) free(txs->buffer);
  txs->buffer = nullptr;
  switch (txs->file_kind) {
    case kCompressionGzip:
      CleanupGzRawStream(&txs->decoder.gz);
      break;
    case kCompressionZstd:
      CleanupZstRawStream(&txs->decoder.zst);
      break;
    case kCompressionBzip2:
      CleanupBz2RawStream(&txs->decoder.bz2);
      break;
    case kCompressionBgzf:
      CleanupBgzfRawMtStream(&txs->decoder.bgzf);
      break;
    case kCompressionNone:
      break;
  }
  txs->file_kind = kCompressionNone;
  txs->read_inline = 0;
  txs->inline_eof = 0;
  txs->inline_unscanned = 0;
  bool read_failed = false;
  if (txs->file) {
    read_failed = ferror(txs->file) != 0;
    if (fclose(txs->file)) read_failed = true;
    txs->file = nullptr;
  }
  if (read_failed && reterr && *reterr == kCrxRetSuccess) {
    *reterr = kCrxRetReadFail;
  }
  return read_failed;
}

}  // namespace varnel2

// LD Score filesets: per-chromosome file discovery, header classification,
// row scanning, sorting by (chromosome, position), de-duplication by ID,
// sideways concatenation, and the variant-count files.
#include "tessar/readers/ldscore.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>

#include "foundation/compress.h"
#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/ld_score_files.h"
#include "foundation/text_stream.h"
#include "tessar/common/id_map.h"
#include "tessar/common/options.h"
#include "tessar/common/table_stream.h"

namespace varnel2 {
namespace {

const char* const kIdNames[] = {"SNP", "ID", "RSID", nullptr};
const char* const kChromNames[] = {"CHR", "CHROM", nullptr};
const char* const kPosNames[] = {"BP", "POS", nullptr};
const char* const kSkipNames[] = {"MAF", "CM", nullptr};
constexpr uint32_t kChromCt = kLdScoreChromCt;
// Code of the first non-numeric chromosome name of a fileset (2^62 - 1).
constexpr int64_t kFirstNameCode = 4611686018427387903LL;


// Truncation toward zero that saturates outside the int64 range (a plain
// cast would be undefined there).
int64_t TruncToInt64(double d) {
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// A whole field of at most 15 decimal digits as an integer: the common form
// of chromosome and position fields, read without the general scanner. Its
// value is exact in a double, so it equals ScanadvDouble's truncated result.
// False (nothing written) for any other field.
// The digits accumulate unsigned, since a run of any length may pass here
// before its length is checked.
inline bool ScanPlainInt(const char* p, int64_t* out) {
  uint64_t v = 0;
  const char* start = p;
  for (uint32_t d; (d = static_cast<uint32_t>(*p - '0')) < 10; ++p) v = v * 10 + d;
  if (p == start || p - start > 15 || IsFieldByte(*p)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// Integer value of a number field, truncated toward zero; false when the
// field does not begin with a number.
inline bool ScanTruncated(const char* p, int64_t* out) {
  if (ScanPlainInt(p, out)) return true;
  double d;
  if (!ScanadvDouble(p, &d)) return false;
  *out = TruncToInt64(d);
  return true;
}

// ScanTruncated for the field [p, end), with stop the end of the lines in
// the buffer. Fast because a field of 1 to 15 digits (every chromosome and
// position as files write them) is read a word at a time once its length
// is known: no branch per digit.
inline bool ScanTruncatedField(const char* p, const char* end, const char* stop,
                               int64_t* out) {
  const size_t n = static_cast<size_t>(end - p);
  uint64_t hi = 0;
  uint64_t lo;
  uint64_t w;
  if (n - 1 < 8 && stop - p >= 8) {
    memcpy(&w, p, 8);
    if (ScanDigitsWord(w, static_cast<uint32_t>(n), &lo)) {
      *out = static_cast<int64_t>(lo);
      return true;
    }
  } else if (n - 9 < 7) {
    // The digits before the last eight, then the last eight (which end at
    // the field's end, inside the buffer).
    memcpy(&w, p, 8);
    uint64_t last;
    memcpy(&last, end - 8, 8);
    if (ScanDigitsWord(w, static_cast<uint32_t>(n - 8), &hi) &&
        ScanDigitsWord(last, 8, &lo)) {
      *out = static_cast<int64_t>(hi * 100000000 + lo);
      return true;
    }
  }
  return ScanTruncated(p, out);
}

// Scans the score field at p into *dst; returns the field's end, or null
// when it does not begin with a number. Bytes after the number are skipped.
inline const char* ScanScoreField(const char* p, const char* stop, double* dst) {
  const char* q = ScanadvDoubleInline(p, dst);
  if (q && IsFieldByte(*q)) q = FieldEndBounded(q, stop);
  return q;
}

// The start of the field after the one that ends at end, or null when the
// line ends first. One tab between fields is taken without a loop.
inline const char* NextField(const char* end) {
  if (*end == '\t' && IsFieldByte(end[1])) return end + 1;
  const char* p = SkipBlanks(end);
  return IsFieldByte(*p) ? p : nullptr;
}

// Rows of a fileset read before its size is estimated. About 1,000 rows
// tell its bytes per row well enough, and cost nothing to move if the
// reservation then moves them.
constexpr uint32_t kSampleRows = 1024;
// Room reserved beyond the estimated row count.
constexpr double kReserveSlack = 1.15;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Values of the matrix mapped in ahead of the rows at a time (8 MiB).
constexpr size_t kPopulateValues = size_t{1} << 20;

// Gives the advice to the whole pages of v's values from..to (clipped to
// its capacity).
void AdviseWholePages(std::vector<double>* v, size_t from, size_t to, int advice) {
  constexpr uintptr_t kPage = 4096;
  to = std::min(to, v->capacity());
  if (to <= from) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(v->data() + from);
  const uintptr_t end = reinterpret_cast<uintptr_t>(v->data() + to);
  const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = end & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// Maps in, with one call, the whole pages of v's spare capacity from value
// `from` up to `to` (clipped to the capacity). Faulting pages in one at a
// time as rows first write them costs several times more system time.
// Only a hint: kernels without the call ignore it. (Pages of 2 MiB would
// need fewer faults still, but on this kind of virtual machine clearing
// them costs far more than the faults they save.)
void PopulateCapacity(std::vector<double>* v, size_t from, size_t to) {
  AdviseWholePages(v, from, to, MADV_POPULATE_WRITE);
}

// Reserves room for `rows` rows in raw's vectors. Pages never written are
// never mapped in, so spare room costs address space only.
void ReserveRows(size_t rows, size_t width, TessarRawScoresStruct* raw) {
  raw->ids.reserve(rows);
  raw->chrs.reserve(rows);
  raw->bps.reserve(rows);
  raw->ld_scores.reserve(rows * width);
}

// Sizes a fileset's vectors once, from its first rows: their bytes per row
// and the text bytes of all its files give the rows to expect, so the rows
// are scanned straight into the final matrix, which is written once and
// never copied while it grows. Then maps the matrix in ahead of the rows.
struct RowReserveStruct {
  uint64_t text_bytes = 0;  // all files of the fileset
  uint64_t sample_bytes = 0;
  uint32_t sample_left = kSampleRows;
  size_t populated = 0;  // values of the matrix mapped in

  // Called after each data line (line_bytes long) is read, with the values
  // of the rows kept so far.
  void AfterRow(size_t line_bytes, size_t width, size_t used, TessarRawScoresStruct* raw) {
    std::vector<double>& m = raw->ld_scores;
    if (sample_left) {
      sample_bytes += line_bytes;
      if (--sample_left) return;
      const double rows = static_cast<double>(text_bytes) * kSampleRows /
                          static_cast<double>(sample_bytes) * kReserveSlack;
      ReserveRows(static_cast<size_t>(rows) + kSampleRows, width, raw);
      populated = used;
    }
    if (used + width > populated) {
      PopulateCapacity(&m, populated, populated + kPopulateValues);
      populated += kPopulateValues;
    }
  }
};

enum ColRole : uint8_t { kColSkip, kColId, kColChr, kColPos, kColScore };

// Where one file's header put each column.
struct LdLayoutStruct {
  std::vector<uint8_t> roles;  // one per field, up to last_col
  uint32_t last_col = 0;
  // First of the score columns that run up to last_col (last_col + 1 when
  // last_col is not a score column).
  uint32_t score_tail = 0;
  bool has_id = false;
  bool has_chr = false;
  bool has_pos = false;
  std::vector<std::string> names;  // LD Score columns, as written
};

void ClassifyLdHeader(const char* p, LdLayoutStruct* lay) {
  if (*p == '#') ++p;
  for (;;) {
    p = SkipBlanks(p);
    if (!IsFieldByte(*p)) break;
    const char* tok = p;
    p = FieldEnd(p);
    const uint32_t len = static_cast<uint32_t>(p - tok);
    uint8_t role = kColScore;
    if (!lay->has_id && TessarMatchCol(tok, len, kIdNames)) {
      role = kColId;
      lay->has_id = true;
    } else if (!lay->has_chr && TessarMatchCol(tok, len, kChromNames)) {
      role = kColChr;
      lay->has_chr = true;
    } else if (!lay->has_pos && TessarMatchCol(tok, len, kPosNames)) {
      role = kColPos;
      lay->has_pos = true;
    } else if (TessarMatchCol(tok, len, kSkipNames)) {
      role = kColSkip;
    } else {
      lay->names.emplace_back(tok, len);
    }
    if (role != kColSkip) lay->last_col = static_cast<uint32_t>(lay->roles.size());
    lay->roles.push_back(role);
  }
  lay->roles.resize(lay->last_col + 1);
  lay->score_tail = lay->last_col + 1;
  while (lay->score_tail > 0 && lay->roles[lay->score_tail - 1] == kColScore) {
    --lay->score_tail;
  }
}

// Code of a chromosome field: its number truncated, else the fileset's code
// for that name (new names get the next code after every earlier one).
struct ChromCoderStruct {
  std::unordered_map<std::string, int64_t>* codes;
  // The last field coded (per-chromosome files repeat one text on every
  // row) and its code: up to eight bytes as a zero-padded word with its
  // length (0 before the first), longer ones as a string.
  bool last_is_word = true;
  uint64_t last_word = 0;
  size_t last_len = 0;
  std::string last_long;
  int64_t last_code = 0;

  // tok is a field of len bytes in lines that end before stop. The text
  // of the row before costs one compare.
  int64_t Code(const char* tok, size_t len, const char* stop) {
    uint64_t word = 0;
    const bool is_word = len - 1 < 8 && stop - tok >= 8;
    if (is_word) {
      memcpy(&word, tok, 8);
      word &= ~uint64_t{0} >> (64 - 8 * len);
      if (last_is_word && len == last_len && word == last_word) return last_code;
    } else if (!last_is_word && last_long.size() == len &&
               !memcmp(last_long.data(), tok, len)) {
      return last_code;
    }
    int64_t code;
    if (!ScanTruncatedField(tok, tok + len, stop, &code)) {
      const std::string name(tok, len);
      auto it = codes->find(name);
      if (it == codes->end()) {
        it = codes->emplace(name, kFirstNameCode + static_cast<int64_t>(codes->size())).first;
      }
      code = it->second;
    }
    last_is_word = is_word;
    if (is_word) {
      last_word = word;
      last_len = len;
    } else {
      last_long.assign(tok, len);
    }
    last_code = code;
    return code;
  }
};

// ScanScoreField for the row's last used field: the fixed-point form
// followed by the line's end (or any byte up to 32) is taken whole.
inline const char* ScanLastScoreField(const char* p, const char* stop, double* dst) {
  const uint32_t len = stop - p >= 8 ? ScanFixed3ThenEnd(p, dst) : 0;
  return len ? p + len : ScanScoreField(p, stop, dst);
}

// Scans the run of score columns that ends a row's used ones: `left`
// fields, each followed by the next, then the row's last used field, into
// dst. Returns the end of the last field, or null when the row fails; then
// *at is a byte of the line before its '\n'. Fast because each field but
// the last is first tried in the fixed-point form with one tab after it,
// taken whole (ScanFixed3ThenTab); that form reads eight bytes and moves at
// most seven, so once per row it is known whether every such read stays in
// the buffer. Kept out of line so that its loop has the registers to itself.
__attribute__((noinline)) const char* ScanScoreRun(const char* p, const char* stop,
                                                   uint32_t left, double* dst,
                                                   const char** at) {
  const bool roomy = static_cast<size_t>(stop - p) >= 8 + 7 * static_cast<size_t>(left);
  for (; left; --left) {
    if (roomy) {
      if (const uint32_t next = ScanFixed3ThenTab(p, dst)) {
        p += next;
        ++dst;
        continue;
      }
    }
    const char* end = ScanScoreField(p, stop, dst++);
    if (!end) {
      *at = p;
      return nullptr;
    }
    p = NextField(end);
    if (!p) {
      *at = end;
      return nullptr;
    }
  }
  *at = p;
  return ScanLastScoreField(p, stop, dst);
}

// Where one row's key fields lie, and its position.
struct LdRowKeysStruct {
  const char* id = nullptr;
  const char* chr = nullptr;
  size_t id_len = 0;
  size_t chr_len = 0;
  int64_t bp = 0;
};

// Scans one data row that starts at its first field: its scores into dst
// (room for the layout's score columns), its key fields into *keys. Returns
// the start of the next line; *ok tells whether the row may be used. Fast
// because each field is walked once in place, the run of score columns that
// ends the used ones (most of a partitioned set's columns) goes without
// per-column role checks, and nothing is allocated.
const char* ParseLdRow(const char* p, const char* stop, const LdLayoutStruct& lay,
                       double* dst, LdRowKeysStruct* keys, bool* ok) {
  const uint8_t* roles = lay.roles.data();
  const uint32_t last_col = lay.last_col;
  const uint32_t tail = lay.score_tail;
  // p is the current field's start until the row fails or its last used
  // field is scanned; then a byte of the line before its '\n'.
  const char* end = p;
  uint32_t col = 0;
  for (; col < tail; ++col) {
    const uint8_t role = roles[col];
    if (role == kColScore) {
      end = ScanScoreField(p, stop, dst++);
    } else {
      end = FieldEndBounded(p, stop);
      if (role == kColPos) {
        if (!ScanTruncatedField(p, end, stop, &keys->bp)) end = nullptr;
      } else if (role == kColId) {
        keys->id = p;
        keys->id_len = static_cast<size_t>(end - p);
      } else if (role == kColChr) {
        keys->chr = p;
        keys->chr_len = static_cast<size_t>(end - p);
      }
    }
    if (!end || col == last_col) break;
    const char* next = NextField(end);
    if (!next) break;
    p = next;
  }
  if (col == tail) {
    // A set of one annotation has just the last.
    end = col == last_col ? ScanLastScoreField(p, stop, dst)
                          : ScanScoreRun(p, stop, last_col - col, dst, &p);
    if (end) col = last_col;
  }
  *ok = end && col == last_col;
  if (end) p = end;
  return *p == '\n' ? p + 1 : Rawmemchr(p, '\n') + 1;
}

// Values the matrix's size moves ahead by at a time (2 KiB), so that most
// rows cost no call to grow it; the room is zeroed in the cache the row is
// then written from.
constexpr size_t kGrowValues = 256;

// Gives m room for `width` values after its first `used` ones: a block more
// within its capacity, else exactly one row more (then the vector grows by
// its own rule, as when rows were appended one at a time).
void GrowForRow(std::vector<double>* m, size_t used, size_t width) {
  const size_t block = used + std::max(width, kGrowValues);
  m->resize(block <= m->capacity() ? block : used + width);
}

// Reads the data rows after the header into raw. kCrxRetSuccess at the end
// of the data (end of input or the first empty line), else the reader's
// failure. reserve (may be null) sizes the vectors and maps the matrix in.
CrxErr ReadLdRows(TextStreamStruct* txs, const LdLayoutStruct& lay,
                  TessarRawScoresStruct* raw, RowReserveStruct* reserve) {
  ChromCoderStruct coder;
  coder.codes = &raw->chr_name_codes;
  const size_t width = lay.names.size();
  std::vector<double>& m = raw->ld_scores;
  // Values of the rows kept; m's size runs ahead of it.
  size_t used = m.size();
  const CrxErr err = TessarForEachRow(txs, [&](const char* p) {
    if (m.size() - used < width) GrowForRow(&m, used, width);
    const char* stop = txs->line_stop;
    LdRowKeysStruct keys;
    bool ok;
    const char* next = ParseLdRow(p, stop, lay, m.data() + used, &keys, &ok);
    if (ok) {
      raw->ids.emplace_back(keys.id, keys.id_len);
      raw->chrs.push_back(keys.chr ? coder.Code(keys.chr, keys.chr_len, stop) : 0);
      raw->bps.push_back(keys.bp);
      used += width;
    }
    if (reserve) reserve->AfterRow(static_cast<size_t>(next - p), width, used, raw);
    return next;
  });
  m.resize(used);
  return err;
}

// A stream opened ahead of its use: the reader thread starts decompressing
// while earlier files are still being parsed.
struct OpenedFileStruct {
  TessarStreamGuard guard;
  CrxErr open_err = kCrxRetSuccess;
  explicit OpenedFileStruct(const char* path) {
    open_err = TextStreamOpen(path, &guard.txs);
  }
};

// Reads one opened file's rows into raw and closes it; prints its failure,
// or holds it in *held when held is given. The first file of a fileset
// fixes annot_names and has_chr_bp; later files must have the same names.
int ReadOpenedLdscoreFile(const char* path, OpenedFileStruct* file,
                          TessarRawScoresStruct* raw, RowReserveStruct* reserve,
                          std::string* held) {
  TessarStreamGuard& guard = file->guard;
  TextStreamStruct* txs = &guard.txs;
  const char* header = nullptr;
  if (TessarOpenedHeader(path, file->open_err, txs, &header, held)) return 1;
  LdLayoutStruct lay;
  ClassifyLdHeader(header, &lay);
  if (!lay.has_id) {
    TessarFailMessage(held, "Error: %s must have a SNP (or ID) column.\n", path);
    return 1;
  }
  if (lay.names.empty()) {
    TessarFailMessage(held, "Error: %s has no LD Score column.\n", path);
    return 1;
  }
  if (raw->annot_names.empty()) {
    raw->annot_names = lay.names;
    raw->has_chr_bp = lay.has_chr && lay.has_pos;
  } else if (raw->annot_names != lay.names) {
    TessarFailMessage(
        held,
        "Error: %s does not have the same LD Score columns as the other files in\n"
        "its fileset.\n",
        path);
    return 1;
  }
  const CrxErr err = ReadLdRows(txs, lay, raw, reserve);
  if (guard.Close() || err != kCrxRetSuccess) {
    TessarFailMessage(held, "Error: Failed to read %s.\n", path);
    return 1;
  }
  return 0;
}

// Reads the files of a fileset in order into raw. Each file is opened two
// files ahead of its turn, so that its reader thread decompresses it on the
// other processor while the files before it are parsed; the rows land in
// file order, so messages and chromosome-name codes come as one file after
// another gives them.
int ReadFilesInOrder(const std::vector<std::string>& paths, TessarRawScoresStruct* raw,
                     std::string* held) {
  constexpr size_t kOpenAhead = 2;
  RowReserveStruct reserve;
  for (const std::string& path : paths) reserve.text_bytes += GuessTextBytes(path.c_str());
  std::deque<std::unique_ptr<OpenedFileStruct>> opened;
  size_t next_open = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    for (; next_open < paths.size() && next_open <= i + kOpenAhead; ++next_open) {
      opened.emplace_back(new OpenedFileStruct(paths[next_open].c_str()));
    }
    std::unique_ptr<OpenedFileStruct> file = std::move(opened.front());
    opened.pop_front();
    if (ReadOpenedLdscoreFile(paths[i].c_str(), file.get(), raw, &reserve, held)) return 1;
  }
  return 0;
}

bool SortedByChrBp(const std::vector<int64_t>& chrs, const std::vector<int64_t>& bps) {
  for (size_t i = 1; i < chrs.size(); ++i) {
    if (chrs[i] < chrs[i - 1] || (chrs[i] == chrs[i - 1] && bps[i] < bps[i - 1])) {
      return false;
    }
  }
  return true;
}

// Hash of an ID (the ID maps' hash: eight bytes at a time, a fraction of the
// standard library's byte hash for short IDs).
inline uint64_t HashId(const std::string& id) {
  return TessarIdHash(id.data(), id.size());
}

// Rows (taken in `order`, or in reading order when it is empty) whose ID has
// not occurred before. The set is an open-addressing table of 64-bit entries
// (32 hash bits above the row index + 1; 0 is empty): 8 to 16 bytes per row
// instead of a node per ID, and IDs are compared only when the hash bits
// agree. The slot of the row kPrefetch places ahead is prefetched, which
// hides most of the cache misses of a table larger than the cache.
std::vector<uint32_t> FirstOfEachId(const std::vector<std::string>& ids,
                                    const std::vector<uint32_t>& order) {
  constexpr size_t kPrefetch = 16;
  const size_t n = ids.size();
  size_t cap = 16;
  while (cap < n + n / 2) cap <<= 1;
  const size_t mask = cap - 1;
  std::vector<uint64_t> table(cap, 0);
  std::vector<uint32_t> kept;
  kept.reserve(n);
  auto row_at = [&order](size_t i) {
    return order.empty() ? static_cast<uint32_t>(i) : order[i];
  };
  uint64_t ring[kPrefetch];
  for (size_t i = 0; i < std::min(n, kPrefetch); ++i) {
    ring[i] = HashId(ids[row_at(i)]);
    __builtin_prefetch(&table[ring[i] & mask]);
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = row_at(i);
    const uint64_t h = ring[i % kPrefetch];
    if (i + kPrefetch < n) {
      const uint64_t ahead = HashId(ids[row_at(i + kPrefetch)]);
      ring[i % kPrefetch] = ahead;
      __builtin_prefetch(&table[ahead & mask]);
    }
    const uint64_t tag = h & 0xFFFFFFFF00000000ULL;
    size_t slot = h & mask;
    bool seen = false;
    for (uint64_t e; (e = table[slot]) != 0; slot = (slot + 1) & mask) {
      if ((e & 0xFFFFFFFF00000000ULL) == tag &&
          ids[static_cast<uint32_t>(e) - 1] == ids[r]) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    table[slot] = tag | (static_cast<uint64_t>(r) + 1);
    kept.push_back(r);
  }
  return kept;
}

// Rearranges the rows in place so that row i becomes old row perm[i]
// (perm is a permutation; it is consumed). Follows each cycle once with one
// spare row, so the matrix is never copied whole.
void PermuteRowsInPlace(std::vector<uint32_t>* perm, std::vector<std::string>* ids,
                        std::vector<double>* scores, size_t width) {
  uint32_t* p = perm->data();
  double* m = scores->data();
  std::vector<double> spare(width);
  const size_t row_bytes = width * sizeof(double);
  for (size_t i = 0; i < perm->size(); ++i) {
    if (p[i] == i) continue;
    std::string spare_id = std::move((*ids)[i]);
    if (row_bytes) memcpy(spare.data(), m + i * width, row_bytes);
    size_t j = i;
    for (;;) {
      const size_t k = p[j];
      p[j] = static_cast<uint32_t>(j);
      if (k == i) {
        (*ids)[j] = std::move(spare_id);
        if (row_bytes) memcpy(m + j * width, spare.data(), row_bytes);
        break;
      }
      (*ids)[j] = std::move((*ids)[k]);
      if (row_bytes) memcpy(m + j * width, m + k * width, row_bytes);
      j = k;
    }
  }
}


// Takes fileset k (read or cached) into the result: the first one's rows
// and columns (moved out of *owned when movable, else copied), or a further
// one's columns beside those of the first, whose variants it must match.
// Names get "_<k>" when there are several filesets. A mismatch's message is
// printed, or held in *held when held is given.
int TakeFileset(TessarRawScoresStruct* owned, bool movable, size_t k,
                const std::vector<std::string>& sets, TessarScoresStruct* out,
                std::string* held) {
  const TessarRawScoresStruct& raw = *owned;
  const size_t added = raw.annot_names.size();
  out->fileset_annot_cts.push_back(static_cast<uint32_t>(added));
  const std::string suffix = "_" + std::to_string(k);
  if (k == 0) {
    // Not a conditional expression: with a const operand on one side it
    // yields a copy on both.
    if (movable) {
      out->ids = std::move(owned->ids);
      out->ld_scores = std::move(owned->ld_scores);
      out->annot_names = std::move(owned->annot_names);
    } else {
      out->ids = raw.ids;
      out->ld_scores = raw.ld_scores;
      out->annot_names = raw.annot_names;
    }
    if (sets.size() > 1) {
      for (std::string& name : out->annot_names) name += suffix;
    }
    return 0;
  }
  if (raw.ids != out->ids) {
    TessarFailMessage(
        held,
        "Error: LD Score filesets for concatenation must cover the same variants in\n"
        "the same order; %s does not match %s.\n",
        sets[k].c_str(), sets[0].c_str());
    return 1;
  }
  const size_t n = out->ids.size();
  const size_t old_width = out->annot_names.size();
  std::vector<double> merged;
  merged.reserve(n * (old_width + added));
  for (size_t r = 0; r < n; ++r) {
    const double* old_row = out->ld_scores.data() + r * old_width;
    const double* new_row = raw.ld_scores.data() + r * added;
    merged.insert(merged.end(), old_row, old_row + old_width);
    merged.insert(merged.end(), new_row, new_row + added);
  }
  out->ld_scores.swap(merged);
  for (const std::string& name : raw.annot_names) out->annot_names.push_back(name + suffix);
  return 0;
}

// Index of the cached entry for (fileset, per_chrom), or the entry count.
size_t FindCached(const TessarLdscoreCacheStruct& cache, const std::string& fileset,
                  uint32_t per_chrom) {
  for (size_t c = 0; c < cache.raws.size(); ++c) {
    if (cache.filesets[c] == fileset && cache.per_chrom[c] == per_chrom) return c;
  }
  return cache.raws.size();
}

}  // namespace

void TessarReleaseSpareCapacity(std::vector<double>* v) {
  AdviseWholePages(v, v->size(), v->capacity(), MADV_DONTNEED);
}

bool TessarFileExists(const char* path) { return LdScoreFileExists(path); }

std::string TessarSubChr(const std::string& prefix, uint32_t chrom) {
  return LdScoreSubChr(prefix, chrom);
}

int TessarFindLdscorePath(const std::string& prefix, uint32_t bare_ok,
                          std::string* path) {
  return LdScoreFindPath(prefix, bare_ok, path);
}

int TessarReadLdscoreFile(const char* path, TessarRawScoresStruct* raw) {
  OpenedFileStruct file(path);
  return ReadOpenedLdscoreFile(path, &file, raw, nullptr, nullptr);
}

void TessarSortAndDedup(TessarRawScoresStruct* raw) {
  const size_t n = raw->ids.size();
  std::vector<uint32_t> order;  // empty: reading order
  if (raw->has_chr_bp && !SortedByChrBp(raw->chrs, raw->bps)) {
    order.resize(n);
    std::iota(order.begin(), order.end(), 0U);
    const int64_t* chrs = raw->chrs.data();
    const int64_t* bps = raw->bps.data();
    std::stable_sort(order.begin(), order.end(), [chrs, bps](uint32_t a, uint32_t b) {
      return chrs[a] < chrs[b] || (chrs[a] == chrs[b] && bps[a] < bps[b]);
    });
  }
  std::vector<int64_t>().swap(raw->chrs);
  std::vector<int64_t>().swap(raw->bps);
  std::vector<uint32_t> perm = FirstOfEachId(raw->ids, order);
  std::vector<uint32_t>().swap(order);
  const size_t kept_ct = perm.size();
  bool identity = kept_ct == n;
  for (size_t i = 0; identity && i < n; ++i) identity = perm[i] == i;
  if (identity) return;
  // Complete the kept rows to a permutation with the dropped ones at the end.
  std::vector<uint8_t> is_kept(n, 0);
  for (uint32_t r : perm) is_kept[r] = 1;
  for (size_t r = 0; r < n; ++r) {
    if (!is_kept[r]) perm.push_back(static_cast<uint32_t>(r));
  }
  std::vector<uint8_t>().swap(is_kept);
  const size_t width = n ? raw->ld_scores.size() / n : 0;
  PermuteRowsInPlace(&perm, &raw->ids, &raw->ld_scores, width);
  raw->ids.resize(kept_ct);
  raw->ld_scores.resize(kept_ct * width);
}

int TessarReadOneFileset(const char* fileset, uint32_t per_chrom,
                         TessarRawScoresStruct* raw, std::string* held) {
  std::vector<std::string> paths;
  std::string path;
  if (per_chrom) {
    for (uint32_t chrom = 1; chrom <= kChromCt; ++chrom) {
      if (!TessarFindLdscorePath(TessarSubChr(fileset, chrom), 0, &path)) {
        paths.push_back(path);
      }
    }
    if (paths.empty()) {
      TessarFailMessage(held,
                        "Error: No LD Score files found for %s (expected\n"
                        "%s<chr>.l2.ldscore[.gz]).\n",
                        fileset, fileset);
      return 1;
    }
  } else {
    if (TessarFindLdscorePath(fileset, 1, &path)) {
      TessarFailMessage(held,
                        "Error: Could not find LD Scores at %s[.l2.ldscore/.gz/.zst/.bz2].\n",
                        fileset);
      return 1;
    }
    paths.push_back(path);
  }
  if (ReadFilesInOrder(paths, raw, held)) return 1;
  TessarSortAndDedup(raw);
  return 0;
}

int TessarReadLdscores(const char* filesets, uint32_t per_chrom,
                       TessarScoresStruct* out) {
  return TessarReadLdscoresCached(filesets, per_chrom, nullptr, out);
}

int TessarReadLdscoresCached(const char* filesets, uint32_t per_chrom,
                             TessarLdscoreCacheStruct* cache, TessarScoresStruct* out,
                             std::string* held) {
  TessarLdscoreCacheStruct no_cache;
  TessarLdscoreCacheStruct& old = cache ? *cache : no_cache;
  TessarLdscoreCacheStruct next;  // this call's filesets, for the next call
  std::vector<uint8_t> reused(old.raws.size(), 0);
  std::vector<std::string> sets;
  TessarSplitComma(filesets, &sets);
  for (size_t k = 0; k < sets.size(); ++k) {
    TessarRawScoresStruct fresh;
    const size_t hit = FindCached(old, sets[k], per_chrom);
    if (hit == old.raws.size() &&
        TessarReadOneFileset(sets[k].c_str(), per_chrom, &fresh, held)) {
      return 1;
    }
    const bool is_fresh = hit == old.raws.size();
    if (TakeFileset(is_fresh ? &fresh : &old.raws[hit], is_fresh && k == 0, k, sets, out,
                    held)) {
      return 1;
    }
    if (!is_fresh) {
      reused[hit] = 1;
    } else if (cache && k > 0) {
      next.filesets.push_back(sets[k]);
      next.per_chrom.push_back(per_chrom);
      next.raws.push_back(std::move(fresh));
    }
  }
  if (out->annot_names.size() > kTessarMaxAnnots) {
    TessarFailMessage(held, "Error: %lu LD Score columns exceeds the %u-annotation limit.\n",
                      static_cast<unsigned long>(out->annot_names.size()), kTessarMaxAnnots);
    return 1;
  }
  for (size_t c = 0; c < reused.size(); ++c) {
    if (!reused[c]) continue;
    next.filesets.push_back(std::move(old.filesets[c]));
    next.per_chrom.push_back(old.per_chrom[c]);
    next.raws.push_back(std::move(old.raws[c]));
  }
  if (cache) *cache = std::move(next);
  return 0;
}

TessarMFileOutcome TessarReadMFile(const char* path, std::vector<double>* out,
                                   std::string* held) {
  switch (LdScoreReadMFile(path, out)) {
    case kLdScoreMFileRead:
      return kTessarMFileRead;
    case kLdScoreMFileAbsent:
      return kTessarMFileAbsent;
    case kLdScoreMFileMalformed:
      TessarFailMessage(held, "Error: Malformed %s.\n", path);
      return kTessarMFileFailed;
    case kLdScoreMFileUnreadable:
      break;
  }
  TessarFailMessage(held, "Error: Failed to read %s.\n", path);
  return kTessarMFileFailed;
}

namespace {

// The message of a fileset's failed variant-count sum.
void ReportMSum(LdScoreMSumOutcome outcome, const LdScoreMSumStruct& sum,
                uint32_t not_m_5_50, std::string* held) {
  switch (outcome) {
    case kLdScoreMSumMalformed:
      TessarFailMessage(held, "Error: Malformed %s.\n", sum.path.c_str());
      break;
    case kLdScoreMSumMismatch:
      TessarFailMessage(
          held,
          "Error: the variant-count file for %s has %lu entries, but the other\n"
          "chromosomes have %lu.\n",
          sum.path.c_str(), static_cast<unsigned long>(sum.entry_ct),
          static_cast<unsigned long>(sum.counts.size()));
      break;
    case kLdScoreMSumMissing:
      TessarFailMessage(
          held,
          "Error: Found %s files for some chromosomes, but not for chromosome %u even\n"
          "though it has LD Scores.\n",
          LdScoreMSuffix(not_m_5_50), sum.chrom);
      break;
    default:
      TessarFailMessage(held, "Error: Failed to read %s.\n", sum.path.c_str());
      break;
  }
}

}  // namespace

int TessarReadM(const char* filesets, uint32_t per_chrom, uint32_t not_m_5_50,
                std::vector<double>* m, uint32_t* error_reported, std::string* held) {
  m->clear();
  *error_reported = 0;
  std::vector<std::string> sets;
  TessarSplitComma(filesets, &sets);
  LdScoreMSumStruct sum;
  for (const std::string& set : sets) {
    const LdScoreMSumOutcome outcome = LdScoreSumM(set, per_chrom, not_m_5_50, &sum);
    if (outcome == kLdScoreMSumNone) return 1;
    if (outcome != kLdScoreMSumRead) {
      ReportMSum(outcome, sum, not_m_5_50, held);
      *error_reported = 1;
      return 1;
    }
    m->insert(m->end(), sum.counts.begin(), sum.counts.end());
  }
  return m->empty() ? 1 : 0;
}

int TessarReadM(const char* filesets, uint32_t per_chrom, uint32_t not_m_5_50,
                std::vector<double>* m, uint32_t* error_reported) {
  return TessarReadM(filesets, per_chrom, not_m_5_50, m, error_reported, nullptr);
}

}  // namespace varnel2

// Summary-statistics reading, the join with the LD Scores, and the allele
// alignment of a second trait.
#include "tessar/readers/sumstats.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <system_error>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/text_stream.h"
#include "tessar/common/table_stream.h"

namespace varnel2 {
namespace {

const char* const kIdNames[] = {"SNP", "ID", "RSID", "MARKERNAME", "VARIANT_ID", nullptr};
const char* const kA1Names[] = {"A1", "EFFECT_ALLELE", "ALLELE1", nullptr};
const char* const kA2Names[] = {"A2", "OTHER_ALLELE", "ALLELE0", "ALLELE2", nullptr};
const char* const kZNames[] = {"Z", "ZSCORE", "Z_SCORE", nullptr};
const char* const kNNames[] = {"N", "OBS_CT", "NMISS", nullptr};



enum SumstatCol : uint8_t { kColSkip, kColId, kColA1, kColA2, kColZ, kColN, kColCt };

// Column positions found in the header (-1: none).
struct SumstatLayoutStruct {
  std::vector<uint8_t> roles;  // one per field, up to last_col
  int64_t cols[kColCt] = {-1, -1, -1, -1, -1, -1};
  uint32_t last_col = 0;
};

// Classifies the header fields; false when "#" is followed by a non-field
// byte (no usable header).
bool ClassifySumstatHeader(const char* p, SumstatLayoutStruct* lay) {
  if (*p == '#') {
    ++p;
    if (!IsFieldByte(*p)) return false;
  }
  static const char* const* const kNames[kColCt] = {nullptr, kIdNames, kA1Names,
                                                    kA2Names, kZNames,  kNNames};
  for (uint32_t col = 0;; ++col) {
    p = SkipBlanks(p);
    if (!IsFieldByte(*p)) break;
    const char* tok = p;
    p = FieldEnd(p);
    const uint32_t len = static_cast<uint32_t>(p - tok);
    uint8_t role = kColSkip;
    for (uint8_t c = kColId; c < kColCt; ++c) {
      if (lay->cols[c] < 0 && TessarMatchCol(tok, len, kNames[c])) {
        role = c;
        lay->cols[c] = col;
        break;
      }
    }
    lay->roles.push_back(role);
  }
  return true;
}

// Keeps only the roles in use and finds the last column a row must reach.
void TrimLayout(uint32_t alleles_required, SumstatLayoutStruct* lay) {
  lay->last_col = 0;
  for (uint32_t col = 0; col < lay->roles.size(); ++col) {
    uint8_t& role = lay->roles[col];
    if (!alleles_required && (role == kColA1 || role == kColA2)) role = kColSkip;
    if (role != kColSkip) lay->last_col = col;
  }
  lay->roles.resize(lay->last_col + 1);
}

// Scans one data row that starts at its first field. Returns the start of
// the next line; *row, *id and *id_len are set and *complete tells whether
// the row may be used. Reads the fields in place, allocating nothing.
const char* ParseSumstatRow(const char* p, const char* stop, const SumstatLayoutStruct& lay,
                            TessarSumstatRowStruct* row, const char** id,
                            size_t* id_len, bool* complete) {
  const uint8_t* roles = lay.roles.data();
  bool ok = true;
  row->a1 = 0;
  row->a2 = 0;
  for (uint32_t col = 0;; ++col) {
    const char* field = p;
    const uint8_t role = roles[col];
    if (role == kColZ) {
      p = ScanadvDoubleInline(field, &row->z);
    } else if (role == kColN) {
      p = ScanadvDoubleInline(field, &row->n);
      if (p && !(row->n > 0)) p = nullptr;
    }
    if (!p) {
      ok = false;
      p = field;
      break;
    }
    p = FieldEndBounded(p, stop);
    const size_t len = static_cast<size_t>(p - field);
    if (role == kColId) {
      *id = field;
      *id_len = len;
    } else if (role == kColA1 || role == kColA2) {
      if (len != 1) {
        ok = false;
        break;
      }
      (role == kColA1 ? row->a1 : row->a2) = TessarUpcase(*field);
    }
    if (col == lay.last_col) break;
    p = SkipBlanks(p);
    if (!IsFieldByte(*p)) {
      ok = false;
      break;
    }
  }
  *complete = ok;
  return Rawmemchr(p, '\n') + 1;
}

// Collects complete rows and hands them to the visitor a batch at a time.
// IDs are copied into the batch's own bytes, so a batch outlives the line
// buffer it was read from. The owner's cancel flag, when given, is looked at
// after each batch and each piece of the file.
struct BatcherStruct {
  TessarSumstatBatchStruct batch;
  std::vector<size_t> id_ends;
  TessarSumstatVisitFn visit;
  void* ctx;
  const std::atomic<bool>* cancel = nullptr;

  bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
  // False when a batch was handed over and the read is cancelled.
  bool Add(const char* id, size_t id_len, const TessarSumstatRowStruct& row) {
    batch.id_bytes.append(id, id_len);
    id_ends.push_back(batch.id_bytes.size());
    batch.rows[batch.ct++] = row;
    if (batch.ct < kTessarSumstatBatch) return true;
    Flush();
    return !Cancelled();
  }
  void Flush() {
    if (!batch.ct) return;
    size_t start = 0;
    for (uint32_t r = 0; r < batch.ct; ++r) {
      batch.ids[r] = batch.id_bytes.data() + start;
      batch.id_lens[r] = id_ends[r] - start;
      start = id_ends[r];
    }
    visit(batch, ctx);
    batch.ct = 0;
    batch.id_bytes.clear();
    id_ends.clear();
  }
};

// Rows the file holds, estimated from text_bytes (GuessTextBytes) and the
// lines of the stream's current stretch; 0 when unknown.
size_t ExpectedRows(size_t text_bytes, const TextStreamStruct* txs) {
  const size_t stretch = static_cast<size_t>(txs->line_stop - txs->line_iter);
  if (!text_bytes || stretch < 4096) return 0;
  size_t lines = 0;
  for (const char* p = txs->line_iter;
       (p = static_cast<const char*>(memchr(p, '\n', txs->line_stop - p))) != nullptr; ++p) {
    ++lines;
  }
  return lines ? text_bytes / (stretch / lines) + lines / 16 : 0;
}

// Reads the rows after the header. kCrxRetSuccess at the end of the data
// (end of input or the first empty line), or early once the read is
// cancelled; else the reader's failure.
CrxErr ReadSumstatRows(TextStreamStruct* txs, const SumstatLayoutStruct& lay,
                       BatcherStruct* batcher, uint32_t* incomplete_ct) {
  return TessarForEachRow(
      txs,
      [&](const char* p) {
        TessarSumstatRowStruct row;
        const char* id = nullptr;
        size_t id_len = 0;
        bool complete;
        const char* next =
            ParseSumstatRow(p, txs->line_stop, lay, &row, &id, &id_len, &complete);
        if (!complete) {
          ++*incomplete_ct;
        } else if (!batcher->Add(id, id_len, row)) {
          // The rest of this piece is skipped; the walk stops before the next.
          return static_cast<const char*>(txs->line_stop);
        }
        return next;
      },
      [batcher] { return !batcher->Cancelled(); });
}

// Inserts one batch in file order. Why it is fast: the batch's hashes are
// computed first and the table is grown for the whole batch up front, so
// the slot of the row kAhead places on can be prefetched while the current
// row is placed, and the table's cache misses overlap.
void InsertBatch(const TessarSumstatBatchStruct& batch, void* ctx) {
  constexpr uint32_t kAhead = 16;
  TessarSumstatMap* rows = static_cast<TessarSumstatMap*>(ctx);
  const uint32_t ct = batch.ct;
  // Sized once for the whole file when its size tells: the vectors and the
  // table are then neither copied nor rehashed as they grow, and fresh
  // pages are touched once.
  if (rows->keys.capacity() == 0 && batch.expected_rows > ct) {
    TessarIdMapReserve(rows, batch.expected_rows);
  }
  if ((rows->keys.size() + ct) * 2 > rows->slots.size()) {
    TessarIdMapRehash(rows, std::max<size_t>(rows->slots.size() * 2,
                                             (rows->keys.size() + ct) * 2));
  }
  uint64_t hashes[kTessarSumstatBatch];
  for (uint32_t r = 0; r < ct; ++r) hashes[r] = TessarIdHash(batch.ids[r], batch.id_lens[r]);
  for (uint32_t r = 0; r < std::min(ct, kAhead); ++r) TessarIdMapPrefetch(*rows, hashes[r]);
  for (uint32_t r = 0; r < ct; ++r) {
    if (r + kAhead < ct) TessarIdMapPrefetch(*rows, hashes[r + kAhead]);
    TessarIdMapInsertHashed(rows, hashes[r], batch.ids[r], batch.id_lens[r], batch.rows[r]);
  }
}

bool SameAlleles(char a1, char a2, char b1, char b2) {
  return (a1 == b1 && a2 == b2) ||
         (a1 == TessarAcgtComplement(b1) && a2 == TessarAcgtComplement(b2));
}

}  // namespace

char TessarAcgtComplement(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return 0;
  }
}

bool TessarIsValidSnp(char a1, char a2) {
  const char comp = TessarAcgtComplement(a1);
  return comp && TessarAcgtComplement(a2) && a1 != a2 && a2 != comp;
}

namespace {

// TessarVisitSumstats, with its failure message printed, or held in *held
// when held is given; stopped, without a message, once *cancel is true.
int VisitSumstats(const char* path, uint32_t alleles_required, TessarSumstatVisitFn visit,
                  void* ctx, uint32_t* incomplete_ct, std::string* held,
                  const std::atomic<bool>* cancel) {
  TessarStreamGuard guard;
  TextStreamStruct* txs = &guard.txs;
  const char* header = nullptr;
  if (TessarOpenWithHeader(path, &guard, &header, held)) return 1;
  SumstatLayoutStruct lay;
  if (!ClassifySumstatHeader(header, &lay) || lay.cols[kColId] < 0 ||
      lay.cols[kColZ] < 0 || lay.cols[kColN] < 0) {
    TessarFailMessage(held, "Error: %s must have SNP, Z and N columns.\n", path);
    return 1;
  }
  if (alleles_required && (lay.cols[kColA1] < 0 || lay.cols[kColA2] < 0)) {
    TessarFailMessage(held,
                      "Error: %s must have A1 and A2 columns for genetic-correlation\n"
                      "estimation.\n",
                      path);
    return 1;
  }
  TrimLayout(alleles_required, &lay);
  uint32_t dropped = 0;
  BatcherStruct batcher;
  batcher.batch.expected_rows = ExpectedRows(static_cast<size_t>(GuessTextBytes(path)), txs);
  batcher.visit = visit;
  batcher.ctx = ctx;
  batcher.cancel = cancel;
  const CrxErr err = ReadSumstatRows(txs, lay, &batcher, &dropped);
  // A cancelled read's rows are not wanted, nor is a failure met reading them.
  if (batcher.Cancelled()) return 1;
  if (guard.Close() || err != kCrxRetSuccess) {
    TessarFailMessage(held, "Error: Failed to read %s.\n", path);
    return 1;
  }
  batcher.Flush();
  *incomplete_ct = dropped;
  return 0;
}

// The read of TessarSumstatsAheadStart, on its thread or the caller's.
void ReadAhead(TessarSumstatsAheadStruct* ahead) {
  ahead->rows = TessarSumstatMap();
  ahead->failed = VisitSumstats(ahead->path, ahead->alleles_required, InsertBatch,
                                &ahead->rows, &ahead->incomplete_ct, &ahead->msg,
                                &ahead->cancel);
  ahead->id_ct = ahead->rows.keys.size();
}

// Visits the reference rows r for which want(r), in order, with the hash
// of each ID: visit(r, h). Why it is fast: prefetch_slot(r, h) runs for the
// wanted row kSlotAhead places on and prefetch_entry(h) for the one
// kEntryAhead places on (whose slots are in the cache by then), so the
// hash-table misses of successive rows overlap instead of following one
// another; a ring holds the rows between, with their hashes.
template <class Want, class PrefetchSlot, class PrefetchEntry, class Visit>
void ForEachRefHash(const TessarScoresStruct& ref, Want want, PrefetchSlot prefetch_slot,
                    PrefetchEntry prefetch_entry, Visit visit) {
  constexpr size_t kSlotAhead = 16;
  constexpr size_t kEntryAhead = 8;
  constexpr size_t kRing = 32;  // a power of two above kSlotAhead
  const size_t ref_ct = ref.ids.size();
  size_t ring_r[kRing];
  uint64_t ring_h[kRing];
  size_t head = 0;  // the ring holds the rows of positions [head, tail)
  size_t tail = 0;
  size_t next = 0;  // the next reference row to consider for the ring
  auto push = [&]() {
    while (next < ref_ct && !want(next)) ++next;
    if (next == ref_ct) return;
    const std::string& id = ref.ids[next];
    const uint64_t h = TessarIdHash(id.data(), id.size());
    prefetch_slot(next, h);
    ring_r[tail % kRing] = next++;
    ring_h[tail % kRing] = h;
    ++tail;
  };
  while (tail < kSlotAhead && next < ref_ct) push();
  for (; head != tail; ++head) {
    push();
    if (head + kEntryAhead < tail) prefetch_entry(ring_h[(head + kEntryAhead) % kRing]);
    visit(ring_r[head % kRing], ring_h[head % kRing]);
  }
}

// Every row, for ForEachRefHash.
constexpr auto kEveryRow = [](size_t) { return true; };

// entries[r] = 1 + the entry of reference row r in rows, or 0, looked up
// along ForEachRefHash.
void LookUpRefRows(const TessarScoresStruct& ref, const TessarSumstatMap& rows,
                   std::vector<uint32_t>* entries) {
  entries->assign(ref.ids.size(), 0);
  uint32_t* out = entries->data();
  ForEachRefHash(
      ref, kEveryRow, [&rows](size_t, uint64_t h) { TessarIdMapPrefetch(rows, h); },
      [&rows](uint64_t h) { TessarIdMapPrefetchEntry(rows, h); },
      [&](size_t r, uint64_t h) {
        const std::string& id = ref.ids[r];
        const TessarSumstatRowStruct* row =
            TessarIdMapFindHashed(rows, h, id.data(), id.size());
        if (row) out[r] = static_cast<uint32_t>(row - rows.values.data()) + 1;
      });
}

// Rows with an entry: those a join with these lookups can keep.
size_t CountEntries(const std::vector<uint32_t>& entries) {
  size_t ct = 0;
  for (uint32_t e : entries) ct += e != 0;
  return ct;
}

// Empty per-row vectors with room for every row the join can keep, their
// pages written once here (on the read-ahead thread) so that the join's
// appends meet no page fault.
void PrepareJoined(const std::vector<uint32_t>& entries, TessarDataStruct* joined) {
  const size_t ct = CountEntries(entries);
  for (std::vector<double>* v : {&joined->ld_tot, &joined->w_ld, &joined->z, &joined->n}) {
    v->assign(ct, 0.0);
    v->clear();
  }
}

// The looked-up rows' part of the join: the rows' values and the prepared
// vectors. Keys, hashes and table are released (the join does not read
// them), which lowers the run's peak: they would otherwise be held through
// the weight read and the join.
void LookUpAndRelease(const TessarScoresStruct& ref, TessarSumstatsAheadStruct* ahead) {
  TessarSumstatMap& rows = ahead->rows;
  LookUpRefRows(ref, rows, &ahead->ref_entries);
  std::vector<std::string>().swap(rows.keys);
  std::vector<uint64_t>().swap(rows.hashes);
  std::vector<uint64_t>().swap(rows.slots);
  rows.mask = 0;
  PrepareJoined(ahead->ref_entries, &ahead->joined);
}

// The body of the read-ahead thread: the read, then, once a reference is
// handed over (unless none will come), its lookups.
void AheadThread(TessarSumstatsAheadStruct* ahead) {
  ReadAhead(ahead);
  const TessarScoresStruct* ref = nullptr;
  {
    std::unique_lock<std::mutex> lock(ahead->mutex);
    ahead->ref_handed.wait(lock, [ahead] { return ahead->ref_state != 0; });
    if (ahead->ref_state == 1) ref = ahead->ref;
  }
  if (ref && !ahead->failed && !ahead->cancel.load(std::memory_order_relaxed)) {
    LookUpAndRelease(*ref, ahead);
  }
}

// Tells the thread that no reference will come, unless one was handed.
void NoMoreRef(TessarSumstatsAheadStruct* ahead) {
  std::lock_guard<std::mutex> lock(ahead->mutex);
  if (ahead->ref_state == 0) ahead->ref_state = 2;
  ahead->ref_handed.notify_one();
}

}  // namespace

int TessarVisitSumstats(const char* path, uint32_t alleles_required,
                        TessarSumstatVisitFn visit, void* ctx,
                        uint32_t* incomplete_ct) {
  return VisitSumstats(path, alleles_required, visit, ctx, incomplete_ct, nullptr, nullptr);
}

int TessarVisitSumstatsHeld(const char* path, uint32_t alleles_required,
                            TessarSumstatVisitFn visit, void* ctx, uint32_t* incomplete_ct,
                            std::string* held, const std::atomic<bool>* cancel) {
  return VisitSumstats(path, alleles_required, visit, ctx, incomplete_ct, held, cancel);
}

int TessarReadSumstats(const char* path, uint32_t alleles_required,
                       TessarSumstatMap* rows, uint32_t* incomplete_ct) {
  *rows = TessarSumstatMap();
  return TessarVisitSumstats(path, alleles_required, InsertBatch, rows, incomplete_ct);
}

TessarSumstatsAheadStruct::~TessarSumstatsAheadStruct() { TessarSumstatsAheadCancel(this); }

void TessarSumstatsAheadCancel(TessarSumstatsAheadStruct* ahead) {
  ahead->cancel.store(true, std::memory_order_relaxed);
  if (ahead->thread.joinable()) {
    NoMoreRef(ahead);
    ahead->thread.join();
  }
  ahead->rows = TessarSumstatMap();
  std::vector<uint32_t>().swap(ahead->ref_entries);
  ahead->joined = TessarDataStruct();
  std::string().swap(ahead->msg);
}

void TessarSumstatsAheadStart(const char* path, uint32_t alleles_required,
                              TessarSumstatsAheadStruct* ahead) {
  ahead->path = path;
  ahead->alleles_required = alleles_required;
  try {
    ahead->thread = std::thread(AheadThread, ahead);
  } catch (const std::system_error&) {
    // Read when the rows are taken.
  }
}

void TessarSumstatsAheadGiveRef(const TessarScoresStruct* ref,
                                TessarSumstatsAheadStruct* ahead) {
  std::lock_guard<std::mutex> lock(ahead->mutex);
  if (ahead->ref_state != 0) return;
  ahead->ref = ref;
  ahead->ref_state = 1;
  ahead->ref_handed.notify_one();
}

int TessarSumstatsAheadTake(TessarSumstatsAheadStruct* ahead, TessarSumstatMap* rows,
                            size_t* id_ct, uint32_t* incomplete_ct,
                            std::vector<uint32_t>* ref_entries, TessarDataStruct* joined) {
  if (ahead->thread.joinable()) {
    NoMoreRef(ahead);
    ahead->thread.join();
  } else {
    ReadAhead(ahead);
    if (!ahead->failed && ahead->ref_state == 1) LookUpAndRelease(*ahead->ref, ahead);
  }
  if (ahead->failed) {
    fputs(ahead->msg.c_str(), stderr);
    return 1;
  }
  *rows = std::move(ahead->rows);
  ahead->rows = TessarSumstatMap();
  *id_ct = ahead->id_ct;
  *incomplete_ct = ahead->incomplete_ct;
  ref_entries->swap(ahead->ref_entries);
  std::vector<uint32_t>().swap(ahead->ref_entries);
  std::swap(*joined, ahead->joined);
  ahead->joined = TessarDataStruct();
  return 0;
}

namespace {

// Calls keep(r, weight, row) for each reference row r, in order, whose ID
// both the summary statistics and the weights hold. Why it is fast: each
// ID is hashed once for both maps, and the lookups of both are pipelined
// along ForEachRefHash. keep may take ref.ids[r] (later rows are looked up by their own IDs).
template <class KeepRow>
void ForEachJoinedRow(const TessarScoresStruct& ref,
                      const TessarIdMapStruct<double>& weight_ld_scores,
                      const TessarSumstatMap& rows, KeepRow keep) {
  ForEachRefHash(
      ref, kEveryRow,
      [&](size_t, uint64_t h) {
        TessarIdMapPrefetch(rows, h);
        TessarIdMapPrefetch(weight_ld_scores, h);
      },
      [&](uint64_t h) {
        TessarIdMapPrefetchEntry(rows, h);
        TessarIdMapPrefetchEntry(weight_ld_scores, h);
      },
      [&](size_t r, uint64_t h) {
        const std::string& id = ref.ids[r];
        const TessarSumstatRowStruct* row =
            TessarIdMapFindHashed(rows, h, id.data(), id.size());
        if (!row) return;
        const double* w =
            TessarIdMapFindHashed(weight_ld_scores, h, id.data(), id.size());
        if (!w) return;
        keep(r, *w, *row);
      });
}

// ForEachJoinedRow for a reference whose rows were looked up in rows
// already (entries as LookUpRefRows gives them): only the rows with an
// entry are looked up, in the weights alone, pipelined as ForEachJoinedRow.
template <class KeepRow>
void ForEachJoinedEntry(const TessarScoresStruct& ref,
                        const TessarIdMapStruct<double>& weight_ld_scores,
                        const TessarSumstatMap& rows, const std::vector<uint32_t>& entries,
                        KeepRow keep) {
  const uint32_t* entry = entries.data();
  ForEachRefHash(
      ref, [entry](size_t r) { return entry[r] != 0; },
      [&](size_t r, uint64_t h) {
        TessarIdMapPrefetch(weight_ld_scores, h);
        __builtin_prefetch(&rows.values[entry[r] - 1]);
      },
      [&](uint64_t h) { TessarIdMapPrefetchEntry(weight_ld_scores, h); },
      [&](size_t r, uint64_t h) {
        const std::string& id = ref.ids[r];
        const double* w = TessarIdMapFindHashed(weight_ld_scores, h, id.data(), id.size());
        if (w) keep(r, *w, rows.values[entry[r] - 1]);
      });
}

// The per-row columns of a joined row, beside its LD Scores and ID.
void AppendJoined(const double* scores, size_t annot_ct, double w,
                  const TessarSumstatRowStruct& row, uint32_t keep_alleles,
                  TessarDataStruct* out) {
  double tot = 0;
  for (size_t c = 0; c < annot_ct; ++c) tot += scores[c];
  out->ld_tot.push_back(tot);
  out->w_ld.push_back(w);
  out->z.push_back(row.z);
  out->n.push_back(row.n);
  if (keep_alleles) {
    out->a1.push_back(row.a1);
    out->a2.push_back(row.a2);
  }
}

// Room for up to n joined rows in the per-row vectors other than the IDs
// (reserved, not touched: pages that stay unused cost nothing).
void ReserveJoined(size_t n, uint32_t keep_alleles, TessarDataStruct* out) {
  out->ld_tot.reserve(n);
  out->w_ld.reserve(n);
  out->z.reserve(n);
  out->n.reserve(n);
  if (keep_alleles) {
    out->a1.reserve(n);
    out->a2.reserve(n);
  }
}

}  // namespace

void TessarMerge(const TessarScoresStruct& ref,
                 const TessarIdMapStruct<double>& weight_ld_scores,
                 const TessarSumstatMap& rows, uint32_t keep_alleles,
                 TessarDataStruct* out) {
  const size_t annot_ct = ref.annot_names.size();
  out->annot_ct = static_cast<uint32_t>(annot_ct);
  const size_t guess = std::min(ref.ids.size(), rows.keys.size());
  ReserveJoined(guess, keep_alleles, out);
  out->ids.reserve(guess);
  out->ld_scores.reserve(guess * annot_ct);
  ForEachJoinedRow(ref, weight_ld_scores, rows,
                   [&](size_t r, double w, const TessarSumstatRowStruct& row) {
                     const double* scores = ref.ld_scores.data() + r * annot_ct;
                     out->ids.push_back(ref.ids[r]);
                     out->ld_scores.insert(out->ld_scores.end(), scores,
                                           scores + annot_ct);
                     AppendJoined(scores, annot_ct, w, row, keep_alleles, out);
                   });
}

void TessarMergeInPlace(TessarScoresStruct* ref,
                        const TessarIdMapStruct<double>& weight_ld_scores,
                        const TessarSumstatMap& rows, uint32_t keep_alleles,
                        TessarDataStruct* out, const std::vector<uint32_t>* ref_entries) {
  const size_t annot_ct = ref->annot_names.size();
  out->annot_ct = static_cast<uint32_t>(annot_ct);
  const bool given = ref_entries && ref_entries->size() == ref->ids.size();
  ReserveJoined(given ? CountEntries(*ref_entries) : std::min(ref->ids.size(), rows.keys.size()),
                keep_alleles, out);
  double* m = ref->ld_scores.data();
  size_t kept = 0;
  auto keep = [&](size_t r, double w, const TessarSumstatRowStruct& row) {
    // Rows only move toward the front: row r goes to kept <= r, over rows
    // already moved or dropped.
    double* dst = m + kept * annot_ct;
    if (kept != r) {
      const double* src = m + r * annot_ct;
      for (size_t c = 0; c < annot_ct; ++c) dst[c] = src[c];
    }
    // IDs move to the front alike (ref->ids[r] is not read again), so no
    // second ID vector is built.
    if (kept != r) ref->ids[kept] = std::move(ref->ids[r]);
    AppendJoined(dst, annot_ct, w, row, keep_alleles, out);
    ++kept;
  };
  if (given) {
    ForEachJoinedEntry(*ref, weight_ld_scores, rows, *ref_entries, keep);
  } else {
    ForEachJoinedRow(*ref, weight_ld_scores, rows, keep);
  }
  ref->ids.resize(kept);
  out->ids.swap(ref->ids);
  std::vector<std::string>().swap(ref->ids);
  ref->ld_scores.resize(kept * annot_ct);
  out->ld_scores.swap(ref->ld_scores);
  std::vector<double>().swap(ref->ld_scores);
}

int TessarAlignAlleles(char a1, char a2, char b1, char b2) {
  if (!TessarIsValidSnp(a1, a2) || !TessarIsValidSnp(b1, b2)) return 0;
  if (SameAlleles(a1, a2, b1, b2)) return 1;
  if (SameAlleles(a1, a2, b2, b1)) return -1;
  return 0;
}

size_t TessarSecondTraitSigns(const TessarDataStruct& first,
                              const TessarSumstatRowStruct* second_by_row,
                              uint32_t no_check_alleles, std::vector<int8_t>* signs,
                              uint32_t* dropped) {
  const size_t row_ct = first.z.size();
  // Without the first trait's alleles nothing can be aligned.
  const bool have_alleles = first.a1.size() == row_ct && first.a2.size() == row_ct;
  signs->resize(row_ct);
  int8_t* sign = signs->data();
  *dropped = 0;
  size_t kept = 0;
  for (size_t r = 0; r < row_ct; ++r) {
    const TessarSumstatRowStruct& second = second_by_row[r];
    int s = second.n > 0;
    if (s && !no_check_alleles) {
      s = TessarAlignAlleles(have_alleles ? first.a1[r] : 0, have_alleles ? first.a2[r] : 0,
                             second.a1, second.a2);
      *dropped += !s;
    }
    sign[r] = static_cast<int8_t>(s);
    kept += s != 0;
  }
  return kept;
}

int TessarFillSecondTrait(const TessarDataStruct& first,
                          const TessarSumstatRowStruct* second_by_row,
                          const std::vector<int8_t>& signs, size_t kept, uint32_t dropped,
                          uint32_t keep_ids, TessarDataStruct* out) {
  if (dropped) {
    TessarLog("Dropped %u variants with mismatched or strand-ambiguous alleles.\n", dropped);
  }
  if (!kept) {
    fputs("Error: No variants in common between the two summary statistic files.\n",
          stderr);
    return 1;
  }
  const size_t annot_ct = first.annot_ct;
  const size_t row_ct = signs.size();
  const int8_t* sign = signs.data();
  out->annot_ct = first.annot_ct;
  // Each output vector sized once, then written by index.
  out->ids.clear();
  if (keep_ids) {
    out->ids.reserve(kept);
    for (size_t r = 0; r < row_ct; ++r) {
      if (sign[r]) out->ids.push_back(first.ids[r]);
    }
  }
  out->ld_scores.resize(kept * annot_ct);
  for (std::vector<double>* v : {&out->ld_tot, &out->w_ld, &out->z, &out->n,
                                 &out->second_z, &out->second_n}) {
    v->resize(kept);
  }
  // Plain pointers: nothing in the loop can then be taken to move them.
  const double* ld = first.ld_scores.data();
  double* ld_out = out->ld_scores.data();
  double* ld_tot = out->ld_tot.data();
  double* w_ld = out->w_ld.data();
  double* z = out->z.data();
  double* n = out->n.data();
  double* z2 = out->second_z.data();
  double* n2 = out->second_n.data();
  size_t k = 0;
  for (size_t r = 0; r < row_ct; ++r) {
    if (!sign[r]) continue;
    for (size_t c = 0; c < annot_ct; ++c) ld_out[k * annot_ct + c] = ld[r * annot_ct + c];
    ld_tot[k] = first.ld_tot[r];
    w_ld[k] = first.w_ld[r];
    z[k] = first.z[r];
    n[k] = first.n[r];
    z2[k] = sign[r] < 0 ? -second_by_row[r].z : second_by_row[r].z;
    n2[k] = second_by_row[r].n;
    ++k;
  }
  return 0;
}

int TessarAlignSecondTrait(const TessarDataStruct& first,
                           const TessarSumstatRowStruct* second_by_row,
                           uint32_t no_check_alleles, uint32_t keep_ids,
                           std::vector<int8_t>* signs, TessarDataStruct* out) {
  uint32_t dropped = 0;
  const size_t kept =
      TessarSecondTraitSigns(first, second_by_row, no_check_alleles, signs, &dropped);
  return TessarFillSecondTrait(first, second_by_row, *signs, kept, dropped, keep_ids, out);
}

int TessarMergeSecondTrait(const TessarDataStruct& first,
                           const TessarSumstatMap& second_rows,
                           uint32_t no_check_alleles, TessarDataStruct* out) {
  const size_t row_ct = first.ids.size();
  // Rows the second trait lacks keep n = 0, which no accepted row has.
  std::vector<TessarSumstatRowStruct> second(row_ct, TessarSumstatRowStruct{0, 0, 0, 0});
  for (size_t r = 0; r < row_ct; ++r) {
    const TessarSumstatRowStruct* found = TessarIdMapFind(second_rows, first.ids[r]);
    if (found) second[r] = *found;
  }
  std::vector<int8_t> signs;
  return TessarAlignSecondTrait(first, second.data(), no_check_alleles, 1, &signs, out);
}

}  // namespace varnel2

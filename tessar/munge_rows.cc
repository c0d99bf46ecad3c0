// Data rows of --munge; see munge_rows.h.
#include "tessar/munge_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/distributions.h"
#include "foundation/fields.h"
#include "tessar/id_map.h"
#include "tessar/sumstats.h"
#include "tessar/table_stream.h"

namespace varnel2 {

void TessarMungeLayout(const MungeColumnsStruct& cols, const MungeOptsStruct* opts,
                       const MungeMergeListStruct* list, MungeLayoutStruct* lay) {
  std::vector<std::pair<int64_t, MungeSlot>> used = {
      {cols.col[kMungeSnp], kSlotId},       {cols.col[kMungeP], kSlotP},
      {cols.signed_col, kSlotSigned},       {cols.col[kMungeN], kSlotN},
      {cols.col[kMungeNCas], kSlotNCas},    {cols.col[kMungeNCon], kSlotNCon},
      {cols.col[kMungeFrq], kSlotFrq},      {cols.col[kMungeNStudy], kSlotNStudy}};
  lay->alleles = !opts->no_alleles;
  if (lay->alleles) {
    used.emplace_back(cols.col[kMungeA1], kSlotA1);
    used.emplace_back(cols.col[kMungeA2], kSlotA2);
  }
  for (uint32_t c : cols.info_cols) used.emplace_back(c, kSlotInfo);
  lay->last_col = 0;
  for (const auto& u : used) {
    if (u.first >= 0) lay->last_col = std::max(lay->last_col, static_cast<uint32_t>(u.first));
  }
  lay->slots.assign(lay->last_col + 1, kSlotSkip);
  for (const auto& u : used) {
    if (u.first < 0) continue;
    lay->slots[u.first] = u.second;
    lay->has[u.second] = true;
  }
  lay->info_ct = static_cast<uint32_t>(cols.info_cols.size());
  lay->keep_frq = opts->keep_maf && lay->has[kSlotFrq];
  lay->null_value = cols.null_value;
  lay->info_min = opts->info_min;
  lay->maf_min = opts->maf_min;
  lay->list = list;
}

double TessarMungeZFromP(double p) {
  const double q = p / 2;
  if (q <= 0) return HUGE_VAL;
  if (q >= 1) return -HUGE_VAL;
  return TessarNormalIsf(q) + 0.0;  // the quantile at one half is -0
}

namespace {

// End of the field at p. Fast because it tests eight bytes per step for a
// byte <= 32 (each byte minus 33 borrows into its top bit exactly when it
// is below 33; the lowest flagged byte is the first such byte), so a field
// costs one branch instead of one per byte. Whole words are read only below
// stop, the end of the lines handed over.
inline const char* FieldEndBefore(const char* p, const char* stop) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (p + 8 <= stop) {
    uint64_t w;
    memcpy(&w, p, 8);
    const uint64_t below = (w - kOnes * 33) & ~w & kHigh;
    if (below) return p + (__builtin_ctzll(below) >> 3);
    p += 8;
  }
  return FieldEnd(p);
}

// Scans the fields of the row that starts at p (its first field) into *row.
// False when a needed field is missing, not a number or not a single-byte
// allele, or the line ends before the last needed column; *next is the
// start of the next line. Fast because it walks each field once in place,
// dispatches on one byte per column and stops at the last needed column.
inline bool ScanMungeRow(const char* p, const char* stop, const MungeLayoutStruct& lay,
                         MungeRowStruct* row, const char** next) {
  const uint8_t* slots = lay.slots.data();
  const uint32_t last = lay.last_col;
  bool ok = true;
  row->info_sum = 0;
  for (uint32_t c = 0;; ++c) {
    const char* f = p;
    p = FieldEndBefore(p, stop);
    const uint8_t s = slots[c];
    if (s >= kSlotP) {
      if (!TessarMungeScanField(f, p, &row->value[s])) {
        ok = false;
        break;
      }
    } else if (s == kSlotId) {
      row->id = f;
      row->id_len = static_cast<uint32_t>(p - f);
    } else if (s == kSlotA1 || s == kSlotA2) {
      if (p - f != 1) {
        ok = false;
        break;
      }
      (s == kSlotA1 ? row->a1 : row->a2) = TessarUpcase(*f);
    } else if (s == kSlotInfo) {
      double v;
      if (TessarMungeScanField(f, p, &v)) row->info_sum += v;
    }
    if (c == last) break;
    p = *p == '\t' && IsFieldByte(p[1]) ? p + 1 : SkipBlanks(p);
    if (!IsFieldByte(*p)) {
      ok = false;
      break;
    }
  }
  *next = *p == '\n' ? p + 1 : Rawmemchr(p, '\n') + 1;
  return ok;
}

// The filters after the row has all its values, in order; returns the
// count the row falls under, or null when it is kept. *list_idx receives
// the row's place in the --merge-alleles list.
uint64_t* FilterRow(const MungeRowStruct& row, const MungeLayoutStruct& lay,
                    MungeCountsStruct* counts, uint32_t* list_idx) {
  if (lay.list) {
    const uint32_t* idx = TessarIdMapFindHashed(
        lay.list->id_to_idx, TessarIdHash(row.id, row.id_len), row.id, row.id_len);
    if (!idx) return &counts->not_in_list;
    *list_idx = *idx;
  }
  if (lay.info_ct) {
    const double info = row.info_sum / lay.info_ct;
    if (info > 2 || info < 0) ++counts->info_outside;
    if (!(info >= lay.info_min)) return &counts->low_info;
  }
  if (lay.has[kSlotFrq]) {
    const double f = row.value[kSlotFrq];
    if (f < 0 || f > 1) {
      ++counts->frq_outside;
      return &counts->low_maf;
    }
    if (!(std::min(f, 1 - f) > lay.maf_min)) return &counts->low_maf;
  }
  const double p = row.value[kSlotP];
  if (!(p > 0 && p <= 1)) return &counts->bad_p;
  if (lay.alleles && !TessarIsValidSnp(row.a1, row.a2)) return &counts->not_snp;
  return nullptr;
}

void StoreRow(const MungeRowStruct& row, const MungeLayoutStruct& lay, uint32_t list_idx,
              MungeRowsStruct* rows) {
  rows->id_bytes.insert(rows->id_bytes.end(), row.id, row.id + row.id_len);
  rows->id_end.push_back(rows->id_bytes.size());
  double z = TessarMungeZFromP(row.value[kSlotP]);
  if (lay.has[kSlotSigned]) {
    const double stat = row.value[kSlotSigned];
    if (lay.null_value > stat) z = -z;
    rows->signed_stat.push_back(stat);
  }
  rows->z.push_back(z);
  if (lay.alleles) {
    rows->a1.push_back(row.a1);
    rows->a2.push_back(row.a2);
  }
  if (lay.has[kSlotN]) rows->n.push_back(row.value[kSlotN]);
  if (lay.has[kSlotNCas]) {
    rows->n_cas.push_back(row.value[kSlotNCas]);
    rows->n_con.push_back(row.value[kSlotNCon]);
  }
  if (lay.keep_frq) rows->frq.push_back(row.value[kSlotFrq]);
  if (lay.has[kSlotNStudy]) rows->nstudy.push_back(row.value[kSlotNStudy]);
  if (lay.list) rows->list_idx.push_back(list_idx);
}

}  // namespace

CrxErr TessarMungeReadRows(TextStreamStruct* txs, const MungeLayoutStruct& lay,
                           MungeRowsStruct* rows, MungeCountsStruct* counts) {
  return TessarForEachRow(txs, [&](const char* p) {
    MungeRowStruct row;
    const char* next;
    ++counts->read;
    if (!ScanMungeRow(p, txs->line_stop, lay, &row, &next)) {
      ++counts->missing;
      return next;
    }
    uint32_t list_idx = 0;
    uint64_t* removed = FilterRow(row, lay, counts, &list_idx);
    if (removed) {
      ++*removed;
    } else {
      StoreRow(row, lay, list_idx, rows);
    }
    return next;
  });
}

namespace {

// First-row-wins marks over the IDs in the byte array. One table over all
// rows missed the cache and the TLB on every probe (10 million rows: a
// 128 MiB table, most of munge's time). Instead the rows are dealt, in row
// order, into kDedupParts parts by the top bits of their IDs' hashes, and
// each part is de-duplicated with a small table that stays in the core's
// cache. Equal IDs hash alike and so share a part, and each part lists its
// rows in row order, so the first row of each ID wins exactly as in one
// pass over all rows. Only duplicates are written to keep (set to 1 by the
// caller).
constexpr uint32_t kDedupPartBits = 9;
constexpr uint32_t kDedupParts = 1U << kDedupPartBits;

void MarkFirstIds(const MungeRowsStruct& rows, std::vector<uint8_t>* keep) {
  const size_t row_ct = MungeRowCount(rows);
  const char* bytes = rows.id_bytes.data();
  auto hash_of = [&](size_t r) {
    const uint64_t start = MungeIdStart(rows, r);
    return TessarIdHash(bytes + start, rows.id_end[r] - start);
  };
  // Deal: (hash tag << 32) | row, part by part.
  std::vector<uint64_t> part_end(kDedupParts + 1, 0);
  for (size_t r = 0; r < row_ct; ++r) {
    ++part_end[(hash_of(r) >> (64 - kDedupPartBits)) + 1];
  }
  uint64_t largest = 0;
  for (uint32_t p = 0; p < kDedupParts; ++p) {
    largest = std::max(largest, part_end[p + 1]);
    part_end[p + 1] += part_end[p];
  }
  std::vector<uint64_t> dealt(row_ct);
  std::vector<uint64_t> fill(part_end.begin(), part_end.end() - 1);
  for (size_t r = 0; r < row_ct; ++r) {
    const uint64_t h = hash_of(r);
    dealt[fill[h >> (64 - kDedupPartBits)]++] = (h & ~uint64_t{0xffffffff}) | r;
  }
  // Each part: slots of (tag << 32) | (row + 1), probed linearly from the
  // tag's low bits (its top bits are the part's).
  size_t cap = 64;
  while (cap < 2 * largest) cap *= 2;
  std::vector<uint64_t> slots(cap);
  for (uint32_t p = 0; p < kDedupParts; ++p) {
    const uint64_t first = part_end[p], end = part_end[p + 1];
    size_t part_cap = 16;
    while (part_cap < 2 * (end - first)) part_cap *= 2;
    std::fill(slots.begin(), slots.begin() + part_cap, 0);
    const size_t mask = part_cap - 1;
    for (uint64_t e = first; e < end; ++e) {
      const uint64_t tag = dealt[e] >> 32;
      const uint32_t r = static_cast<uint32_t>(dealt[e]);
      size_t i = tag & mask;
      bool dup = false;
      for (; slots[i]; i = (i + 1) & mask) {
        if ((slots[i] >> 32) != tag) continue;
        const size_t o = static_cast<uint32_t>(slots[i]) - 1;
        const uint64_t start = MungeIdStart(rows, r);
        const size_t len = rows.id_end[r] - start;
        const uint64_t ostart = MungeIdStart(rows, o);
        if (rows.id_end[o] - ostart == len &&
            memcmp(bytes + ostart, bytes + start, len) == 0) {
          dup = true;
          break;
        }
      }
      if (dup) {
        (*keep)[r] = 0;
      } else {
        slots[i] = (tag << 32) | (uint64_t{r} + 1);
      }
    }
  }
}

template <class T>
void CompactVector(const std::vector<uint8_t>& keep, std::vector<T>* v) {
  if (v->empty()) return;
  size_t out = 0;
  for (size_t r = 0; r < keep.size(); ++r) {
    if (keep[r]) (*v)[out++] = (*v)[r];
  }
  v->resize(out);
}

}  // namespace

uint64_t TessarMungeDedup(size_t list_ct, MungeRowsStruct* rows) {
  const size_t row_ct = MungeRowCount(*rows);
  std::vector<uint8_t> keep(row_ct, 1);
  if (list_ct) {
    std::vector<uint8_t> seen(list_ct, 0);
    for (size_t r = 0; r < row_ct; ++r) {
      uint8_t& s = seen[rows->list_idx[r]];
      keep[r] = !s;
      s = 1;
    }
  } else {
    MarkFirstIds(*rows, &keep);
  }
  TessarMungeCompact(keep, rows);
  return row_ct - MungeRowCount(*rows);
}

void TessarMungeCompact(const std::vector<uint8_t>& keep, MungeRowsStruct* rows) {
  size_t out = 0;
  uint64_t at = 0;
  for (size_t r = 0; r < keep.size(); ++r) {
    if (!keep[r]) continue;
    const uint64_t start = MungeIdStart(*rows, r);
    const uint64_t end = rows->id_end[r];
    memmove(rows->id_bytes.data() + at, rows->id_bytes.data() + start, end - start);
    at += end - start;
    rows->id_end[out++] = at;
  }
  rows->id_end.resize(out);
  rows->id_bytes.resize(at);
  CompactVector(keep, &rows->a1);
  CompactVector(keep, &rows->a2);
  for (auto* v : {&rows->z, &rows->signed_stat, &rows->n, &rows->n_cas, &rows->n_con,
                  &rows->frq, &rows->nstudy}) {
    CompactVector(keep, v);
  }
  CompactVector(keep, &rows->list_idx);
}

}  // namespace varnel2

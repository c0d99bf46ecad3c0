// Data rows of --munge; see munge_rows.h.
#include "tessar/munge/munge_rows.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "foundation/distributions.h"
#include "foundation/fields.h"
#include "tessar/common/id_map.h"
#include "tessar/common/table_stream.h"
#include "tessar/readers/sumstats.h"

namespace varnel2 {

uint32_t g_tessar_munge_threads = 2;

void TessarMungeLayout(const MungeColumnsStruct& cols, const MungeOptsStruct* opts,
                       const MungeMergeListStruct* list, MungeLayoutStruct* lay) {
  std::vector<std::pair<int64_t, MungeSlot>> used = {
      {cols.col[kMungeSnp], kSlotId},       {cols.col[kMungeP], kSlotP},
      {cols.signed_col, kSlotSigned},       {cols.col[kMungeN], kSlotN},
      {cols.col[kMungeNCas], kSlotNCas},    {cols.col[kMungeNCon], kSlotNCon},
      {cols.col[kMungeFrq], kSlotFrq},      {cols.col[kMungeNStudy], kSlotNStudy},
      {cols.col[kMungeNegLog10P], kSlotNegLog10P}};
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

double TessarMungeZFromNegLog10P(double neg_log10_p) {
  const double p = pow(10.0, -neg_log10_p);
  if (p >= DBL_MIN) return TessarMungeZFromP(p);
  return NormalIsfLn(-neg_log10_p * 2.302585092994046 - 0.6931471805599453);
}

namespace {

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
    p = FieldEndBounded(p, stop);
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
  if (lay.has[kSlotNegLog10P]) {
    const double l = row.value[kSlotNegLog10P];
    if (!(l >= 0 && l < HUGE_VAL)) return &counts->bad_p;
  } else {
    const double p = row.value[kSlotP];
    if (!(p > 0 && p <= 1)) return &counts->bad_p;
  }
  if (lay.alleles && !TessarIsValidSnp(row.a1, row.a2)) return &counts->not_snp;
  return nullptr;
}

void StoreRow(const MungeRowStruct& row, const MungeLayoutStruct& lay, uint32_t list_idx,
              MungeRowsStruct* rows) {
  TessarMungeStoreId(row.id, row.id_len, lay.list ? lay.list->a1s.size() : 0, list_idx, rows);
  double z = lay.has[kSlotNegLog10P] ? TessarMungeZFromNegLog10P(row.value[kSlotNegLog10P])
                                     : TessarMungeZFromP(row.value[kSlotP]);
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
  if (lay.has[kSlotN]) {
    const double n = row.value[kSlotN];
    rows->n.push_back(n);
    rows->n_fraction_ct += n != std::floor(n);
  }
  if (lay.has[kSlotNCas]) {
    rows->n_cas.push_back(row.value[kSlotNCas]);
    rows->n_con.push_back(row.value[kSlotNCon]);
  }
  if (lay.keep_frq) rows->frq.push_back(row.value[kSlotFrq]);
  if (lay.has[kSlotNStudy]) rows->nstudy.push_back(row.value[kSlotNStudy]);
  if (lay.list) rows->list_idx.push_back(list_idx);
}

}  // namespace

void TessarMungeTakeRow(const MungeRowStruct& row, bool complete, const MungeLayoutStruct& lay,
                        MungeRowsStruct* rows, MungeCountsStruct* counts) {
  ++counts->read;
  if (!complete) {
    ++counts->missing;
    return;
  }
  uint32_t list_idx = 0;
  uint64_t* removed = FilterRow(row, lay, counts, &list_idx);
  if (removed) {
    ++*removed;
  } else {
    StoreRow(row, lay, list_idx, rows);
  }
}

CrxErr TessarMungeReadRows(TextStreamStruct* txs, const MungeLayoutStruct& lay,
                           MungeRowsStruct* rows, MungeCountsStruct* counts) {
  TessarMungePrepareIds(lay.list ? lay.list->a1s.size() : 0, rows);
  return TessarForEachRow(txs, [&](const char* p) {
    MungeRowStruct row;
    const char* next;
    const bool complete = ScanMungeRow(p, txs->line_stop, lay, &row, &next);
    TessarMungeTakeRow(row, complete, lay, rows, counts);
    return next;
  });
}

void TessarMungePrepareIds(size_t list_ct, MungeRowsStruct* rows) {
  if (list_ct) {
    rows->list_seen.assign(list_ct, 0);
  } else {
    rows->part_ct.assign(kMungeDedupParts, 0);
  }
}

void TessarMungeStoreId(const char* id, uint32_t id_len, size_t list_ct, uint32_t list_idx,
                        MungeRowsStruct* rows) {
  rows->id_bytes.append(id, id_len);
  rows->id_end.push_back(rows->id_bytes.size());
  uint8_t keep = 1;
  if (list_ct) {
    uint8_t& seen = rows->list_seen[list_idx];
    keep = !seen;
    seen = 1;
    rows->dup_ct += !keep;
  } else {
    const uint32_t tag = static_cast<uint32_t>(TessarIdHash(id, id_len) >> 32);
    rows->id_tag.push_back(tag);
    ++rows->part_ct[tag >> (32 - kMungeDedupPartBits)];
  }
  rows->keep.push_back(keep);
  rows->kept_ct += keep;
}

namespace {

// First-row-wins marks over the IDs of one part. One table over all rows
// missed the cache and the TLB on every probe (10 million rows: a 128 MiB
// table, most of munge's time); a part's table stays in the core's cache.
// Equal IDs hash alike and so share a part, and each part lists its rows in
// row order, so the first row of each ID wins exactly as in one pass over
// all rows. slots is scratch of at least twice the part's size (a power of
// two). Returns the number of rows cleared from keep.
uint64_t MarkPart(const MungeRowsStruct& rows, const uint64_t* part, const uint64_t* part_end,
                  std::vector<uint64_t>* slots, uint8_t* keep) {
  const char* bytes = rows.id_bytes.data();
  const size_t part_ct = static_cast<size_t>(part_end - part);
  size_t cap = 16;
  while (cap < 2 * part_ct) cap *= 2;
  if (slots->size() < cap) slots->resize(cap);
  std::fill(slots->begin(), slots->begin() + cap, 0);
  uint64_t* slot = slots->data();
  const size_t mask = cap - 1;
  uint64_t cleared = 0;
  // Slots of (tag << 32) | (row + 1), probed linearly from the tag's low
  // bits (its top bits are the part's).
  for (; part != part_end; ++part) {
    const uint64_t e = *part;
    const uint64_t tag = e >> 32;
    const uint32_t r = static_cast<uint32_t>(e);
    size_t i = tag & mask;
    bool dup = false;
    for (; slot[i]; i = (i + 1) & mask) {
      if ((slot[i] >> 32) != tag) continue;
      const size_t o = static_cast<uint32_t>(slot[i]) - 1;
      const uint64_t start = MungeIdStart(rows, r);
      const size_t len = rows.id_end[r] - start;
      const uint64_t ostart = MungeIdStart(rows, o);
      if (rows.id_end[o] - ostart == len && memcmp(bytes + ostart, bytes + start, len) == 0) {
        dup = true;
        break;
      }
    }
    if (dup) {
      keep[r] = 0;
      ++cleared;
    } else {
      slot[i] = (tag << 32) | (uint64_t{r} + 1);
    }
  }
  return cleared;
}

// Lists the rows of group g's parts, part after part and each in row
// order, as (tag << 32) | row in entries; part_start receives where each
// part of the group starts (and, last, the end). One pass over the tags.
void ListGroup(const MungeRowsStruct& rows, uint32_t g, std::vector<uint64_t>* entries,
               std::vector<size_t>* part_start) {
  const uint32_t first = g * kMungeDedupGroupParts;
  part_start->assign(kMungeDedupGroupParts + 1, 0);
  for (uint32_t j = 0; j < kMungeDedupGroupParts; ++j) {
    (*part_start)[j + 1] = (*part_start)[j] + rows.part_ct[first + j];
  }
  entries->resize(part_start->back());
  size_t fill[kMungeDedupGroupParts];
  for (uint32_t j = 0; j < kMungeDedupGroupParts; ++j) fill[j] = (*part_start)[j];
  constexpr uint32_t kPartShift = 32 - kMungeDedupPartBits;
  const uint32_t* tags = rows.id_tag.data();
  const size_t n = rows.id_tag.size();
  uint64_t* out = entries->data();
  for (size_t r = 0; r < n; ++r) {
    const uint32_t part = tags[r] >> kPartShift;
    if (part / kMungeDedupGroupParts != g) continue;
    out[fill[part % kMungeDedupGroupParts]++] = (uint64_t{tags[r]} << 32) | r;
  }
}

}  // namespace

uint64_t TessarMungeDedup(MungeRowsStruct* rows) {
  if (!rows->part_ct.empty()) {
    // Groups of parts are independent: two threads take the next group from
    // a shared counter, each listing its rows and marking its parts with
    // its own scratch; each clears only its parts' rows.
    std::atomic<uint32_t> next{0};
    std::atomic<uint64_t> cleared{0};
    uint8_t* keep = rows->keep.data();
    auto work = [&]() {
      std::vector<uint64_t> entries, slots;
      std::vector<size_t> part_start;
      uint64_t mine = 0;
      for (uint32_t g = next++; g < kMungeDedupGroups; g = next++) {
        ListGroup(*rows, g, &entries, &part_start);
        for (uint32_t j = 0; j < kMungeDedupGroupParts; ++j) {
          mine += MarkPart(*rows, entries.data() + part_start[j],
                           entries.data() + part_start[j + 1], &slots, keep);
        }
      }
      cleared += mine;
    };
    TessarMungeRunTwice(work);
    rows->dup_ct = cleared;
    rows->kept_ct -= cleared;
    rows->id_tag.release();
    std::vector<uint64_t>().swap(rows->part_ct);
  }
  return rows->dup_ct;
}

}  // namespace varnel2

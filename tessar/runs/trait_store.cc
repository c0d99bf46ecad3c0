// The shared universe of LD Scores and the compact traits (see
// trait_store.h).
#include "tessar/runs/trait_store.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "tessar/common/table_stream.h"

namespace varnel2 {

namespace {

// Matching is case-sensitive, so 'a' gives 4 just as 'N' does. A caller has to reject codes above
// 3 before doing arithmetic with them.
uint32_t BaseCode(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return 4;
  }
}

// Alleles A and G give 1 + 4 * 0 + 2 = 3, and T with T gives 16, the largest pair code. The
// leading 1 keeps 0 free to mean absent.
uint8_t AlleleCode(char a1, char a2) {
  const uint32_t b1 = BaseCode(a1);
  const uint32_t b2 = BaseCode(a2);
  if (b1 > 3 || b2 > 3) return kTessarOtherAlleles;
  return static_cast<uint8_t>(1 + 4 * b1 + b2);
}

// The alleles of a code; other alleles decode to 'N', which no valid pair
// holds, as TessarAlignAlleles then sees them.
void DecodeAlleles(uint8_t code, char* a1, char* a2) {
  static const char kBases[] = "ACGT";
  if (code == 0 || code >= kTessarOtherAlleles) {
    *a1 = 'N';
    *a2 = 'N';
    return;
  }
  *a1 = kBases[(code - 1) / 4];
  *a2 = kBases[(code - 1) % 4];
}

// Holds the alignment of each pair of codes, 18 x 18 entries, so a row costs one lookup instead of
// decoding letters and calling TessarAlignAlleles. Absent and other-allele codes have entries too,
// computed from 'N' alleles.
struct SignTableStruct {
  int8_t sign[kTessarAlleleCodes][kTessarAlleleCodes];
  SignTableStruct() {
    for (uint32_t x = 0; x < kTessarAlleleCodes; ++x) {
      for (uint32_t y = 0; y < kTessarAlleleCodes; ++y) {
        char a1, a2, b1, b2;
        DecodeAlleles(static_cast<uint8_t>(x), &a1, &a2);
        DecodeAlleles(static_cast<uint8_t>(y), &b1, &b2);
        sign[x][y] = static_cast<int8_t>(TessarAlignAlleles(a1, a2, b1, b2));
      }
    }
  }
};

// Built on the first call. C++ makes the initialization of a function-local static thread-safe,
// which traits read on several threads rely on.
const SignTableStruct& SignTable() {
  static const SignTableStruct table;
  return table;
}

// A trait being read: its rows by universe row, and the IDs it has outside
// the universe (only to count the distinct IDs of the file).
struct ReadCtxStruct {
  const TessarUniverseStruct* u;
  TessarTraitStruct* t;
  // Z and N stay full-width doubles, one per universe row, until the whole file is read; the
  // compact form can be chosen only once all values are known.
  std::vector<double> z;
  std::vector<double> n;
  TessarIdMapStruct<char> outside;
  // Counts IDs, not universe rows: an ID repeated in the reference fills several rows but adds 1
  // here.
  size_t inside_ct = 0;
};

// The code must be nonzero, since storing it is what marks the row as present.
void SetRow(ReadCtxStruct* c, uint32_t r, const TessarSumstatRowStruct& row, uint8_t code) {
  c->t->code[r] = code;
  c->z[r] = row.z;
  c->n[r] = row.n;
}

// Hands each row to its universe rows; the first complete row of an ID wins.
// The slots of the batch's IDs are prefetched a few rows ahead.
void VisitBatch(const TessarSumstatBatchStruct& batch, void* ctx) {
  constexpr uint32_t kAhead = 8;
  ReadCtxStruct* c = static_cast<ReadCtxStruct*>(ctx);
  const TessarUniverseStruct& u = *c->u;
  // Each hash is computed once and serves the prefetch, the lookup and the insert. The array
  // requires batch.ct to be at most kTessarSumstatBatch.
  uint64_t hashes[kTessarSumstatBatch];
  for (uint32_t r = 0; r < batch.ct; ++r) {
    hashes[r] = TessarIdHash(batch.ids[r], batch.id_lens[r]);
  }
  // Covers the first 8 rows, which the look-ahead below does not reach. In a batch of 20, this
  // loop requests rows 0 to 7 and the main loop rows 8 to 19.
  for (uint32_t r = 0; r < batch.ct && r < kAhead; ++r) TessarIdMapPrefetch(u.ids, hashes[r]);
  for (uint32_t r = 0; r < batch.ct; ++r) {
    if (r + kAhead < batch.ct) TessarIdMapPrefetch(u.ids, hashes[r + kAhead]);
    const uint32_t* first =
        TessarIdMapFindHashed(u.ids, hashes[r], batch.ids[r], batch.id_lens[r]);
    if (!first) {
      TessarIdMapInsertHashed(&c->outside, hashes[r], batch.ids[r], batch.id_lens[r], '\0');
      continue;
    }
    // The first row of the chain speaks for the rest, because the loop below fills the whole chain
    // at once.
    if (c->t->code[*first]) continue;  // a later row of an ID already read
    const TessarSumstatRowStruct& row = batch.rows[r];
    const uint8_t code = AlleleCode(row.a1, row.a2);
    ++c->inside_ct;
    for (uint32_t ur = *first; ur != kTessarNoRow;
         ur = u.next_same.empty() ? kTessarNoRow : u.next_same[ur]) {
      SetRow(c, ur, row, code);
    }
  }
}

// True when every present Z decodes from its thousandths bit for bit.
bool ZIsMilli(const std::vector<uint8_t>& code, const std::vector<double>& z,
              std::vector<int32_t>* milli) {
  // Absent rows keep 0. After a false return the vector is only partly filled, and TessarTraitRead
  // discards it.
  milli->assign(z.size(), 0);
  for (size_t r = 0; r < z.size(); ++r) {
    if (!code[r]) continue;
    const double scaled = z[r] * 1000.0;
    // Written as a negated comparison so that NaN fails as well. The bound lies below the int32_t
    // maximum of 2147483647, so the cast that follows fits.
    if (!(std::fabs(scaled) < 2.0e9)) return false;
    const int32_t k = static_cast<int32_t>(std::llround(scaled));
    // Must stay the same expression as in TessarTraitZ, or the check would not prove what readers
    // get. A Z of 1.2345 rounds to 1234 or 1235 thousandths, neither of which gives it back, so
    // the trait keeps doubles.
    const double back = k == 0 ? 0.0 : static_cast<double>(k) * 1e-3;
    // Compares bits because == would accept -0.0, which decodes to +0.0.
    if (memcmp(&back, &z[r], sizeof(double)) != 0) return false;
    (*milli)[r] = k;
  }
  return true;
}

// Chooses the smallest form that loses nothing, looking at present rows only. With none present,
// the constant form is kept with n_const as it was. The double form takes over the contents of *n.
void EncodeN(const std::vector<uint8_t>& code, std::vector<double>* n, TessarTraitStruct* t) {
  bool have = false;
  bool constant = true;
  bool exact_float = true;
  for (size_t r = 0; r < n->size(); ++r) {
    if (!code[r]) continue;
    const double v = (*n)[r];
    if (!have) {
      t->n_const = v;
      have = true;
    }
    constant = constant && v == t->n_const;
    // 16777217 does not survive the trip through float and forces doubles. NaN fails both this
    // test and the constant one, so it ends in doubles too.
    exact_float = exact_float && static_cast<double>(static_cast<float>(v)) == v;
  }
  if (constant) {
    t->n_kind = 0;
  } else if (exact_float) {
    t->n_kind = 1;
    t->n_float.resize(n->size());
    for (size_t r = 0; r < n->size(); ++r) t->n_float[r] = static_cast<float>((*n)[r]);
  } else {
    t->n_kind = 2;
    t->n_double.swap(*n);
  }
}

}  // namespace

// Compacts the matrix in place and then hands it over, so no second copy is needed. This works
// because kept never exceeds r: a row is written only at or before the place it is read from. Rows
// are appended, so u must start out empty.
void TessarUniverseBuild(TessarScoresStruct* ref, TessarWeightMap* weights,
                         TessarUniverseStruct* u) {
  const size_t a = ref->annot_names.size();
  u->annot_ct = static_cast<uint32_t>(a);
  double* m = ref->ld_scores.data();
  std::vector<uint32_t> last_of_entry;
  TessarIdMapReserve(&u->ids, ref->ids.size());
  uint32_t kept = 0;
  for (size_t r = 0; r < ref->ids.size(); ++r) {
    const std::string& id = ref->ids[r];
    const double* w = TessarIdMapFind(*weights, id);
    if (!w) continue;
    double* dst = m + static_cast<size_t>(kept) * a;
    if (kept != r) {
      for (size_t c = 0; c < a; ++c) dst[c] = m[r * a + c];
    }
    double tot = 0;
    for (size_t c = 0; c < a; ++c) tot += dst[c];
    u->ld_tot.push_back(tot);
    u->w_ld.push_back(*w);
    if (TessarIdMapInsert(&u->ids, id.data(), id.size(), kept)) {
      last_of_entry.push_back(kept);
    } else {
      // A repeated reference ID: every row with it joins the same trait row.
      if (u->next_same.empty()) u->next_same.assign(ref->ids.size(), kTessarNoRow);
      // The position in ids.values is the ID's insertion number, which also indexes last_of_entry.
      // For kept IDs x, y, x, x, row 2 sets next_same[0] = 2 and row 3 sets next_same[2] = 3,
      // giving the chain 0, 2, 3.
      const uint32_t entry = static_cast<uint32_t>(TessarIdMapFind(u->ids, id) -
                                                   u->ids.values.data());
      u->next_same[last_of_entry[entry]] = kept;
      last_of_entry[entry] = kept;
    }
    ++kept;
  }
  u->row_ct = kept;
  if (!u->next_same.empty()) u->next_same.resize(kept);
  ref->ld_scores.resize(static_cast<size_t>(kept) * a);
  ref->ld_scores.shrink_to_fit();
  u->ld_scores.swap(ref->ld_scores);
  // Swapping with a temporary releases the storage, which clear() would keep.
  std::vector<std::string>().swap(ref->ids);
  *weights = TessarWeightMap();
}

size_t TessarTraitBytes(const TessarTraitStruct& t) {
  return t.code.capacity() + t.milli_z.capacity() * sizeof(int32_t) +
         t.z.capacity() * sizeof(double) + t.n_float.capacity() * sizeof(float) +
         t.n_double.capacity() * sizeof(double);
}

int TessarTraitRead(const TessarUniverseStruct& u, uint32_t alleles_required,
                    TessarTraitStruct* t, std::string* held) {
  ReadCtxStruct c;
  c.u = &u;
  c.t = t;
  // Code 0 marks each row absent; VisitBatch depends on this to recognize the first row of an ID.
  t->code.assign(u.row_ct, 0);
  c.z.assign(u.row_ct, 0.0);
  c.n.assign(u.row_ct, 0.0);
  uint32_t incomplete = 0;
  if (TessarVisitSumstatsHeld(t->path.c_str(), alleles_required, VisitBatch, &c, &incomplete,
                              held)) {
    return 1;
  }
  t->incomplete_ct = incomplete;
  t->id_ct = c.inside_ct + c.outside.keys.size();
  c.outside = TessarIdMapStruct<char>();
  t->present_ct = 0;
  t->valid_ct = 0;
  const SignTableStruct& table = SignTable();
  for (uint32_t r = 0; r < u.row_ct; ++r) {
    const uint8_t code = t->code[r];
    if (!code) continue;
    ++t->present_ct;
    // A pair counts as valid when it aligns with itself, so validity follows TessarAlignAlleles
    // and needs no second rule.
    t->valid_ct += table.sign[code][code] != 0;
  }
  t->z_is_milli = ZIsMilli(t->code, c.z, &t->milli_z);
  if (t->z_is_milli) {
    std::vector<double>().swap(c.z);
  } else {
    std::vector<int32_t>().swap(t->milli_z);
    t->z.swap(c.z);
  }
  EncodeN(t->code, &c.n, t);
  TessarReleaseFreedMemory();
  return 0;
}

int TessarAlleleSign(uint8_t first, uint8_t second) {
  return SignTable().sign[first][second];
}

// Ascending r keeps universe order, and present_ct equals the number of nonzero codes, so the
// reserved sizes are exact.
void TessarTraitGather(const TessarUniverseStruct& u, const TessarTraitStruct& t,
                       TessarDataStruct* out) {
  const uint32_t a = u.annot_ct;
  *out = TessarDataStruct();
  out->annot_ct = a;
  out->ld_scores.reserve(static_cast<size_t>(t.present_ct) * a);
  out->ld_tot.reserve(t.present_ct);
  out->w_ld.reserve(t.present_ct);
  out->z.reserve(t.present_ct);
  out->n.reserve(t.present_ct);
  for (uint32_t r = 0; r < u.row_ct; ++r) {
    if (!t.code[r]) continue;
    const double* row = &u.ld_scores[static_cast<size_t>(r) * a];
    out->ld_scores.insert(out->ld_scores.end(), row, row + a);
    out->ld_tot.push_back(u.ld_tot[r]);
    out->w_ld.push_back(u.w_ld[r]);
    out->z.push_back(TessarTraitZ(t, r));
    out->n.push_back(TessarTraitN(t, r));
  }
}

}  // namespace varnel2

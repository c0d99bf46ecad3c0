// The --sumstats reader and the merge of the traits; see sumstats.h.
#include "velmar/sumstats.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/fields.h"
#include "foundation/gwas_vcf.h"
#include "foundation/id_hash.h"
#include "foundation/table_rows.h"
#include "foundation/text_stream.h"

namespace varnel2 {

namespace {

const char* const kIdNames[] = {"SNP", "ID", "RSID", "MARKERNAME", nullptr};
// The standard tabular format's variant_id: the ID only without another.
const char* const kVariantIdNames[] = {"VARIANT_ID", nullptr};
const char* const kA1Names[] = {"A1", "EFFECT_ALLELE", "ALLELE1", "EA", nullptr};
const char* const kA2Names[] = {"A2", "OTHER_ALLELE", "ALLELE0", "ALLELE2", "NEA", nullptr};
const char* const kZNames[] = {"Z", "ZSCORE", "Z_SCORE", "T_STAT", "STAT", nullptr};
const char* const kBetaNames[] = {"BETA", "B", "EFFECT", "LOG_ODDS", nullptr};
const char* const kOrNames[] = {"OR", "ODDS_RATIO", nullptr};
const char* const kSeNames[] = {"SE", "STDERR", "STANDARD_ERROR", nullptr};
const char* const kNNames[] = {"N", "NMISS", "OBS_CT", "N_COMPLETE_SAMPLES",
                               "SAMPLESIZE", nullptr};
const char* const kNCasNames[] = {"N_CAS", "NCASE", "N_CASES", nullptr};
const char* const kNConNames[] = {"N_CON", "NCONTROL", "N_CONTROLS", nullptr};
// Kept for the per-trait files only. FRQ is the frequency of A1: a minor
// allele frequency (MAF) is not, so it is not read.
const char* const kChrNames[] = {"CHR", "CHROM", "CHROMOSOME", nullptr};
const char* const kBpNames[] = {"BP", "POS", "POSITION", "BASE_PAIR_LOCATION", nullptr};
const char* const kFrqNames[] = {"FRQ",     "EAF",    "FREQ", "FREQ1", "A1FREQ",
                                 "A1_FREQ", "EFFECT_ALLELE_FREQUENCY", nullptr};

// Column kinds in the order a header field is tried against them.
enum ColKind {
  kId, kA1, kA2, kZ, kBeta, kOr, kSe, kN, kNCas, kNCon, kVariantId, kChr, kBp, kFrq, kKindCt
};
const char* const* const kKindNames[kKindCt] = {
    kIdNames, kA1Names, kA2Names, kZNames,          kBetaNames, kOrNames, kSeNames,
    kNNames,  kNCasNames, kNConNames, kVariantIdNames, kChrNames, kBpNames, kFrqNames};

constexpr uint32_t kNoCol = ~0U;
constexpr uint32_t kMaxRowFields = 64;

// The columns a file's header names, and how its rows are read.
struct LayoutStruct {
  uint32_t col[kKindCt];
  uint32_t row_field_ct;  // fields read per row: header count, at most 64
  uint32_t effect_col;    // Z, or BETA or OR (divided by SE)
  bool effect_is_z;
  bool effect_is_or;
  bool case_control_n;    // both N_CAS and N_CON columns
};

// Assigns each header field to the first kind still without a column whose
// names match it.
void ReadHeader(const char* p, LayoutStruct* layout) {
  for (uint32_t k = 0; k < kKindCt; ++k) layout->col[k] = kNoCol;
  uint32_t field_ct = 0;
  for (; IsFieldByte(*p); ++field_ct) {
    const char* end = FieldEnd(p);
    const uint32_t len = static_cast<uint32_t>(end - p);
    for (uint32_t k = 0; k < kKindCt; ++k) {
      if (layout->col[k] == kNoCol && VelmarMatchCol(p, len, kKindNames[k])) {
        layout->col[k] = field_ct;
        break;
      }
    }
    p = SkipBlanks(end);
  }
  layout->row_field_ct = field_ct < kMaxRowFields ? field_ct : kMaxRowFields;
  if (layout->col[kId] == kNoCol) layout->col[kId] = layout->col[kVariantId];
}

// The header checks, in order; 1 after printing the message.
int CheckLayout(const char* path, double default_n, LayoutStruct* layout) {
  const uint32_t* col = layout->col;
  if (col[kId] == kNoCol) {
    fprintf(stderr, "Error: %s has no variant ID column.\n", path);
    return 1;
  }
  if (col[kA1] == kNoCol || col[kA2] == kNoCol) {
    fprintf(stderr,
            "Error: %s needs A1 and A2 columns; VELMAR cannot align effect "
            "directions without them.\n",
            path);
    return 1;
  }
  const bool have_se = col[kSe] != kNoCol;
  if (col[kZ] == kNoCol && !(have_se && (col[kBeta] != kNoCol || col[kOr] != kNoCol))) {
    fprintf(stderr, "Error: %s needs a Z column, or BETA and SE, or OR and SE.\n", path);
    return 1;
  }
  layout->case_control_n = col[kNCas] != kNoCol && col[kNCon] != kNoCol;
  if (col[kN] == kNoCol && !layout->case_control_n && !(default_n > 0)) {
    fprintf(stderr, "Error: %s has no sample size column; supply one with --n.\n", path);
    return 1;
  }
  layout->effect_is_z = col[kZ] != kNoCol;
  layout->effect_is_or = !layout->effect_is_z && col[kBeta] == kNoCol;
  layout->effect_col = layout->effect_is_z  ? col[kZ]
                       : layout->effect_is_or ? col[kOr]
                                              : col[kBeta];
  return 0;
}

char UpperAcgt(char c) {
  c = TessarUpcase(c);
  return (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : '\0';
}

// The row's value of a column, when the row has that field and it scans.
bool FieldNumber(const char* const* fields, uint32_t field_ct, uint32_t col,
                 double* out) {
  return col < field_ct && ScanadvDoubleInline(fields[col], out) != nullptr;
}

// Applies the row tests to the row's fields; true with *row filled when the
// row is accepted.
bool ParseRow(const LayoutStruct& layout, const char* const* fields,
              uint32_t field_ct, double default_n, SumstatRowStruct* row) {
  const uint32_t* col = layout.col;
  if (col[kId] >= field_ct || col[kA1] >= field_ct || col[kA2] >= field_ct) {
    return false;
  }
  const char* a1 = fields[col[kA1]];
  const char* a2 = fields[col[kA2]];
  if (IsFieldByte(a1[1]) || IsFieldByte(a2[1])) return false;
  row->a1 = UpperAcgt(a1[0]);
  row->a2 = UpperAcgt(a2[0]);
  if (!row->a1 || !row->a2 || row->a1 == row->a2) return false;
  double effect;
  if (!FieldNumber(fields, field_ct, layout.effect_col, &effect)) return false;
  if (layout.effect_is_z) {
    row->z = effect;
  } else {
    double se;
    if (!FieldNumber(fields, field_ct, col[kSe], &se) || !(se > 0)) return false;
    if (layout.effect_is_or) {
      if (!(effect > 0)) return false;
      effect = log(effect);
    }
    row->z = effect / se;
  }
  row->n = default_n;
  if (col[kN] < field_ct) {
    FieldNumber(fields, field_ct, col[kN], &row->n);
  } else if (layout.case_control_n && col[kNCas] < field_ct && col[kNCon] < field_ct) {
    double cases, controls;
    if (FieldNumber(fields, field_ct, col[kNCas], &cases) &&
        FieldNumber(fields, field_ct, col[kNCon], &controls)) {
      row->n = cases + controls;
    }
  }
  return row->n >= 3;
}

// Fills the row's CHR code, BP and FRQ from the columns the layout has: 0,
// or VelmarChromCode's failure.
int ParseExtras(const LayoutStruct& layout, const char* const* fields, uint32_t field_ct,
                VelmarChromPoolStruct* pool, SumstatRowStruct* row) {
  const uint32_t* col = layout.col;
  row->bp = col[kBp] < field_ct ? VelmarParseBp(fields[col[kBp]]) : kVelmarNoBp;
  // Correctly rounded, so that the shortest form of the double is the text.
  if (col[kFrq] >= field_ct || !TessarScanDouble(fields[col[kFrq]], &row->frq)) {
    row->frq = NAN;
  }
  row->chr = 0;
  if (col[kChr] >= field_ct) return 0;
  const char* chr = fields[col[kChr]];
  return VelmarChromCode(pool, chr, static_cast<uint32_t>(FieldEnd(chr) - chr), &row->chr);
}

// Resizes the three arrays to cells cells each; 1 when out of memory.
int ResizeCells(size_t cells, VelmarIdTableStruct* table) {
  double* z = static_cast<double*>(realloc(table->z, cells * sizeof(double)));
  if (!z) return 1;
  table->z = z;
  double* n = static_cast<double*>(realloc(table->n, cells * sizeof(double)));
  if (!n) return 1;
  table->n = n;
  char* alleles = static_cast<char*>(realloc(table->alleles, cells * 2));
  if (!alleles) return 1;
  table->alleles = alleles;
  return 0;
}

// Makes room for entry e in trait 1's column; 1 when out of memory.
int ReserveEntry(uint64_t e, VelmarIdTableStruct* table) {
  if (e < table->cap) return 0;
  const uint64_t cap = VelmarGrowCap(table->cap);
  if (ResizeCells(cap, table)) return 1;
  if (table->extras && VelmarTraitExtrasResize(table->extras, 0, cap)) return 1;
  table->cap = cap;
  return 0;
}

// Files the row's extras, when kept, as trait t's row e.
void StoreExtras(const SumstatRowStruct& row, uint32_t t, uint64_t e,
                 VelmarIdTableStruct* table) {
  VelmarTraitExtrasStruct* x = table->extras;
  if (!x) return;
  if (x->chr[t]) x->chr[t][e] = row.chr;
  if (x->bp[t]) x->bp[t][e] = row.bp;
  if (x->frq[t]) x->frq[t][e] = row.frq;
}

// Appends trait 1's accepted row as the next entry; its ID is looked up
// only when the table is built after the file. 1 when out of memory.
int AppendFirstTraitRow(const SumstatRowStruct& row, const char* id, uint32_t id_len,
                        VelmarIdTableStruct* table) {
  const uint64_t e = table->ids.ct;
  if (VelmarIdIndexAppend(&table->ids, id, id_len) || ReserveEntry(e, table)) return 1;
  table->z[e] = row.z;
  table->n[e] = row.n;
  table->alleles[2 * e] = row.a1;
  table->alleles[2 * e + 1] = row.a2;
  StoreExtras(row, 0, e, table);
  return 0;
}

// Builds the index of trait 1's IDs once its rows are all in, clears the
// alleles of every row whose ID an earlier row has, so that the merge
// passes over it (the first row of an ID stays), and adds the other traits'
// columns, without rows yet. 1 when out of memory.
int BuildFirstTrait(VelmarIdTableStruct* table) {
  const uint64_t ct = table->ids.ct;
  uint32_t* first_of = static_cast<uint32_t*>(malloc((ct ? ct : 1) * sizeof(uint32_t)));
  if (!first_of) return 1;
  int rc = VelmarIdIndexBuild(&table->ids, first_of, nullptr);
  for (uint64_t e = 0; !rc && e < ct; ++e) {
    if (first_of[e] != e) table->alleles[2 * e] = '\0';
  }
  free(first_of);
  if (!rc) rc = ResizeCells((ct ? ct : 1) * table->trait_ct, table);
  if (!rc && table->extras) rc = VelmarTraitExtrasResize(table->extras, 0, ct);
  if (rc) return 1;
  table->stride = ct;
  memset(&table->alleles[2 * ct], 0, 2 * ct * (table->trait_ct - 1));
  return 0;
}

using RowBatch = VelmarIdBatchStruct<SumstatRowStruct>;

// Files a later trait's accepted row under its ID when trait 1 has the ID
// and the trait has no row for it yet.
void StoreRow(const RowBatch::Item& pending, uint32_t t, RowBatch* batch,
              VelmarIdTableStruct* table) {
  const SumstatRowStruct& row = pending.payload;
  const uint64_t e = batch->Entry(&table->ids, pending);
  if (e == kVelmarIdAbsent) return;
  const uint64_t cell = t * table->stride + e;
  if (table->alleles[2 * cell]) return;
  table->z[cell] = row.z;
  table->n[cell] = row.n;
  table->alleles[2 * cell] = row.a1;
  table->alleles[2 * cell + 1] = row.a2;
  StoreExtras(row, t, e, table);
}

}  // namespace

void VelmarIdTablePreinit(uint32_t trait_ct, VelmarIdTableStruct* table) {
  VelmarIdIndexPreinit(&table->ids);
  table->z = nullptr;
  table->n = nullptr;
  table->alleles = nullptr;
  table->cap = 0;
  table->stride = 0;
  table->trait_ct = trait_ct;
  table->extras = nullptr;
}

void VelmarIdTableCleanup(VelmarIdTableStruct* table) {
  VelmarIdIndexCleanup(&table->ids);
  free(table->z);
  free(table->n);
  free(table->alleles);
  if (table->extras) VelmarTraitExtrasCleanup(table->extras);
  free(table->extras);
  VelmarIdTablePreinit(table->trait_ct, table);
}

int VelmarIdTableKeepExtras(VelmarIdTableStruct* table) {
  table->extras = static_cast<VelmarTraitExtrasStruct*>(malloc(sizeof(VelmarTraitExtrasStruct)));
  if (!table->extras) return 1;
  VelmarTraitExtrasPreinit(table->extras);
  return 0;
}

namespace {

// What a read of one trait's file shares between its header and its rows.
struct TraitReadStruct {
  const char* path;
  uint32_t trait_idx;
  double default_n;
  VelmarIdTableStruct* table;
  RowBatch batch;
  uint64_t accepted_ct = 0;
  uint64_t skipped_ct = 0;
  bool out_of_memory = false;
  bool too_many_chroms = false;

  // Files the rows committed to the batch under their IDs.
  void FileBatch() {
    for (uint32_t i = 0; i < batch.ct; ++i) StoreRow(batch.items[i], trait_idx, &batch, table);
    batch.ct = 0;
  }
  // The columns of extras the file has, when kept: the trait's arrays get
  // their rows (trait 1's grow with its column). 1 when out of memory.
  int StartExtras(uint8_t has) {
    if (!table->extras) return 0;
    table->extras->has[trait_idx] = has;
    return VelmarTraitExtrasResize(table->extras, trait_idx,
                                   trait_idx ? table->stride : table->cap);
  }
  // Notes a failure of ParseExtras; the row is taken all the same.
  void ExtrasFailed(int rc) {
    if (rc == 1) out_of_memory = true;
    if (rc == 2) too_many_chroms = true;
  }
  // Counts the row batch.Next() holds and, when accepted, files it: trait
  // 1's rows at once, a later trait's through the batch.
  void Take(bool accepted, const char* id, uint32_t id_len) {
    if (!accepted) {
      ++skipped_ct;
      return;
    }
    ++accepted_ct;
    if (trait_idx == 0) {
      if (!out_of_memory) {
        out_of_memory = AppendFirstTraitRow(batch.Next().payload, id, id_len, table) != 0;
      }
    } else if (batch.Commit(&table->ids, id, id_len)) {
      FileBatch();
    }
  }
};

// The rows of a table whose header starts at header.
CrxErr ReadTableRows(const char* header, TextStreamStruct* txs, TraitReadStruct* tr,
                     bool* header_failed) {
  LayoutStruct layout;
  ReadHeader(header, &layout);
  *header_failed = CheckLayout(tr->path, tr->default_n, &layout) != 0;
  if (*header_failed) return kCrxRetSuccess;
  const uint32_t* col = layout.col;
  tr->out_of_memory = tr->StartExtras(
      (col[kChr] != kNoCol ? kVelmarHasChr : 0) | (col[kBp] != kNoCol ? kVelmarHasBp : 0) |
      (col[kFrq] != kNoCol ? kVelmarHasFrq : 0)) != 0;
  VelmarTraitExtrasStruct* extras = tr->table->extras;
  return TessarForEachRow(txs, [&](const char* p) {
    const char* fields[kMaxRowFields];
    uint32_t field_ct = 0;
    while (field_ct < layout.row_field_ct && IsFieldByte(*p)) {
      fields[field_ct++] = p;
      p = SkipBlanks(FieldEnd(p));
    }
    SumstatRowStruct* row = &tr->batch.Next().payload;
    const bool ok = ParseRow(layout, fields, field_ct, tr->default_n, row);
    if (ok && extras) tr->ExtrasFailed(ParseExtras(layout, fields, field_ct, &extras->pool, row));
    const char* id = ok ? fields[layout.col[kId]] : nullptr;
    tr->Take(ok, id, ok ? static_cast<uint32_t>(FieldEnd(id) - id) : 0);
    return Rawmemchr(p, '\n') + 1;
  }, [tr] { tr->FileBatch(); });
}

// A VCF record of the study as a row: A1 the ALT allele, A2 the REF one, Z
// from EZ or else ES / SE (whichever the header declares and the record
// holds), N from SS or else --n.
bool VcfRow(const GwasVcfRowStruct& vr, const GwasVcfHeaderStruct& hdr, double default_n,
            SumstatRowStruct* row) {
  if (vr.alt_len != 1 || vr.ref_len != 1) return false;
  row->a1 = UpperAcgt(vr.alt[0]);
  row->a2 = UpperAcgt(vr.ref[0]);
  if (!row->a1 || !row->a2 || row->a1 == row->a2) return false;
  row->z = vr.value[kGwasVcfEz];
  if (std::isnan(row->z)) {
    const double se = vr.value[kGwasVcfSe];
    if (!(se > 0)) return false;
    row->z = vr.value[kGwasVcfEs] / se;
  }
  if (std::isnan(row->z)) return false;
  row->n = hdr.declared[kGwasVcfSs] ? vr.value[kGwasVcfSs] : default_n;
  return row->n >= 3;
}

// A VCF record's extras: CHROM and POS, its first two fields, and AF (NaN
// where the record has none). 0, or VelmarChromCode's failure.
int VcfExtras(const char* p, const GwasVcfRowStruct& vr, VelmarChromPoolStruct* pool,
              SumstatRowStruct* row) {
  const char* chrom_end = FieldEnd(p);
  row->bp = VelmarParseBp(SkipBlanks(chrom_end));
  row->frq = vr.value[kGwasVcfAf];
  return VelmarChromCode(pool, p, static_cast<uint32_t>(chrom_end - p), &row->chr);
}

// The header (after its first line) and records of a VCF; the first study
// is read. Records with several ALT alleles are counted as skipped.
CrxErr ReadVcfRows(TextStreamStruct* txs, TraitReadStruct* tr, bool* header_failed) {
  GwasVcfHeaderStruct hdr;
  const GwasVcfStatus status = GwasVcfReadHeader(txs, nullptr, &hdr);
  *header_failed = true;
  if (status == kGwasVcfReadFailed) {
    *header_failed = false;
    return txs->status == kCrxRetSuccess ? kCrxRetReadFail : txs->status;
  }
  const char* path = tr->path;
  if (status != kGwasVcfOk) {
    fprintf(stderr, "Error: %s has no #CHROM line with a study column.\n", path);
  } else if (!hdr.declared[kGwasVcfEz] &&
             !(hdr.declared[kGwasVcfEs] && hdr.declared[kGwasVcfSe])) {
    fprintf(stderr, "Error: %s needs EZ, or ES and SE, among its FORMAT fields.\n", path);
  } else if (!hdr.declared[kGwasVcfSs] && !(tr->default_n > 0)) {
    fprintf(stderr, "Error: %s has no sample size field (SS); supply one with --n.\n", path);
  } else {
    *header_failed = false;
  }
  if (*header_failed) return kCrxRetSuccess;
  if (hdr.study_ct > 1) {
    printf("  %s: reading the first of %u studies, %s\n", path, hdr.study_ct, hdr.study_name);
  }
  tr->out_of_memory = tr->StartExtras(kVelmarHasChr | kVelmarHasBp |
                                      (hdr.declared[kGwasVcfAf] ? kVelmarHasFrq : 0)) != 0;
  VelmarTraitExtrasStruct* extras = tr->table->extras;
  return TessarForEachRow(txs, [&](const char* p) {
    GwasVcfRowStruct vr = {};
    const char* next;
    const GwasVcfRowStatus rs = GwasVcfParseRow(p, &hdr, &vr, &next);
    SumstatRowStruct* row = &tr->batch.Next().payload;
    const bool ok = rs == kGwasVcfRowOk && VcfRow(vr, hdr, tr->default_n, row);
    if (ok && extras) tr->ExtrasFailed(VcfExtras(p, vr, &extras->pool, row));
    tr->Take(ok, vr.id, vr.id_len);
    return next;
  }, [tr] { tr->FileBatch(); });
}

}  // namespace

int VelmarReadSumstats(const char* path, uint32_t trait_idx, double default_n,
                       VelmarIdTableStruct* table) {
  TessarStreamGuard guard;
  if (TextStreamOpen(path, &guard.txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", path);
    return 1;
  }
  const char* header = nullptr;
  CrxErr err = TableHeaderLine(&guard.txs, &header);
  if (err == kCrxRetEof) {
    fprintf(stderr, "Error: %s is empty.\n", path);
    return 1;
  }
  TraitReadStruct tr;
  tr.path = path;
  tr.trait_idx = trait_idx;
  tr.default_n = default_n;
  tr.table = table;
  if (err == kCrxRetSuccess) {
    bool header_failed = false;
    err = GwasVcfIsFirstLine(header) ? ReadVcfRows(&guard.txs, &tr, &header_failed)
                                     : ReadTableRows(header, &guard.txs, &tr, &header_failed);
    if (header_failed) return 1;
  }
  bool out_of_memory = tr.out_of_memory;
  if (!out_of_memory && err == kCrxRetSuccess && trait_idx == 0) {
    out_of_memory = BuildFirstTrait(table) != 0;
  }
  if (out_of_memory) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  if (tr.too_many_chroms) {
    fprintf(stderr, "Error: %s has more than 65535 distinct chromosome names.\n", path);
    return 1;
  }
  if (err != kCrxRetSuccess || guard.Close()) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  printf("  %s: %lu variants (%lu skipped)\n", path,
         static_cast<unsigned long>(tr.accepted_ct), static_cast<unsigned long>(tr.skipped_ct));
  return 0;
}

char VelmarAcgtComplement(char base) {
  switch (base) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return '\0';
  }
}

bool VelmarIsPalindromic(char a1, char a2) {
  return a2 == VelmarAcgtComplement(a1);
}

namespace {

// Sign that puts trait alleles (a1t, a2t) on the reference (a1r, a2r): +1
// same, -1 swapped, on either strand; 0 when they cannot be reconciled.
int AlleleSign(char a1t, char a2t, char a1r, char a2r) {
  if (a1t == a1r && a2t == a2r) return 1;
  if (a1t == a2r && a2t == a1r) return -1;
  const char c1 = VelmarAcgtComplement(a1t);
  const char c2 = VelmarAcgtComplement(a2t);
  if (c1 == a1r && c2 == a2r) return 1;
  if (c1 == a2r && c2 == a1r) return -1;
  return 0;
}

// Pass one of the merge: decides which entries are kept, gathers their Z
// (signed to trait 1's alleles) into the row-major z, trait 1's alleles
// into ref_alleles and their IDs to the front of ids, and clears trait 1's
// a1 of every entry not kept, so that pass two needs no second decision.
// Returns the kept count.
uint64_t GatherZ(uint32_t keep_palindromic, char** ids, VelmarIdTableStruct* table,
                 double* z, char* ref_alleles, uint64_t* id_byte_ct, uint64_t* strand_ct,
                 uint64_t* irreconcilable_ct) {
  const uint32_t trait_ct = table->trait_ct;
  const uint64_t stride = table->stride;
  char* alleles = table->alleles;
  uint64_t kept_ct = 0;
  for (uint64_t e = 0; e < stride; ++e) {
    char* ref = &alleles[2 * e];
    if (!ref[0]) continue;  // a later row of an ID trait 1 already has
    bool keep = true;
    if (!keep_palindromic && VelmarIsPalindromic(ref[0], ref[1])) {
      ++*strand_ct;
      keep = false;
    }
    for (uint32_t t = 0; keep && t < trait_ct; ++t) {
      const uint64_t cell = t * stride + e;
      if (!alleles[2 * cell]) {
        keep = false;
        break;
      }
      const int sign = AlleleSign(alleles[2 * cell], alleles[2 * cell + 1], ref[0], ref[1]);
      if (!sign) {
        ++*irreconcilable_ct;
        keep = false;
        break;
      }
      z[kept_ct * trait_ct + t] = table->z[cell] * sign;
    }
    if (!keep) {
      ref[0] = '\0';
      continue;
    }
    *id_byte_ct += strlen(ids[e]) + 1;
    ref_alleles[2 * kept_ct] = ref[0];
    ref_alleles[2 * kept_ct + 1] = ref[1];
    ids[kept_ct++] = ids[e];
  }
  return kept_ct;
}

// Pass two: the N of the entries pass one kept, row-major.
void GatherN(const VelmarIdTableStruct* table, double* n) {
  const uint32_t trait_ct = table->trait_ct;
  const uint64_t stride = table->stride;
  double* row = n;
  for (uint64_t e = 0; e < stride; ++e) {
    if (!table->alleles[2 * e]) continue;
    for (uint32_t t = 0; t < trait_ct; ++t) row[t] = table->n[t * stride + e];
    row += trait_ct;
  }
}

// The extras of the entries pass one kept, moved to the front of each
// trait's arrays in order; a FRQ becomes 1 - FRQ where the trait's alleles
// are trait 1's swapped, so that it is the frequency of trait 1's A1.
void GatherExtras(const VelmarIdTableStruct* table, VelmarTraitExtrasStruct* x) {
  const uint64_t stride = table->stride;
  const char* alleles = table->alleles;
  for (uint32_t t = 0; t < table->trait_ct; ++t) {
    uint16_t* chr = x->chr[t];
    uint32_t* bp = x->bp[t];
    double* frq = x->frq[t];
    if (!chr && !bp && !frq) continue;
    uint64_t kept = 0;
    for (uint64_t e = 0; e < stride; ++e) {
      const char* ref = &alleles[2 * e];
      if (!ref[0]) continue;
      if (chr) chr[kept] = chr[e];
      if (bp) bp[kept] = bp[e];
      if (frq) {
        const char* own = &alleles[2 * (t * stride + e)];
        const bool swapped = AlleleSign(own[0], own[1], ref[0], ref[1]) < 0;
        frq[kept] = swapped ? VelmarComplementFrq(frq[e]) : frq[e];
      }
      ++kept;
    }
  }
}

}  // namespace

int VelmarMergeTraits(VelmarIdTableStruct* table, uint32_t keep_palindromic,
                      VelmarDataStruct* data) {
  const uint32_t trait_ct = table->trait_ct;
  const size_t cells = (table->stride ? table->stride : 1) * trait_ct;
  // The kept IDs are copied into one allocation once they are known; the
  // table's packed copies go with the table.
  char** ids = VelmarIdIndexTakeKeyArray(&table->ids);
  uint64_t strand_ct = 0;
  uint64_t irreconcilable_ct = 0;
  uint64_t kept_ct = 0;
  uint64_t id_byte_ct = 0;
  // The merged Z is a new array; the merged N then reuses the table's Z
  // columns (the same size), so that at most three of the four arrays are
  // held and the merged N takes no fresh pages.
  double* z = static_cast<double*>(malloc(cells * sizeof(double)));
  char* ref_alleles = static_cast<char*>(malloc(2 * (table->stride ? table->stride : 1)));
  double* n = nullptr;
  if (z && ref_alleles) {
    kept_ct = GatherZ(keep_palindromic, ids, table, z, ref_alleles, &id_byte_ct,
                      &strand_ct, &irreconcilable_ct);
    n = table->z;
    table->z = nullptr;
    GatherN(table, n);
    if (table->extras) GatherExtras(table, table->extras);
  }
  free(table->n);
  table->n = nullptr;
  free(table->alleles);
  table->alleles = nullptr;
  char* id_bytes = n ? static_cast<char*>(malloc(id_byte_ct ? id_byte_ct : 1)) : nullptr;
  const bool out_of_memory = !id_bytes;
  if (out_of_memory) {
    free(ids);
    ids = nullptr;
    kept_ct = 0;
  }
  for (uint64_t r = 0, at = 0; id_bytes && r < kept_ct; ++r) {
    const size_t len = strlen(ids[r]) + 1;
    memcpy(id_bytes + at, ids[r], len);
    ids[r] = id_bytes + at;
    at += len;
  }
  data->ids = ids;
  data->id_bytes = id_bytes;
  data->z = z;
  data->n = n;
  data->alleles = ref_alleles;
  data->variant_ct = kept_ct;
  data->trait_ct = trait_ct;
  data->extras = table->extras;
  table->extras = nullptr;
  VelmarIdTableCleanup(table);
  if (out_of_memory) {
    VelmarDataCleanup(data);
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  VelmarDataShrink(data);
  if (strand_ct) {
    printf("%lu strand-ambiguous variants dropped.\n", static_cast<unsigned long>(strand_ct));
  }
  if (irreconcilable_ct) {
    printf("%lu variants dropped for irreconcilable alleles.\n",
           static_cast<unsigned long>(irreconcilable_ct));
  }
  return 0;
}

}  // namespace varnel2

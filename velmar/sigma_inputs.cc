// The --ldscore and --sigma readers; see sigma_inputs.h.
#include "velmar/sigma_inputs.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fields.h"
#include "foundation/ld_score_files.h"
#include "foundation/table_rows.h"
#include "foundation/text_stream.h"

namespace varnel2 {

void VelmarLdscoreTablePreinit(VelmarLdscoreTableStruct* table) {
  VelmarIdIndexPreinit(&table->merged);
  table->row_entry = nullptr;
  table->l2 = nullptr;
  table->have = nullptr;
  table->distinct_ct = 0;
}

void VelmarLdscoreTableCleanup(VelmarLdscoreTableStruct* table) {
  VelmarIdIndexCleanup(&table->merged);
  free(table->row_entry);
  free(table->l2);
  free(table->have);
  VelmarLdscoreTablePreinit(table);
}

namespace {

// The index of the merged IDs and the per-row arrays; 1 when out of memory.
int IndexMergedIds(char* const* ids, uint64_t id_ct, VelmarLdscoreTableStruct* table) {
  const uint64_t ct = id_ct ? id_ct : 1;
  table->row_entry = static_cast<uint32_t*>(malloc(ct * sizeof(uint32_t)));
  table->l2 = static_cast<double*>(malloc(ct * sizeof(double)));
  table->have = static_cast<unsigned char*>(calloc(ct, 1));
  if (!table->row_entry || !table->l2 || !table->have) return 1;
  VelmarIdIndexBorrow(ids, id_ct, &table->merged);
  return VelmarIdIndexBuild(&table->merged, table->row_entry, nullptr);
}

using LdscoreBatch = VelmarIdBatchStruct<double>;

// The file's rows, batch by batch: the LD Score of a merged ID is kept the
// first time the ID comes; an ID that is not merged is kept in others (to be
// counted once the file is read). 1 when out of memory.
struct LdscoreJoinStruct {
  VelmarLdscoreTableStruct* table;
  VelmarIdIndexStruct others;
  uint64_t merged_found_ct = 0;
  LdscoreJoinStruct() { VelmarIdIndexPreinit(&others); }
  ~LdscoreJoinStruct() { VelmarIdIndexCleanup(&others); }
  LdscoreJoinStruct(const LdscoreJoinStruct&) = delete;
  LdscoreJoinStruct& operator=(const LdscoreJoinStruct&) = delete;

  int File(const LdscoreBatch::Item& item, LdscoreBatch* batch) {
    const uint64_t e = batch->Entry(&table->merged, item);
    if (e == kVelmarIdAbsent) return VelmarIdIndexAppend(&others, item.id, item.id_len);
    if (!table->have[e]) {
      table->have[e] = 1;
      table->l2[e] = item.payload;
      ++merged_found_ct;
    }
    return 0;
  }
  // The file's distinct IDs: the merged ones found and the others, deduplicated.
  int Count() {
    uint64_t other_ct;
    if (VelmarIdIndexBuild(&others, nullptr, &other_ct)) return 1;
    table->distinct_ct = merged_found_ct + other_ct;
    return 0;
  }
};

// Opens path for a reader, a gzip file read whole only when it is at most
// whole_max_in bytes; 1 after printing the open message.
int OpenInput(const char* path, uint64_t whole_max_in, TextStreamStruct* txs) {
  txs->gz_whole_max_in = whole_max_in;
  if (TextStreamOpen(path, txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

namespace {

constexpr uint32_t kNoCol = ~0U;

// Where one file's header put the columns the reader uses, and (for a
// fileset's file) its LD Score columns.
struct LdscoreLayoutStruct {
  uint32_t id_col = kNoCol;
  uint32_t l2_col = kNoCol;
  VelmarFilesetColsStruct cols = {0, kNoCol};
};

// The --ldscore header: "SNP" (or, when none, "ID") and "L2", exactly.
void ExactLayout(const char* p, LdscoreLayoutStruct* lay) {
  for (uint32_t col = 0; IsFieldByte(*p); ++col) {
    const char* end = FieldEnd(p);
    const size_t len = static_cast<size_t>(end - p);
    if (len == 3 && memcmp(p, "SNP", 3) == 0) {
      lay->id_col = col;
    } else if (len == 2 && memcmp(p, "ID", 2) == 0 && lay->id_col == kNoCol) {
      lay->id_col = col;
    } else if (len == 2 && memcmp(p, "L2", 2) == 0) {
      lay->l2_col = col;
    }
    p = SkipBlanks(end);
  }
}

const char* const kFilesetIdNames[] = {"SNP", "ID", "RSID", nullptr};
const char* const kFilesetChromNames[] = {"CHR", "CHROM", nullptr};
const char* const kFilesetPosNames[] = {"BP", "POS", nullptr};
const char* const kFilesetSkipNames[] = {"MAF", "CM", nullptr};
const char* const kFilesetL2Names[] = {"L2", nullptr};

// A fileset file's header, in the LD Score file format (sigma_inputs.h).
void FilesetLayout(const char* p, LdscoreLayoutStruct* lay) {
  if (*p == '#') ++p;
  bool have_chr = false;
  bool have_pos = false;
  for (uint32_t col = 0; (p = SkipBlanks(p)), IsFieldByte(*p); ++col) {
    const char* end = FieldEnd(p);
    const uint32_t len = static_cast<uint32_t>(end - p);
    if (lay->id_col == kNoCol && VelmarMatchCol(p, len, kFilesetIdNames)) {
      lay->id_col = col;
    } else if (!have_chr && VelmarMatchCol(p, len, kFilesetChromNames)) {
      have_chr = true;
    } else if (!have_pos && VelmarMatchCol(p, len, kFilesetPosNames)) {
      have_pos = true;
    } else if (!VelmarMatchCol(p, len, kFilesetSkipNames)) {
      if (lay->l2_col == kNoCol && VelmarMatchCol(p, len, kFilesetL2Names)) {
        lay->l2_col = col;
        lay->cols.l2_idx = lay->cols.score_ct;
      }
      ++lay->cols.score_ct;
    }
    p = end;
  }
}

// The header checks of one file; 0, or 1 after printing the message.
int CheckLayout(const char* path, bool fileset, const LdscoreLayoutStruct& lay) {
  if (!fileset) {
    if (lay.id_col != kNoCol && lay.l2_col != kNoCol) return 0;
    fprintf(stderr, "Error: %s must have SNP (or ID) and L2 columns.\n", path);
    return 1;
  }
  if (lay.id_col == kNoCol) {
    fprintf(stderr, "Error: %s must have a SNP (or ID) column.\n", path);
    return 1;
  }
  if (lay.l2_col == kNoCol) {
    fprintf(stderr, "Error: %s has no L2 column.\n", path);
    return 1;
  }
  return 0;
}

// Reads one LD Score file's rows into join (whose table is indexed), the
// header by the fileset rule or the exact one; *lay receives the layout.
// 0, or 1 after printing the message.
int ReadLdscoreFile(const char* path, bool fileset, LdscoreJoinStruct* join,
                    LdscoreLayoutStruct* lay) {
  TessarStreamGuard guard;
  // A gzip file is streamed: read whole, it and its inflated text would be
  // held beside the merged data and both ID indexes (for 1.2 million rows,
  // 46 MiB more at the run's peak).
  if (OpenInput(path, 0, &guard.txs)) return 1;
  const char* p = nullptr;
  CrxErr err = TableHeaderLine(&guard.txs, &p);
  if (err == kCrxRetEof) {
    fprintf(stderr, "Error: %s is empty.\n", path);
    return 1;
  }
  if (err == kCrxRetSuccess) {
    if (fileset) {
      FilesetLayout(p, lay);
    } else {
      ExactLayout(p, lay);
    }
    if (CheckLayout(path, fileset, *lay)) return 1;
  }
  const uint32_t id_col = lay->id_col;
  const uint32_t l2_col = lay->l2_col;
  const uint32_t last_col = id_col > l2_col ? id_col : l2_col;
  VelmarIdIndexStruct* merged = &join->table->merged;
  bool out_of_memory = false;
  LdscoreBatch batch;
  auto file_batch = [&] {
    for (uint32_t i = 0; i < batch.ct && !out_of_memory; ++i) {
      out_of_memory = join->File(batch.items[i], &batch) != 0;
    }
    batch.ct = 0;
  };
  if (err == kCrxRetSuccess) {
    err = TessarForEachRow(&guard.txs, [&](const char* q) {
      const char* id = nullptr;
      const char* id_end = nullptr;
      bool have_l2 = false;
      for (uint32_t col = 0; col <= last_col && IsFieldByte(*q); ++col) {
        const char* end = FieldEnd(q);
        if (col == id_col) {
          id = q;
          id_end = end;
        }
        if (col == l2_col) have_l2 = ScanadvDoubleInline(q, &batch.Next().payload) != nullptr;
        q = SkipBlanks(end);
      }
      if (id && have_l2 && batch.Commit(merged, id, static_cast<uint32_t>(id_end - id))) {
        file_batch();
      }
      return Rawmemchr(q, '\n') + 1;
    }, file_batch);
  }
  if (out_of_memory) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  if (err != kCrxRetSuccess || guard.Close()) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  return 0;
}

// Indexes the merged IDs, reads the files in order and counts the distinct
// IDs. cols, when given, receives the first file's LD Score columns, which
// every later file must repeat. 0, or 1 after printing the message.
int ReadLdscoreFiles(const std::vector<std::string>& paths, bool fileset, char* const* ids,
                     uint64_t id_ct, VelmarLdscoreTableStruct* table,
                     VelmarFilesetColsStruct* cols) {
  LdscoreJoinStruct join;
  join.table = table;
  bool out_of_memory = IndexMergedIds(ids, id_ct, table) != 0;
  for (size_t k = 0; k < paths.size() && !out_of_memory; ++k) {
    LdscoreLayoutStruct lay;
    if (ReadLdscoreFile(paths[k].c_str(), fileset, &join, &lay)) return 1;
    if (!cols) continue;
    if (k == 0) {
      *cols = lay.cols;
    } else if (lay.cols.score_ct != cols->score_ct || lay.cols.l2_idx != cols->l2_idx) {
      fprintf(stderr,
              "Error: %s does not have the same LD Score columns as the other files in\n"
              "its fileset.\n",
              paths[k].c_str());
      return 1;
    }
  }
  if (!out_of_memory) out_of_memory = join.Count() != 0;
  if (out_of_memory) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  return 0;
}

// ScanadvDouble's number (the same syntax, the same end), its value rounded
// correctly: a matrix written at full precision reads back to the same
// doubles. The fast scanner may miss by a unit in the last place, and the
// file is a few numbers long.
const char* ScanExactDouble(const char* p, double* out) {
  const char* end = ScanadvDouble(p, out);
  if (!end) return nullptr;
  const char* from = (*p == '+') ? p + 1 : p;
  double exact;
  const std::from_chars_result r = std::from_chars(from, end, exact);
  if (r.ec == std::errc() && r.ptr == end) *out = exact;
  return end;
}

}  // namespace

int VelmarReadLdscores(const char* path, char* const* ids, uint64_t id_ct,
                       VelmarLdscoreTableStruct* table) {
  return ReadLdscoreFiles({path}, false, ids, id_ct, table, nullptr);
}

int VelmarReadLdscoreFileset(const char* prefix, char* const* ids, uint64_t id_ct,
                             VelmarLdscoreTableStruct* table,
                             VelmarFilesetColsStruct* cols) {
  std::vector<std::string> paths;
  std::string path;
  for (uint32_t chrom = 1; chrom <= kLdScoreChromCt; ++chrom) {
    if (!LdScoreFindPath(LdScoreSubChr(prefix, chrom), 0, &path)) paths.push_back(path);
  }
  if (paths.empty()) {
    fprintf(stderr,
            "Error: No LD Score files found for %s (expected\n"
            "%s<chr>.l2.ldscore[.gz]).\n",
            prefix, prefix);
    return 1;
  }
  return ReadLdscoreFiles(paths, true, ids, id_ct, table, cols);
}

namespace {

// The message of a failed variant-count sum; 1.
int MSumFailed(LdScoreMSumOutcome outcome, const LdScoreMSumStruct& sum, const char* suffix) {
  switch (outcome) {
    case kLdScoreMSumMalformed:
      fprintf(stderr, "Error: Malformed %s.\n", sum.path.c_str());
      break;
    case kLdScoreMSumMismatch:
      fprintf(stderr,
              "Error: the variant-count file for %s has %lu entries, but the other\n"
              "chromosomes have %lu.\n",
              sum.path.c_str(), static_cast<unsigned long>(sum.entry_ct),
              static_cast<unsigned long>(sum.counts.size()));
      break;
    case kLdScoreMSumMissing:
      fprintf(stderr,
              "Error: Found %s files for some chromosomes, but not for chromosome %u even\n"
              "though it has LD Scores.\n",
              suffix, sum.chrom);
      break;
    default:
      fprintf(stderr, "Error: Failed to read %s.\n", sum.path.c_str());
      break;
  }
  return 1;
}

}  // namespace

int VelmarFilesetM(const char* prefix, const VelmarFilesetColsStruct& cols, double* m) {
  LdScoreMSumStruct sum;
  const char* suffix = LdScoreMSuffix(0);
  const LdScoreMSumOutcome outcome = LdScoreSumM(prefix, 1, 0, &sum);
  if (outcome == kLdScoreMSumNone) {
    *m = 0;
    printf("No %s file found; taking M to be the number of LD Scores read.  Pass\n"
           "--m if the LD Scores were computed from a different variant set.\n",
           suffix);
    return 0;
  }
  if (outcome != kLdScoreMSumRead) return MSumFailed(outcome, sum, suffix);
  if (sum.counts.size() != cols.score_ct) {
    fprintf(stderr,
            "Error: the %s files have %lu entries, but there are %u LD Score\ncolumns.\n",
            suffix, static_cast<unsigned long>(sum.counts.size()), cols.score_ct);
    return 1;
  }
  *m = sum.counts[cols.l2_idx];
  printf("Read M = %g from the %s files next to --ref-ld-chr.\n", *m, suffix);
  return 0;
}

int VelmarReadMatrix(const char* path, uint32_t trait_ct, double* out) {
  TessarStreamGuard guard;
  if (OpenInput(path, kGzWholeMaxIn, &guard.txs)) return 1;
  uint32_t row_ct = 0;
  for (const char* p; (p = TextGet(&guard.txs)) != nullptr; ++row_ct) {
    if (row_ct == trait_ct) {
      fprintf(stderr, "Error: %s has more rows than traits.\n", path);
      return 1;
    }
    for (uint32_t col = 0; col < trait_ct; ++col) {
      p = ScanExactDouble(SkipBlanks(p), &out[row_ct * trait_ct + col]);
      if (!p) {
        fprintf(stderr, "Error: %s row %u has fewer than %u numeric entries.\n",
                path, row_ct + 1, trait_ct);
        return 1;
      }
    }
  }
  // TextGet ends quietly at the end of the input and at the first empty line;
  // anything else (an over-long line too) is a failure.
  if (!TextEndedQuietly(&guard.txs) || guard.Close()) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  if (row_ct < trait_ct) {
    fprintf(stderr, "Error: %s has %u rows, expected %u.\n", path, row_ct, trait_ct);
    return 1;
  }
  return 0;
}

}  // namespace varnel2

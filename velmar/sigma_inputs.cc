// The --ldscore and --sigma readers; see sigma_inputs.h.
#include "velmar/sigma_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/fields.h"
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

int VelmarReadLdscores(const char* path, char* const* ids, uint64_t id_ct,
                       VelmarLdscoreTableStruct* table) {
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
  uint32_t id_col = ~0U;
  uint32_t l2_col = ~0U;
  for (uint32_t col = 0; err == kCrxRetSuccess && IsFieldByte(*p); ++col) {
    const char* end = FieldEnd(p);
    const size_t len = static_cast<size_t>(end - p);
    if (len == 3 && memcmp(p, "SNP", 3) == 0) {
      id_col = col;
    } else if (len == 2 && memcmp(p, "ID", 2) == 0 && id_col == ~0U) {
      id_col = col;
    } else if (len == 2 && memcmp(p, "L2", 2) == 0) {
      l2_col = col;
    }
    p = SkipBlanks(end);
  }
  if (err == kCrxRetSuccess && (id_col == ~0U || l2_col == ~0U)) {
    fprintf(stderr, "Error: %s must have SNP (or ID) and L2 columns.\n", path);
    return 1;
  }
  const uint32_t last_col = id_col > l2_col ? id_col : l2_col;
  LdscoreJoinStruct join;
  join.table = table;
  bool out_of_memory = err == kCrxRetSuccess && IndexMergedIds(ids, id_ct, table);
  LdscoreBatch batch;
  auto file_batch = [&] {
    for (uint32_t i = 0; i < batch.ct && !out_of_memory; ++i) {
      out_of_memory = join.File(batch.items[i], &batch) != 0;
    }
    batch.ct = 0;
  };
  if (err == kCrxRetSuccess && !out_of_memory) {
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
      if (id && have_l2 &&
          batch.Commit(&table->merged, id, static_cast<uint32_t>(id_end - id))) {
        file_batch();
      }
      return Rawmemchr(q, '\n') + 1;
    }, file_batch);
  }
  if (!out_of_memory && err == kCrxRetSuccess) out_of_memory = join.Count() != 0;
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
      p = ScanadvDouble(SkipBlanks(p), &out[row_ct * trait_ct + col]);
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

// Reading the --merge-alleles list; see munge_merge.h.
#include "tessar/munge/munge_merge.h"

#include <cstdio>

#include "foundation/fields.h"
#include "tessar/common/table_stream.h"

namespace varnel2 {
namespace {

const char* const kListIdNames[] = {"SNP", "ID", nullptr};
const char* const kListA1Names[] = {"A1", nullptr};
const char* const kListA2Names[] = {"A2", nullptr};

// Columns of the ID and the two alleles (the first match of each), and the
// last of them; false when one is missing.
bool FindListColumns(const char* p, uint32_t col[3], uint32_t* last) {
  const char* const* const names[3] = {kListIdNames, kListA1Names, kListA2Names};
  bool found[3] = {false, false, false};
  if (*p == '#') ++p;
  for (uint32_t c = 0;; ++c) {
    p = SkipBlanks(p);
    if (!IsFieldByte(*p)) break;
    const char* tok = p;
    p = FieldEnd(p);
    for (int k = 0; k < 3; ++k) {
      if (!found[k] && TessarMatchCol(tok, static_cast<uint32_t>(p - tok), names[k])) {
        found[k] = true;
        col[k] = c;
      }
    }
  }
  if (!found[0] || !found[1] || !found[2]) return false;
  *last = col[0] > col[1] ? col[0] : col[1];
  if (col[2] > *last) *last = col[2];
  return true;
}

// Adds the row starting at p unless a field is missing or an allele is not
// one character; returns the start of the next line.
const char* AddListRow(const char* p, const uint32_t col[3], uint32_t last,
                       MungeMergeListStruct* list) {
  const char* field[3] = {nullptr, nullptr, nullptr};
  size_t len[3] = {0, 0, 0};
  for (uint32_t c = 0;; ++c) {
    const char* start = p;
    p = FieldEnd(p);
    for (int k = 0; k < 3; ++k) {
      if (col[k] == c) {
        field[k] = start;
        len[k] = static_cast<size_t>(p - start);
      }
    }
    if (c == last) break;
    p = SkipBlanks(p);
    if (!IsFieldByte(*p)) return Rawmemchr(p, '\n') + 1;
  }
  if (len[1] == 1 && len[2] == 1) {
    const uint32_t idx = static_cast<uint32_t>(list->a1s.size());
    if (TessarIdMapInsert(&list->id_to_idx, field[0], len[0], idx)) {
      list->a1s.push_back(TessarUpcase(*field[1]));
      list->a2s.push_back(TessarUpcase(*field[2]));
    }
  }
  return Rawmemchr(p, '\n') + 1;
}

}  // namespace

int TessarReadMergeAlleles(const char* path, MungeMergeListStruct* list) {
  TessarStreamGuard guard;
  TextStreamStruct* txs = &guard.txs;
  if (TextStreamOpen(path, txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", path);
    return 1;
  }
  const char* header;
  if (TessarReadHeaderLine(path, txs, &header)) return 1;
  uint32_t col[3] = {0, 0, 0};
  uint32_t last = 0;
  if (!FindListColumns(header, col, &last)) {
    fputs("Error: --merge-alleles file must have SNP, A1 and A2 columns.\n", stderr);
    return 1;
  }
  const CrxErr err = TessarForEachRow(
      txs, [&](const char* p) { return AddListRow(p, col, last, list); });
  if (guard.Close() || err != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  return list->a1s.empty() ? 2 : 0;
}

}  // namespace varnel2

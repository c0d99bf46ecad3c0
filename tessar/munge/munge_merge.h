// The --merge-alleles list of --munge: variant IDs with the alleles the
// output is put on, in file order.
//
// Contract: TessarReadMergeAlleles fills *list (which must be empty) and
// returns 0 when at least one line was kept; 1 after printing one
// "Error: ..." message (the file cannot be opened, is empty, lacks a
// column, or the line reader failed: a damaged file never yields a partial
// list); 2, printing nothing, when it was read but no line was usable. The
// caller owns the list. Single-threaded apart from the line reader.
#ifndef VARNEL_TESSAR_MUNGE_MUNGE_MERGE_H_
#define VARNEL_TESSAR_MUNGE_MUNGE_MERGE_H_

#include <cstdint>
#include <vector>

#include "tessar/common/id_map.h"

namespace varnel2 {

// id_to_idx.keys holds the IDs in file order (the first line of a repeated
// ID wins); id_to_idx.values[i] is i. a1s[i] and a2s[i] are upper-case.
struct MungeMergeListStruct {
  TessarIdMapStruct<uint32_t> id_to_idx;
  std::vector<char> a1s;
  std::vector<char> a2s;
};

int TessarReadMergeAlleles(const char* path, MungeMergeListStruct* list);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_MUNGE_MUNGE_MERGE_H_

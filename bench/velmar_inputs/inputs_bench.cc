// Reads and merges velmar's inputs, as the program does before Sigma, and
// prints what was merged and the bytes the merged set occupies (the Z and N
// matrices, the ID pointers and the ID strings as malloc holds them), the
// reference for the peak memory of the run.
//   velmar_inputs_bench --sumstats <file1,file2,...> [--threads n]
//   velmar_inputs_bench --zn <file> [--threads n]
//   velmar_inputs_bench --ldscore <file>       (the LD Score table alone)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velmar/phases.h"
#include "velmar/sigma_inputs.h"
#include "velmar/sumstats.h"
#include "velmar/zn.h"

using namespace varnel2;

namespace {

int ReadSumstatsFiles(const char* list, VelmarDataStruct* data) {
  std::vector<std::string> paths;
  std::string cur;
  for (const char* p = list;; ++p) {
    if (*p == ',' || !*p) {
      paths.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  VelmarIdTableStruct table;
  VelmarIdTablePreinit(static_cast<uint32_t>(paths.size()), &table);
  int rc = 0;
  for (uint32_t t = 0; t < paths.size() && !rc; ++t) {
    rc = VelmarReadSumstats(paths[t].c_str(), t, 0, &table);
  }
  if (!rc) rc = VelmarMergeTraits(&table, 0, data);
  VelmarIdTableCleanup(&table);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: velmar_inputs_bench --sumstats <files> | --zn <file> [--threads n]\n",
          stderr);
    return 1;
  }
  if (strcmp(argv[1], "--ldscore") == 0) {
    VelmarLdscoreTableStruct table;
    VelmarLdscoreTablePreinit(&table);
    const int rc = VelmarReadLdscores(argv[2], nullptr, 0, &table);
    printf("%lu LD Scores\n", static_cast<unsigned long>(table.distinct_ct));
    VelmarLdscoreTableCleanup(&table);
    return rc;
  }
  const uint32_t threads = argc >= 5 ? static_cast<uint32_t>(atoi(argv[4])) : 1;
  VelmarDataStruct data;
  VelmarDataPreinit(&data);
  const int rc = strcmp(argv[1], "--zn") == 0 ? VelmarReadZn(argv[2], threads, &data)
                                              : ReadSumstatsFiles(argv[2], &data);
  if (rc) return 1;
  uint64_t id_bytes = data.variant_ct * sizeof(char*);
  if (data.id_bytes) {
    id_bytes += malloc_usable_size(data.id_bytes);
  } else {
    for (uint64_t r = 0; r < data.variant_ct; ++r) id_bytes += malloc_usable_size(data.ids[r]) + 8;
  }
  const uint64_t matrix_bytes = 2 * data.variant_ct * data.trait_ct * sizeof(double);
  printf("%lu variants x %u traits; merged set %.1f MiB (Z and N %.1f, IDs %.1f)\n",
         static_cast<unsigned long>(data.variant_ct), data.trait_ct,
         (matrix_bytes + id_bytes) / 1048576.0, matrix_bytes / 1048576.0,
         id_bytes / 1048576.0);
  VelmarDataCleanup(&data);
  return 0;
}

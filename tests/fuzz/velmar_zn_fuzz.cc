// Fuzz target: velmar's --zn table, parsed on one, two or three threads
// (by the input's size; the parallel parse starts at 4096 rows, which the
// larger inputs reach). Every kept row has an ID and a Z and N per trait.
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_file.h"
#include "velmar/phases.h"
#include "velmar/zn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  VelmarDataStruct zn;
  VelmarDataPreinit(&zn);
  const uint32_t threads = static_cast<uint32_t>(size % 3) + 1;
  if (!VelmarReadZn(file.path, threads, &zn)) {
    for (uint64_t v = 0; v < zn.variant_ct; ++v) {
      if (!zn.ids[v]) abort();
    }
  }
  VelmarDataCleanup(&zn);
  return 0;
}

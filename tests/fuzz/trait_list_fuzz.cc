// Fuzz target: the trait list of --rg-list and --h2-list. The input is the
// list file; the target reads it and names its traits, as the many-trait
// runs do before they open any trait. A list that reads must give one name
// slot per path, and naming either succeeds with a distinct, non-empty name
// per trait or fails.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tessar/runs/trait_list.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  std::vector<std::string> paths, names;
  if (TessarReadTraitList(file.path, &paths, &names)) return 0;
  if (names.size() != paths.size()) abort();
  for (const std::string& p : paths) {
    if (p.empty()) abort();
  }
  if (TessarTraitNames(paths, file.path, &names) == 0) {
    if (names.size() != paths.size()) abort();
    const std::set<std::string> distinct(names.begin(), names.end());
    if (distinct.size() != names.size() || distinct.count("")) abort();
  }
  return 0;
}

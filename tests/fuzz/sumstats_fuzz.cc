// Fuzz target: a .sumstats file as the regressions read it, with and
// without the allele columns required (the input's size picks which).
// Every kept row must have a Z that is a number, a positive N and, when
// alleles are required, one-byte alleles that are field bytes, upper-cased.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tessar/readers/sumstats.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

bool AlleleOk(char c) {
  return static_cast<unsigned char>(c) > 32 && !(c >= 'a' && c <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  TessarSumstatMap rows;
  uint32_t incomplete_ct = 0;
  const uint32_t alleles = size & 1;
  if (TessarReadSumstats(file.path, alleles, &rows, &incomplete_ct)) return 0;
  if (rows.values.size() != rows.keys.size()) abort();
  for (const TessarSumstatRowStruct& r : rows.values) {
    if (!(r.n > 0) || std::isnan(r.z)) abort();
    if (alleles && (!AlleleOk(r.a1) || !AlleleOk(r.a2))) abort();
  }
  return 0;
}

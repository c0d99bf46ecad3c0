// Fuzz target: a binary genotype fileset made of one input (the .bim up to
// the first NUL byte, the .fam up to the second, the .bed after it), read
// by the readers and then taken through the whole LD Score computation
// with a small variant window; and the same .bed bytes against the counts
// the readers found.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tessar/genotype/l2.h"
#include "tessar/genotype/panel.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

void WritePart(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  const uint8_t* end = data + size;
  const uint8_t* cut1 = static_cast<const uint8_t*>(memchr(data, 0, size));
  if (!cut1) return 0;
  const uint8_t* cut2 = static_cast<const uint8_t*>(memchr(cut1 + 1, 0, end - cut1 - 1));
  if (!cut2) return 0;
  const std::string prefix = FuzzOutputDir() + "/p";
  WritePart(prefix + ".bim", data, cut1 - data);
  WritePart(prefix + ".fam", cut1 + 1, cut2 - cut1 - 1);
  WritePart(prefix + ".bed", cut2 + 1, end - cut2 - 1);
  TessarPanelVariantsStruct variants;
  TessarPanelSamplesStruct samples;
  TessarBedStruct bed;
  std::string err;
  if (!TessarOpenBinaryFileset(prefix, &variants, &samples, &bed, &err)) {
    if (variants.cm.size() != TessarPanelVariantCt(variants)) abort();
    std::vector<unsigned char> rows(bed.row_bytes * TessarPanelVariantCt(variants));
    if (TessarBedRead(&bed, TessarPanelVariantCt(variants), rows.data(), &err)) abort();
  } else if (err.compare(0, 7, "Error: ") != 0 || err.back() != '\n') {
    abort();
  }
  TessarBedClose(&bed);
  TessarL2OptionsStruct opts;
  opts.window_kind = kTessarL2WindowSnps;
  opts.window = 3;
  opts.yes_really = size & 1;
  TessarL2SummaryStruct summary;
  const std::string out = FuzzOutputDir() + "/out";
  if (!TessarL2WriteFileset(prefix.c_str(), nullptr, TessarL2AnnotInputStruct(), opts,
                            out.c_str(), &summary, &err)) {
    if (summary.reference_ct == 0 || summary.printed_ct != summary.reference_ct) abort();
  }
  for (const char* suffix : {".bim", ".fam", ".bed", "out.l2.ldscore.gz", "out.l2.M",
                             "out.l2.M_5_50"}) {
    remove((suffix[0] == '.' ? prefix + suffix : FuzzOutputDir() + "/" + suffix).c_str());
  }
  return 0;
}

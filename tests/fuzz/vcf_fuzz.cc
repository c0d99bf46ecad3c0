// Fuzz target: one VCF, read record by record to the end, then taken
// through the whole LD Score computation with a kb window. Every record
// handed out has one genotype row of the header's samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessar/genotype/l2.h"
#include "tessar/genotype/vcf.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel2;
  FuzzFile file(data, size);
  std::string err;
  {
    TessarVcfStruct vcf;
    if (!TessarVcfOpen(file.path, &vcf, &err)) {
      TessarVcfRecordStruct rec;
      uint32_t got = 1;
      while (got && !TessarVcfNext(&vcf, &rec, &got, &err)) {
        if (got && rec.row.size() != (vcf.samples.size() + 3) / 4) abort();
      }
    }
  }
  TessarL2OptionsStruct opts;
  opts.window_kind = kTessarL2WindowKb;
  opts.window = 1;
  opts.yes_really = size & 1;
  opts.thread_ct = 1 + (size & 2) / 2;
  TessarL2SummaryStruct summary;
  const std::string out = FuzzOutputDir() + "/vcf";
  if (!TessarL2WriteFileset(nullptr, file.path, TessarL2AnnotInputStruct(), opts, out.c_str(),
                            &summary, &err)) {
    if (summary.reference_ct == 0) abort();
  } else if (err.compare(0, 7, "Error: ") != 0) {
    abort();
  }
  for (const char* suffix : {".l2.ldscore.gz", ".l2.M", ".l2.M_5_50"}) {
    remove((out + suffix).c_str());
  }
  return 0;
}

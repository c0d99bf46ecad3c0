// What the overlap matrix of the partitioned `tessar --h2 --overlap-annot
// --frqfile-chr` costs: TessarReadAnnot alone over the realistic-size data
// set's per-chromosome .annot and .frq files (bench/gen-data/make-realistic.sh):
//
//   annot_bench DATA_DIR [ROUNDS [PREFIX ANNOT_CT PER_CHROM]]
//
// Reads DATA_DIR/baseline/baseline.@ (97 annotations) with
// DATA_DIR/frq/ref.@ ROUNDS times (default 5), or, when given, the
// ANNOT_CT-column .annot files of PREFIX (one per chromosome when
// PER_CHROM is 1, else one file) without frequencies; prints, per round, the
// CPU time (user + system of the whole process, reader threads included)
// and the growth of the process's peak resident memory, then the median
// CPU. The first round's growth is what reading the overlap adds on top of
// an otherwise idle process.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessar/readers/annot.h"

namespace {

using namespace varnel2;

constexpr uint32_t kBaselineAnnots = 97;

double CpuNow() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

long PeakKib() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: annot_bench DATA_DIR [ROUNDS]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const bool own = argc > 5;
  const std::string ref_ld = own ? argv[3] : dir + "/baseline/baseline.";
  const std::string frq = dir + "/frq/ref.";
  const uint32_t annot_ct = own ? static_cast<uint32_t>(atoi(argv[4])) : kBaselineAnnots;
  const uint32_t per_chrom = own ? static_cast<uint32_t>(atoi(argv[5])) : 1;
  const std::vector<uint32_t> cts = {annot_ct};
  std::vector<double> cpu;
  for (int r = 0; r < rounds; ++r) {
    const long peak_before = PeakKib();
    const double start = CpuNow();
    std::vector<double> overlap;
    double row_ct = 0;
    if (TessarReadAnnot(ref_ld.c_str(), per_chrom, own ? nullptr : frq.c_str(), 1, annot_ct,
                        cts, &overlap, &row_ct)) {
      return 1;
    }
    cpu.push_back(CpuNow() - start);
    printf("round %d: %.3f s CPU, peak +%.1f MiB, %.0f rows\n", r + 1, cpu.back(),
           static_cast<double>(PeakKib() - peak_before) / 1024, row_ct);
  }
  std::sort(cpu.begin(), cpu.end());
  printf("median CPU %.3f s over %d rounds\n", cpu[cpu.size() / 2], rounds);
  return 0;
}

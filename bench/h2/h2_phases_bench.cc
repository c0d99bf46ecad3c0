// What bounds `tessar --h2` with one annotation: the CPU time and page
// faults of each step of the run, measured alone, one after another, on
// the realistic-size data set (bench/gen-data/make-realistic.sh):
//
//   h2_phases_bench DATA_DIR [ROUNDS]
//
// Steps: the reference LD Scores (DATA_DIR/ld/ref.), the weight LD Scores
// (DATA_DIR/ld/weights.) and their ID map, the summary statistics
// (DATA_DIR/sumstats/trait1.sumstats.gz) read plainly, the same read ahead
// with the reference rows looked up (as the driver runs it beside the
// weights), the join, and the regression. CPU is user + system time of
// the whole process (reader threads included); min and median over ROUNDS
// (default 5). Compare each reading step with `libdeflate-gunzip` of the
// same files to see what parsing adds to inflating.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tessar/common/id_map.h"
#include "tessar/readers/ldscore.h"
#include "tessar/readers/sumstats.h"
#include "tessar/regress/hsq.h"

namespace {

using namespace varnel2;

struct Usage {
  double cpu;
  long faults;
};

Usage Now() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return {static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
              1e-6 * static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec),
          r.ru_minflt};
}

// Per step, the usage of each round.
std::map<std::string, std::vector<Usage>> g_steps;

template <class Fn>
void Step(const char* name, Fn fn) {
  const Usage before = Now();
  fn();
  const Usage after = Now();
  g_steps[name].push_back({after.cpu - before.cpu, after.faults - before.faults});
}

// One run of the steps; false when an input fails.
bool Round(const std::string& dir) {
  const std::string ref_path = dir + "/ld/ref.";
  const std::string w_path = dir + "/ld/weights.";
  const std::string ss_path = dir + "/sumstats/trait1.sumstats.gz";
  TessarScoresStruct ref, wld;
  TessarIdMapStruct<double> weights;
  int failed = 0;
  Step("1 reference LD Scores", [&] { failed |= TessarReadLdscores(ref_path.c_str(), 1, &ref); });
  Step("2 weight LD Scores", [&] { failed |= TessarReadLdscores(w_path.c_str(), 1, &wld); });
  Step("3 weight ID map", [&] { TessarIdMapAdopt(&weights, &wld.ids, &wld.ld_scores); });
  uint32_t incomplete = 0;
  Step("4 summary statistics", [&] {
    TessarSumstatMap plain;
    failed |= TessarReadSumstats(ss_path.c_str(), 0, &plain, &incomplete);
  });
  TessarSumstatMap rows;
  std::vector<uint32_t> entries;
  TessarDataStruct data;
  Step("5 same, read ahead + lookups", [&] {
    TessarSumstatsAheadStruct ahead;
    TessarSumstatsAheadStart(ss_path.c_str(), 0, &ahead);
    TessarSumstatsAheadGiveRef(&ref, &ahead);
    size_t id_ct = 0;
    failed |= TessarSumstatsAheadTake(&ahead, &rows, &id_ct, &incomplete, &entries, &data);
  });
  if (failed) return false;
  Step("6 join", [&] { TessarMergeInPlace(&ref, weights, rows, 0, &data, &entries); });
  const uint32_t n = static_cast<uint32_t>(data.z.size());
  std::vector<double> chisq(n);
  for (uint32_t i = 0; i < n; ++i) chisq[i] = data.z[i] * data.z[i];
  const double m = static_cast<double>(n);
  const double cutoff = 30;
  TessarHsqResultStruct res;
  Step("7 regression", [&] {
    failed |= TessarHsqFit(chisq.data(), data.ld_scores.data(), data.ld_tot.data(),
                           data.w_ld.data(), data.n.data(), n, 1, &m, 200, nullptr,
                           &cutoff, &res);
  });
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: h2_phases_bench DATA_DIR [ROUNDS]\n", stderr);
    return 1;
  }
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  for (int r = 0; r < rounds; ++r) {
    if (!Round(argv[1])) return 1;
  }
  for (auto& step : g_steps) {
    std::vector<Usage>& u = step.second;
    std::sort(u.begin(), u.end(), [](const Usage& a, const Usage& b) { return a.cpu < b.cpu; });
    printf("%-30s CPU min %.3f s, median %.3f s; page faults %ld\n", step.first.c_str(),
           u[0].cpu, u[u.size() / 2].cpu, u[u.size() / 2].faults);
  }
  return 0;
}

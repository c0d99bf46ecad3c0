// The --h2-list run: the heritability of every trait of a list against LD
// Scores and weights read once. Each trait is read against the shared
// universe (trait_store.h), its merged rows rebuilt from it, and fitted and
// written by the same steps as --h2 (TessarH2FromMerged), so its
// <prefix>.<name>.h2 and .results equal those of its own --h2 run. One
// table, <prefix>.h2.tsv, holds a row per trait.
//
// The next trait is read on a thread of its own while the current one is
// fitted. A file that cannot be read fails the run (after the traits
// before it); a trait whose fit fails gets a logged reason and an NA row.
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "tessar/common/options.h"
#include "tessar/common/out_file.h"
#include "tessar/common/progress.h"
#include "tessar/runs/runs.h"
#include "tessar/runs/trait_store.h"

namespace varnel2 {

namespace {

// One trait read on a thread of its own.
struct ReadAheadStruct {
  TessarTraitStruct trait;
  std::string held;
  int failed = 0;
  std::thread thread;
};

void StartRead(const TessarUniverseStruct& u, const std::string& path, ReadAheadStruct* r) {
  r->trait = TessarTraitStruct();
  r->trait.path = path;
  r->held.clear();
  r->failed = 0;
  try {
    r->thread = std::thread([&u, r] { r->failed = TessarTraitRead(u, 0, &r->trait, &r->held); });
  } catch (const std::system_error&) {
    r->failed = TessarTraitRead(u, 0, &r->trait, &r->held);
  }
}

void FinishRead(ReadAheadStruct* r) {
  if (r->thread.joinable()) r->thread.join();
}

// The element i of a per-trait list as the first element of a list of one,
// so that the --h2 steps, which read element 0, see trait i's value.
std::vector<double> ElementAsFirst(const std::vector<double>& list, uint32_t i) {
  return {i < list.size() ? list[i] : NotAvailable()};
}

std::string Cell(double v) {
  if (std::isnan(v)) return "NA";
  char buf[40];
  snprintf(buf, sizeof(buf), "%.9g", v);
  return buf;
}

void AppendRow(const std::string& name, const std::string& path,
               const TessarH2SummaryStruct& s, std::string* table) {
  const double na = NotAvailable();
  *table += name + "\t" + path;
  for (double v : {s.ok ? s.h2 : na, s.ok ? s.h2_se : na, s.ok ? s.intercept : na,
                   s.ok ? s.intercept_se : na, s.ok ? s.ratio : na, s.ok ? s.ratio_se : na,
                   s.ok ? s.mean_chisq : na, s.ok ? s.lambda_gc : na}) {
    *table += "\t" + Cell(v);
  }
  *table += s.ok ? "\t" + std::to_string(s.n_snp) + "\t" + std::to_string(s.n_blocks) : "\tNA\tNA";
  *table += "\t" + Cell(s.ok ? s.m : na) + "\n";
}

int WriteTable(const std::string& path, const std::string& rows) {
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fputs("trait\tfile\th2\th2_se\tintercept\tintercept_se\tratio\tratio_se\tmean_chisq\t"
        "lambda_gc\tn_snp\tn_blocks\tm\n", out);
  fputs(rows.c_str(), out);
  if (TessarCloseOutput(out, path)) return 1;
  TessarLog("\nPer-trait table written to %s .\n", path.c_str());
  return 0;
}

// Fits one trait that has been read, logs and writes it; 1 after printing
// when the run must stop.
int FitTrait(const TessarUniverseStruct& u, const TessarTraitStruct& t, uint32_t i,
             uint32_t n, const TessarScoresStruct& ref, const char* ref_ld,
             uint32_t ref_ld_chr, const std::vector<double>& m, const TessarOptsStruct& opts,
             const std::string& prefix, TessarH2OverlapCacheStruct* overlap,
             std::string* table) {
  TessarLog("\nTrait %u/%u: %s\n", i + 1, n, t.name.c_str());
  TessarLog("Read summary statistics for %lu variants from %s",
            static_cast<unsigned long>(t.id_ct), t.path.c_str());
  if (t.incomplete_ct) TessarLog(" (%u incomplete rows dropped)", t.incomplete_ct);
  TessarLog(".\n");
  TessarOptsStruct trait_opts = opts;
  trait_opts.intercept_h2 = ElementAsFirst(opts.intercept_h2, i);
  trait_opts.samp_prev = ElementAsFirst(opts.samp_prev, i);
  trait_opts.pop_prev = ElementAsFirst(opts.pop_prev, i);
  TessarDataStruct data;
  TessarTraitGather(u, t, &data);
  TessarH2SummaryStruct s;
  std::string held;
  const std::string trait_prefix = prefix + "." + t.name;
  if (TessarH2FromMerged(&data, ref, ref_ld, ref_ld_chr, m, &trait_opts, trait_prefix.c_str(),
                         overlap, &held, &s)) {
    if (held.empty()) return 1;  // a file could not be written: printed already
    // "Error: <reason>" held for this trait: logged as the reason of its NA row.
    const std::string reason = held.compare(0, 7, "Error: ") == 0 ? held.substr(7) : held;
    TessarLog("WARNING: %s skipped: %s", t.name.c_str(), reason.c_str());
    s = TessarH2SummaryStruct();
  }
  AppendRow(t.name, t.path, s, table);
  return 0;
}

}  // namespace

int TessarEstimateH2List(const std::vector<std::string>& paths,
                         const std::vector<std::string>& names, TessarScoresStruct* ref,
                         const char* ref_ld, uint32_t ref_ld_chr,
                         TessarWeightMap* weight_ld_scores, const std::vector<double>& m,
                         const TessarOptsStruct* opts, const char* out_prefix) {
  const uint32_t n = static_cast<uint32_t>(paths.size());
  TessarUniverseStruct u;
  TessarUniverseBuild(ref, weight_ld_scores, &u);
  TessarLog("%u variants have reference and regression weight LD Scores.\n", u.row_ct);
  const std::string prefix(out_prefix);
  TessarH2OverlapCacheStruct overlap;
  std::string table;
  ReadAheadStruct slots[2];
  StartRead(u, paths[0], &slots[0]);
  TessarProgressStruct progress;
  TessarProgressStart(&progress, "h2 traits", n);
  int rc = 0;
  for (uint32_t i = 0; i < n && !rc; ++i) {
    ReadAheadStruct& cur = slots[i % 2];
    FinishRead(&cur);
    if (cur.failed) {
      fputs(cur.held.c_str(), stderr);
      rc = 1;
      break;
    }
    if (i + 1 < n) StartRead(u, paths[i + 1], &slots[(i + 1) % 2]);
    cur.trait.name = names[i];
    rc = FitTrait(u, cur.trait, i, n, *ref, ref_ld, ref_ld_chr, m, *opts, prefix, &overlap,
                  &table);
    cur.trait = TessarTraitStruct();
    TessarProgressUpdate(&progress, i + 1);
  }
  // A read still running after a failure is waited for; its result is unused.
  for (ReadAheadStruct& s : slots) FinishRead(&s);
  TessarProgressEnd(&progress);
  if (rc) return 1;
  return WriteTable(prefix + ".h2.tsv", table);
}

}  // namespace varnel2

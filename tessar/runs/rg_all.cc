// The --rg-all run: the genetic correlation of every pair of traits (or of
// one tile of the pairs, --rg-tile). Each trait is read and joined with the
// LD Scores once and held compactly (trait_store.h); each pair's rows are
// then the universe rows both traits hold with matching alleles, in
// reference order, with the same values, so its three fits, its numbers
// and its log lines are those of a one-pair --rg of the same two files.
//
// Threads: the traits are read, their own heritabilities fitted and the
// pairs computed on one worker per processor; every worker touches only
// its own scratch and result records. The log, the optional per-pair files
// and the tables are written by the main thread, pair by pair in order, so
// the output is the same whatever the thread count.
//
// Why it is fast: a pair whose rows are all of a trait's rows (traits
// munged against one variant list share their rows) reuses that trait's
// own heritability fit, which is then the same bit for bit; such a pair
// costs its join and its covariance fit.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/thread_group.h"
#include "tessar/common/options.h"
#include "tessar/common/progress.h"
#include "tessar/regress/gencov.h"
#include "tessar/regress/hsq.h"
#include "tessar/runs/rg_matrix.h"
#include "tessar/runs/rg_pair.h"
#include "tessar/runs/runs.h"
#include "tessar/runs/trait_store.h"

namespace varnel2 {

namespace {

// One rectangle of the pairs: first trait in [i0, i1], second in [j0, j1]
// (0-based, inclusive), first before second.
struct TileStruct {
  uint32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
};

// Reads "<i0>-<i1>,<j0>-<j1>" (trait numbers from 1 to n); false when it
// does not read.
bool ParseTile(const char* tile_text, uint32_t n, TileStruct* t) {
  unsigned long v[4];
  const char* p = tile_text;
  for (int k = 0; k < 4; ++k) {
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    v[k] = strtoul(p, &end, 10);
    p = end;
    const char want = k == 3 ? '\0' : (k == 1 ? ',' : '-');
    if (*p != want) return false;
    if (k < 3) ++p;
    if (v[k] < 1 || v[k] > n) return false;
  }
  if (v[0] > v[1] || v[2] > v[3]) return false;
  *t = TileStruct{static_cast<uint32_t>(v[0] - 1), static_cast<uint32_t>(v[1] - 1),
                  static_cast<uint32_t>(v[2] - 1), static_cast<uint32_t>(v[3] - 1)};
  return true;
}

// A trait's own heritability fit, on every row it holds with valid alleles
// (every row it holds with --no-check-alleles), with the two-step decision
// it gets as the first trait of a pair.
struct OwnFitStruct {
  bool two_step = false;
  double cutoff = 30;
  bool ignored = false;
  bool ok = false;
  uint32_t n = 0;
  TessarHsqResultStruct fit;
};

// Per worker, reused from pair to pair.
struct ScratchStruct {
  std::vector<uint32_t> rows;
  std::vector<double> z1, z2, n1, n2, ld, ld_tot, w_ld, stat;
};

struct PairResultStruct {
  uint32_t dropped = 0;
  uint32_t joined = 0;
  uint32_t removed = 0;
  uint32_t n = 0;
  std::string failure;  // the logged reason when the pair has no estimate
  TessarRgFitsStruct fits;
  TessarRgOutcome outcome = kTessarRgEstimated;
  TessarRgSummaryStruct s;
};

struct RunStruct {
  const TessarUniverseStruct* u = nullptr;
  const std::vector<double>* m = nullptr;
  const TessarOptsStruct* opts = nullptr;
  std::vector<TessarTraitStruct> traits;
  std::vector<OwnFitStruct> own;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

// Runs work(index, worker) for every index below count on one worker per
// processor (on the caller's thread when no thread can be started), while
// the caller's thread shows the progress.
void ParallelFor(uint32_t count, const char* what,
                 const std::function<void(uint32_t, uint32_t)>& work) {
  const uint32_t workers = std::max<uint32_t>(1, std::min(NumCpu(), count));
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> done{0};
  auto loop = [&](uint32_t w) {
    for (uint32_t k; (k = next.fetch_add(1)) < count;) {
      work(k, w);
      done.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < workers; ++w) {
    try {
      threads.emplace_back(loop, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  TessarProgressStruct progress;
  TessarProgressStart(&progress, what, count);
  if (threads.empty()) {
    loop(0);
  } else {
    while (done.load() < count) {
      TessarProgressUpdate(&progress, done.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::thread& t : threads) t.join();
  }
  TessarProgressEnd(&progress);
}

const double* FixedH2(const TessarOptsStruct& opts, uint32_t i, double* value) {
  if (opts.no_intercept) {
    *value = 1.0;
    return value;
  }
  if (const double* v = TessarOptAt(opts.intercept_h2, i)) {
    *value = *v;
    return value;
  }
  return nullptr;
}

// The LD Score columns of the rows (the universe's own arrays when the rows
// are all of them).
void GatherLd(const TessarUniverseStruct& u, const std::vector<uint32_t>& rows,
              ScratchStruct* sc, const double** ld, const double** ld_tot,
              const double** w_ld) {
  if (rows.size() == u.row_ct) {
    *ld = u.ld_scores.data();
    *ld_tot = u.ld_tot.data();
    *w_ld = u.w_ld.data();
    return;
  }
  const size_t a = u.annot_ct;
  sc->ld.resize(rows.size() * a);
  sc->ld_tot.resize(rows.size());
  sc->w_ld.resize(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    const size_t r = rows[k];
    for (size_t c = 0; c < a; ++c) sc->ld[k * a + c] = u.ld_scores[r * a + c];
    sc->ld_tot[k] = u.ld_tot[r];
    sc->w_ld[k] = u.w_ld[r];
  }
  *ld = sc->ld.data();
  *ld_tot = sc->ld_tot.data();
  *w_ld = sc->w_ld.data();
}

void FillN(const TessarTraitStruct& t, const std::vector<uint32_t>& rows,
           std::vector<double>* n) {
  n->resize(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) (*n)[k] = TessarTraitN(t, rows[k]);
}

std::string ShortageText(const double* two_step, const double* stat, uint32_t n,
                         uint32_t blocks) {
  uint32_t below = 0;
  for (uint32_t k = 0; k < n; ++k) below += stat[k] < *two_step;
  char buf[200];
  snprintf(buf, sizeof(buf),
           "only %u variants pass the two-step cutoff, fewer than the %u\n"
           "jackknife blocks",
           below, blocks);
  return buf;
}

// One heritability fit of a pair or of a trait alone; an empty string on
// success, else the reason.
std::string FitH2(const RunStruct& run, const double* chisq, const double* ld,
                  const double* ld_tot, const double* w_ld, const double* n, uint32_t rows,
                  uint32_t blocks, const double* fixed, const double* two_step,
                  TessarHsqResultStruct* out) {
  const uint32_t a = run.u->annot_ct;
  if (TessarRgTwoStepShortage(two_step, fixed, a, chisq, rows, blocks)) {
    return ShortageText(two_step, chisq, rows, blocks);
  }
  if (TessarHsqFit(chisq, ld, ld_tot, w_ld, n, rows, a, run.m->data(), blocks, fixed,
                   two_step, out)) {
    return "the heritability regression failed (singular design, or nonpositive\n"
           "regression weights)";
  }
  return std::string();
}

void FitOwn(const RunStruct& run, uint32_t i, ScratchStruct* sc, OwnFitStruct* own) {
  const TessarUniverseStruct& u = *run.u;
  const TessarTraitStruct& t = run.traits[i];
  const TessarOptsStruct& opts = *run.opts;
  sc->rows.clear();
  sc->z1.clear();
  for (uint32_t r = 0; r < u.row_ct; ++r) {
    const uint8_t c = t.code[r];
    if (!c || (!opts.no_check_alleles && !TessarAlleleSign(c, c))) continue;
    sc->rows.push_back(r);
    const double z = TessarTraitZ(t, r);
    sc->z1.push_back(z * z);
  }
  own->n = static_cast<uint32_t>(sc->rows.size());
  if (!own->n) return;
  const double *ld, *ld_tot, *w_ld;
  GatherLd(u, sc->rows, sc, &ld, &ld_tot, &w_ld);
  FillN(t, sc->rows, &sc->n1);
  double fixed_value;
  const double* fixed = FixedH2(opts, i, &fixed_value);
  const uint32_t blocks = std::min(own->n, opts.n_blocks);
  own->ok = FitH2(run, sc->z1.data(), ld, ld_tot, w_ld, sc->n1.data(), own->n, blocks, fixed,
                  own->two_step ? &own->cutoff : nullptr, &own->fit)
                .empty();
}

// The pair's rows: both traits present with matching alleles, then the
// chi^2 ceiling; z1 and z2 hold the Z values (the second aligned).
void JoinPair(const RunStruct& run, uint32_t i, uint32_t j, ScratchStruct* sc,
              PairResultStruct* res) {
  const TessarUniverseStruct& u = *run.u;
  const TessarTraitStruct& ti = run.traits[i];
  const TessarTraitStruct& tj = run.traits[j];
  const TessarOptsStruct& opts = *run.opts;
  const double ceiling2 = opts.chisq_max * opts.chisq_max;
  sc->rows.clear();
  sc->z1.clear();
  sc->z2.clear();
  const uint8_t* ci = ti.code.data();
  const uint8_t* cj = tj.code.data();
  for (uint32_t r = 0; r < u.row_ct; ++r) {
    if (!ci[r] || !cj[r]) continue;
    int sign = 1;
    if (!opts.no_check_alleles) {
      sign = TessarAlleleSign(ci[r], cj[r]);
      if (!sign) {
        ++res->dropped;
        continue;
      }
    }
    ++res->joined;
    const double z1 = TessarTraitZ(ti, r);
    const double z2 = sign < 0 ? -TessarTraitZ(tj, r) : TessarTraitZ(tj, r);
    if (opts.chisq_max_given && !(ceiling2 > ((z1 * z1) * z2) * z2)) {
      ++res->removed;
      continue;
    }
    sc->rows.push_back(r);
    sc->z1.push_back(z1);
    sc->z2.push_back(z2);
  }
  res->n = static_cast<uint32_t>(sc->rows.size());
}

// The first or second trait's heritability in the pair: the trait's own
// fit when the pair holds all its rows under the same two-step decision,
// else fitted on the pair's rows.
std::string PairH2(const RunStruct& run, uint32_t t, const std::vector<double>& z,
                   const double* ld, const double* ld_tot, const double* w_ld,
                   const std::vector<double>& n, uint32_t blocks, const double* fixed,
                   const double* two_step, ScratchStruct* sc, TessarHsqResultStruct* out) {
  const OwnFitStruct& own = run.own[t];
  const uint32_t rows = static_cast<uint32_t>(z.size());
  const bool same_two_step =
      own.two_step ? (two_step && *two_step == own.cutoff) : two_step == nullptr;
  if (own.ok && own.n == rows && same_two_step) {
    *out = own.fit;
    return std::string();
  }
  sc->stat.resize(rows);
  for (uint32_t k = 0; k < rows; ++k) sc->stat[k] = z[k] * z[k];
  return FitH2(run, sc->stat.data(), ld, ld_tot, w_ld, n.data(), rows, blocks, fixed,
               two_step, out);
}

void ComputePair(const RunStruct& run, uint32_t i, uint32_t j, ScratchStruct* sc,
                 PairResultStruct* res) {
  JoinPair(run, i, j, sc, res);
  if (!res->joined) {
    res->failure = "No variants in common between the two summary statistic files";
    return;
  }
  if (!res->n) {
    res->failure = "--chisq-max removed every variant";
    return;
  }
  const TessarOptsStruct& opts = *run.opts;
  const uint32_t a = run.u->annot_ct;
  const uint32_t n = res->n;
  const uint32_t blocks = std::min(n, opts.n_blocks);
  const double *ld, *ld_tot, *w_ld;
  GatherLd(*run.u, sc->rows, sc, &ld, &ld_tot, &w_ld);
  FillN(run.traits[i], sc->rows, &sc->n1);
  FillN(run.traits[j], sc->rows, &sc->n2);
  TessarRgInterceptsStruct pi;
  TessarRgPairIntercepts(opts, i, j, kTessarNoGencovIndex, &pi);
  const double* two_step = run.own[i].two_step ? &run.own[i].cutoff : nullptr;
  TessarRgFitsStruct& f = res->fits;
  res->failure = PairH2(run, i, sc->z1, ld, ld_tot, w_ld, sc->n1, blocks, pi.fixed_h2_1,
                        two_step, sc, &f.hsq1);
  if (res->failure.empty()) {
    res->failure = PairH2(run, j, sc->z2, ld, ld_tot, w_ld, sc->n2, blocks, pi.fixed_h2_k,
                          two_step, sc, &f.hsqk);
  }
  if (!res->failure.empty()) return;
  sc->stat.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    sc->stat[k] = std::max(sc->z1[k] * sc->z1[k], sc->z2[k] * sc->z2[k]);
  }
  if (TessarRgTwoStepShortage(two_step, pi.fixed_gencov, a, sc->stat.data(), n, blocks)) {
    res->failure = ShortageText(two_step, sc->stat.data(), n, blocks);
    return;
  }
  if (TessarGencovFit(sc->z1.data(), sc->z2.data(), ld, ld_tot, w_ld, sc->n1.data(),
                      sc->n2.data(), n, a, run.m->data(), blocks, f.hsq1.tot, f.hsqk.tot,
                      f.hsq1.intercept, f.hsqk.intercept, pi.fixed_gencov, two_step,
                      &f.gencov)) {
    res->failure = "the genetic covariance regression failed";
    return;
  }
  res->outcome = TessarRgCorrelate(f, &res->s);
}

// Logs pair k's section as a one-pair --rg logs it, writes its optional
// files, and fills its cells; 1 after printing when a file failed.
int EmitPair(const RunStruct& run, size_t k, bool log_two_step, const PairResultStruct& res,
             const std::string& prefix, TessarRgPairCellsStruct* cells) {
  const TessarOptsStruct& opts = *run.opts;
  const uint32_t i = run.pairs[k].first;
  const uint32_t j = run.pairs[k].second;
  const TessarTraitStruct& ti = run.traits[i];
  const TessarTraitStruct& tj = run.traits[j];
  TessarLog("\nComputing rg for pair %lu/%lu: phenotype 1 is %s, phenotype 2 is %s\n",
            static_cast<unsigned long>(k + 1), static_cast<unsigned long>(run.pairs.size()),
            ti.name.c_str(), tj.name.c_str());
  if (log_two_step) {
    TessarRgLogTwoStep(run.own[i].two_step ? &run.own[i].cutoff : nullptr, false);
  }
  if (res.dropped) {
    TessarLog("Dropped %u variants with mismatched or strand-ambiguous alleles.\n",
              res.dropped);
  }
  if (res.joined) {
    TessarLog("%u variants with valid alleles in both files.\n", res.joined);
    if (opts.chisq_max_given) {
      TessarLog("Removed %u variants with chi^2 > %g (%u remain).\n", res.removed,
                opts.chisq_max, res.n);
    }
    if (res.n) TessarWarnLength(res.n);
  }
  double h2_1 = NotAvailable();
  double h2_1_se = NotAvailable();
  if (!res.failure.empty()) {
    TessarLog("WARNING: %s; rg is NA for this pair.\n", res.failure.c_str());
  } else {
    TessarRgLogFits(res.fits, opts, i, j, true, "Heritability of phenotype 2/2");
    if ((opts.print_cov || opts.print_delete_vals) &&
        TessarRgWritePairFiles(prefix + "." + ti.name + "." + tj.name, res.fits, opts)) {
      return 1;
    }
    TessarRgLogCorrelation(res.s, res.outcome);
    h2_1 = res.fits.hsq1.tot;
    h2_1_se = res.fits.hsq1.tot_se;
  }
  cells->have = true;
  cells->rg = TessarRgCell(res.s.rg);
  cells->rg_se = TessarRgCell(res.s.rg_se);
  cells->rg_p = TessarRgCell(res.s.rg_p);
  cells->gcov_int = TessarRgCell(res.s.gcov_int);
  cells->row = TessarRgRow(ti.path, tj.path, h2_1, h2_1_se, res.s);
  return 0;
}

// Computes the pairs on the workers and emits them in order on this
// thread. Workers stay at most kWindow pairs ahead of the emitted ones, so
// that only so many results are held.
int RunPairs(RunStruct* run, bool log_two_step, const std::string& prefix,
             TessarRgTableStruct* table) {
  constexpr size_t kWindow = 64;
  const size_t count = run->pairs.size();
  const uint32_t n_traits = static_cast<uint32_t>(run->traits.size());
  std::vector<std::unique_ptr<PairResultStruct>> results(count);
  std::mutex mutex;
  std::condition_variable cond;
  size_t next = 0;
  size_t emitted = 0;
  bool stop = false;
  auto worker = [&]() {
    ScratchStruct sc;
    for (;;) {
      size_t k;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return stop || next >= count || next < emitted + kWindow; });
        if (stop || next >= count) return;
        k = next++;
      }
      std::unique_ptr<PairResultStruct> res(new PairResultStruct);
      ComputePair(*run, run->pairs[k].first, run->pairs[k].second, &sc, res.get());
      std::lock_guard<std::mutex> lock(mutex);
      results[k] = std::move(res);
      cond.notify_all();
    }
  };
  const uint32_t workers = static_cast<uint32_t>(std::max<size_t>(
      1, std::min<size_t>(NumCpu(), count)));
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < workers; ++w) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  ScratchStruct own_sc;  // for the caller's thread when no worker started
  TessarProgressStruct progress;
  TessarProgressStart(&progress, "rg pairs", count);
  int rc = 0;
  for (size_t k = 0; k < count && !rc; ++k) {
    std::unique_ptr<PairResultStruct> res;
    if (threads.empty()) {
      res.reset(new PairResultStruct);
      ComputePair(*run, run->pairs[k].first, run->pairs[k].second, &own_sc, res.get());
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      cond.wait(lock, [&] { return results[k] != nullptr; });
      res = std::move(results[k]);
    }
    const uint32_t i = run->pairs[k].first;
    const uint32_t j = run->pairs[k].second;
    rc = EmitPair(*run, k, log_two_step, *res, prefix,
                  &table->pairs[TessarRgPairIndex(n_traits, i, j)]);
    {
      std::lock_guard<std::mutex> lock(mutex);
      emitted = k + 1;
      if (rc) stop = true;
      cond.notify_all();
    }
    TessarProgressUpdate(&progress, k + 1);
  }
  for (std::thread& t : threads) t.join();
  TessarProgressEnd(&progress);
  return rc;
}

// Reads the traits the pairs need, on the workers; logs each in list
// order, and prints the first failure in list order.
int ReadTraits(RunStruct* run, const std::vector<uint8_t>& needed) {
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < needed.size(); ++i) {
    if (needed[i]) order.push_back(i);
  }
  std::vector<std::string> held(order.size());
  std::vector<int> failed(order.size(), 0);
  ParallelFor(static_cast<uint32_t>(order.size()), "reading traits",
              [&](uint32_t k, uint32_t) {
                failed[k] = TessarTraitRead(*run->u, 1, &run->traits[order[k]], &held[k]);
              });
  size_t bytes = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (failed[k]) {
      fputs(held[k].c_str(), stderr);
      return 1;
    }
    const TessarTraitStruct& t = run->traits[order[k]];
    TessarLog("Read summary statistics for %lu variants from %s.\n",
              static_cast<unsigned long>(t.id_ct), t.path.c_str());
    if (t.present_ct) {
      TessarLog("After merging with reference panel LD and regression weight LD, %lu\n"
                "variants remain.\n", static_cast<unsigned long>(t.present_ct));
    } else {
      TessarLog("WARNING: %s shares no variant with the LD Scores; its pairs are NA.\n",
                t.path.c_str());
    }
    bytes += TessarTraitBytes(t);
  }
  const double mib = static_cast<double>(bytes) / 1048576.0;
  TessarLog("%lu traits held in %.1f MiB (%.1f MiB per 100 traits).\n",
            static_cast<unsigned long>(order.size()), mib,
            order.empty() ? 0.0 : mib * 100.0 / static_cast<double>(order.size()));
  return 0;
}

// The two-step decision of every trait as the first of a pair, and whether
// one announcement serves every pair (logged here) or each pair logs its own.
bool DecideTwoStep(RunStruct* run, const std::vector<uint8_t>& needed) {
  const uint32_t a = run->u->annot_ct;
  bool same = true;
  int first = -1;
  bool ignored = false;
  for (uint32_t i = 0; i < needed.size(); ++i) {
    OwnFitStruct& own = run->own[i];
    own.two_step = TessarRgTwoStep(*run->opts, a, i, &own.cutoff, &own.ignored) != nullptr;
    ignored = ignored || own.ignored;
    if (!needed[i]) continue;
    if (first < 0) first = static_cast<int>(i);
    same = same && own.two_step == run->own[first].two_step;
  }
  if (ignored) TessarRgLogTwoStep(nullptr, true);
  if (same && first >= 0) {
    const OwnFitStruct& own = run->own[first];
    TessarRgLogTwoStep(own.two_step ? &own.cutoff : nullptr, false);
  }
  return !same;
}

void FillTraitCells(const RunStruct& run, const std::vector<uint8_t>& needed,
                    TessarRgTableStruct* table) {
  for (uint32_t i = 0; i < needed.size(); ++i) {
    TessarRgTraitCellsStruct& c = table->traits[i];
    c.name = run.traits[i].name;
    c.path = run.traits[i].path;
    if (!needed[i]) continue;
    c.have = true;
    const OwnFitStruct& own = run.own[i];
    const double na = NotAvailable();
    c.h2 = TessarRgCell(own.ok ? own.fit.tot : na);
    c.h2_se = TessarRgCell(own.ok ? own.fit.tot_se : na);
    c.intercept = TessarRgCell(own.ok ? own.fit.intercept : na);
    c.intercept_se = TessarRgCell(own.ok ? own.fit.intercept_se : na);
  }
}

}  // namespace

int TessarEstimateRgAll(const std::vector<std::string>& paths,
                        const std::vector<std::string>& names, const char* tile_text,
                        TessarScoresStruct* ref, TessarWeightMap* weight_ld_scores,
                        const std::vector<double>& m, const TessarOptsStruct* opts,
                        const char* out_prefix) {
  const uint32_t n = static_cast<uint32_t>(paths.size());
  TileStruct tile{0, n - 1, 0, n - 1};
  if (tile_text && !ParseTile(tile_text, n, &tile)) {
    fprintf(stderr,
            "Error: Invalid --rg-tile value '%s'; it takes <i0>-<i1>,<j0>-<j1>, trait\n"
            "numbers from 1 to %u with i0 <= i1 and j0 <= j1.\n",
            tile_text, n);
    return 1;
  }
  if (!opts->intercept_gencov.empty()) {
    fputs("Error: --intercept-gencov fixes the intercept of the pairs of the first\n"
          "trait of --rg; it cannot be combined with --rg-all.\n", stderr);
    return 1;
  }
  TessarUniverseStruct u;
  TessarUniverseBuild(ref, weight_ld_scores, &u);
  RunStruct run;
  run.u = &u;
  run.m = &m;
  run.opts = opts;
  run.traits.resize(n);
  run.own.resize(n);
  std::vector<uint8_t> needed(n, 0);
  for (uint32_t i = tile.i0; i <= tile.i1; ++i) {
    for (uint32_t j = std::max(tile.j0, i + 1); j <= tile.j1; ++j) {
      run.pairs.emplace_back(i, j);
      needed[i] = needed[j] = 1;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    run.traits[i].path = paths[i];
    run.traits[i].name = names[i];
  }
  TessarLog("%u variants have reference and regression weight LD Scores.\n", u.row_ct);
  if (ReadTraits(&run, needed)) return 1;
  // The IDs serve only the reading: the pairs join by universe row.
  u.ids = TessarIdMapStruct<uint32_t>();
  std::vector<uint32_t>().swap(u.next_same);
  const bool log_two_step_per_pair = DecideTwoStep(&run, needed);
  // The traits' own fits run one per worker; a partitioned fit then keeps
  // to its worker's thread.
  const uint32_t jknife_threads = g_tessar_jknife_threads;
  g_tessar_jknife_threads = 1;
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < n; ++i) {
    if (needed[i]) order.push_back(i);
  }
  ParallelFor(static_cast<uint32_t>(order.size()), "trait heritabilities",
              [&](uint32_t k, uint32_t) {
                ScratchStruct sc;
                FitOwn(run, order[k], &sc, &run.own[order[k]]);
              });
  TessarRgTableStruct table;
  TessarRgTableInit(n, &table);
  FillTraitCells(run, needed, &table);
  TessarLog("Computing rg for %lu pairs of %u traits.\n",
            static_cast<unsigned long>(run.pairs.size()), n);
  const std::string prefix(out_prefix);
  const int rc = RunPairs(&run, log_two_step_per_pair, prefix, &table);
  g_tessar_jknife_threads = jknife_threads;
  if (rc || TessarRgWriteTable(prefix, table)) return 1;
  if (tile_text) return TessarRgWriteTile(prefix, tile_text, table);
  return TessarRgWriteMatrices(prefix, table);
}

}  // namespace varnel2

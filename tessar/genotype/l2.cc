// LD Scores from a genotype panel: the sliding window, the work units and
// their threads; see l2.h.
//
// Work is cut into units of kUnitRows consecutive reference variants j.
// A unit computes the unbiased r^2 of every pair (j, k) with k >= j inside
// j's window, tile by tile, and adds both directions of each pair to a
// buffer of its own: row j gets r^2 a_k, row k gets r^2 a_j. Units run in
// parallel in batches; the owner then adds the units' buffers to the
// running sums in unit order, so every sum is taken in one fixed order
// whatever the thread count. After unit u is added, the rows of unit u are
// final (their pairs with earlier variants came from earlier units) and
// are written; variants before the next unit are dropped from the window.
#include "tessar/genotype/l2.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "foundation/thread_group.h"
#include "tessar/common/text_lines.h"
#include "tessar/genotype/l2_kernel.h"
#include "tessar/genotype/l2_source.h"
#include "tessar/genotype/l2_write.h"

namespace varnel2 {

namespace {

constexpr uint32_t kUnitRows = 128;  // also the tile width
constexpr uint32_t kUnitsPerThread = 4;
constexpr uint64_t kUnknown = ~0ULL;

// The reference variants of the current chromosome that are still needed:
// q (the index within the chromosome) from base to ct - 1. base is a
// multiple of 8, so variant q sits in lane q % 8 of a group of planes
// (l2_kernel.h); planes, mean and inv_sd hold whole groups.
struct WindowStruct {
  uint64_t base = 0;
  uint64_t ct = 0;
  uint64_t hi_known = 0;  // hi[q] is set for every q < hi_known
  uint32_t done = 0;      // the chromosome has no more variants
  uint32_t chr_idx = 0;
  double last_coord = 0;
  std::vector<uint64_t> planes;
  std::vector<double> mean;
  std::vector<double> inv_sd;
  std::vector<double> coord;
  std::vector<double> annot;
  std::vector<double> ld;
  std::vector<uint64_t> hi;
  std::vector<std::string> ids;
  std::vector<int64_t> bps;
};

struct UnitStruct {
  uint64_t j0, j1, kend;
  // (kend - j0) rows x col_ct. Grown without copying or clearing (every row
  // is written before it is read), so a larger unit costs no page faults
  // for data about to be overwritten.
  std::unique_ptr<double[]> t;
  size_t t_cap = 0;
};

struct ScratchStruct {
  std::vector<double> r;
};

struct EngineStruct {
  const TessarL2OptionsStruct* opts;
  TessarL2SourceStruct src;
  WindowStruct win;
  uint32_t col_ct = 1;
  uint32_t stride = 0;  // words per group of 8 variants' planes
  TessarPairScaleStruct scale;
  std::vector<UnitStruct> units;  // the batch
  uint32_t unit_ct = 0;
  std::atomic<uint32_t> next_unit{0};
  std::vector<ScratchStruct> scratch;
  uint64_t next_first = 0;  // first variant of the next unit to schedule
  uint64_t written_to = 0;  // rows before this are written
  std::vector<uint32_t> finished_chrs;
  TessarL2VariantStruct pending;
  std::vector<uint64_t> pending_planes;
  std::vector<double> pending_annot;
  uint32_t has_pending = 0;
  uint32_t source_done = 0;
  TessarL2OutStruct out;
};

inline size_t Off(const WindowStruct& w, uint64_t q) { return static_cast<size_t>(q - w.base); }

// --- One unit -------------------------------------------------------------

// The r^2 tile of rows [jstart, j1) and columns [k0, k1), zero outside
// each row's window and left of its diagonal.
void FillTile(const EngineStruct& e, uint64_t jstart, uint64_t j1, uint64_t k0, uint64_t k1,
              double* r) {
  const WindowStruct& w = e.win;
  const uint32_t kt = static_cast<uint32_t>(k1 - k0);
  for (uint64_t j = jstart; j != j1; ++j) {
    double* row = r + (j - jstart) * kt;
    const uint64_t klo = std::max(k0, j);
    const uint64_t khi = std::max(klo, std::min(k1, w.hi[Off(w, j)] + 1));
    std::fill(row, row + (klo - k0), 0.0);
    std::fill(row + (khi - k0), row + kt, 0.0);
    if (klo == khi) continue;
    TessarR2Row(w.planes.data(), w.mean.data(), w.inv_sd.data(), Off(w, j), Off(w, klo),
                Off(w, khi), e.scale, row + (klo - k0));
  }
}

void ComputeUnit(const EngineStruct& e, UnitStruct* u, ScratchStruct* s) {
  const WindowStruct& w = e.win;
  const uint32_t c = e.col_ct;
  // Every row of the buffer is written first by one product that starts it
  // from zero: the diagonal tile's rows, then each later tile's rows by
  // its transposed product; so the buffer is never cleared.
  const size_t need = (u->kend - u->j0) * c;
  if (need > u->t_cap) {
    u->t_cap = need + need / 4;
    u->t.reset(new double[u->t_cap]);
  }
  s->r.resize(static_cast<size_t>(kUnitRows) * kUnitRows);
  for (uint64_t k0 = u->j0; k0 < u->kend; k0 += kUnitRows) {
    const uint64_t k1 = std::min<uint64_t>(k0 + kUnitRows, u->kend);
    const uint32_t kt = static_cast<uint32_t>(k1 - k0);
    uint64_t jstart = u->j0;
    while (w.hi[Off(w, jstart)] < k0) ++jstart;
    const uint32_t rows = static_cast<uint32_t>(u->j1 - jstart);
    FillTile(e, jstart, u->j1, k0, k1, s->r.data());
    double* r = s->r.data();
    if (k0 == u->j0) {
      // The diagonal tile: mirror it and add both directions at once.
      for (uint32_t a = 0; a != rows; ++a) {
        for (uint32_t b = a + 1; b != kt; ++b) r[b * kt + a] = r[a * kt + b];
      }
      TessarAddProduct(r, kt, rows, kt, &w.annot[Off(w, k0) * c], c, c, u->t.get(), c, 1);
      continue;
    }
    TessarAddProduct(r, kt, rows, kt, &w.annot[Off(w, k0) * c], c, c,
                     &u->t[(jstart - u->j0) * c], c);
    TessarAddProductTransposed(r, kt, kt, rows, &w.annot[Off(w, jstart) * c], c, c,
                               &u->t[(k0 - u->j0) * c], c, 1);
  }
}

void RunUnits(EngineStruct* e, uint32_t tidx) {
  for (;;) {
    const uint32_t i = e->next_unit.fetch_add(1, std::memory_order_relaxed);
    if (i >= e->unit_ct) return;
    ComputeUnit(*e, &e->units[i], &e->scratch[tidx]);
  }
}

void* UnitThread(void* raw) {
  auto* arg = static_cast<ThreadGroupFuncArgStruct*>(raw);
  auto* e = static_cast<EngineStruct*>(arg->sharedp->m.work_ctx);
  do {
    RunUnits(e, arg->tidx);
  } while (!THREAD_BLOCK_FINISH(arg));
  return nullptr;
}

// --- The window -------------------------------------------------------------

double Coord(const TessarL2OptionsStruct& o, const TessarL2VariantStruct& v, uint64_t q) {
  switch (o.window_kind) {
    case kTessarL2WindowCm: return v.cm;
    case kTessarL2WindowKb: return static_cast<double>(v.bp);
    default: return static_cast<double>(q);
  }
}

double Reach(const TessarL2OptionsStruct& o) {
  return o.window_kind == kTessarL2WindowKb ? 1000.0 * o.window : o.window;
}

// Appends the pending variant to the window and closes the windows it
// lies beyond.
int Append(EngineStruct* e, std::string* err) {
  WindowStruct& w = e->win;
  const TessarL2VariantStruct& v = e->pending;
  const uint64_t q = w.ct;
  const double coord = Coord(*e->opts, v, q);
  if (q > 0 && coord < w.last_coord) {
    TessarSetError(err,
                   "Error: Variant %s is out of order: the panel's variants must be sorted\n"
                   "by %s within each chromosome.\n",
                   v.id.c_str(), e->opts->window_kind == kTessarL2WindowCm ? "cM" : "position");
    return 1;
  }
  const double reach = Reach(*e->opts);
  while (w.hi_known < q && coord - w.coord[Off(w, w.hi_known)] > reach) {
    w.hi[Off(w, w.hi_known++)] = q - 1;
  }
  const size_t off = Off(w, q);
  if (off % 8 == 0) {
    w.planes.resize(w.planes.size() + e->stride, 0);
    w.mean.resize(off + 8, 0.0);
    w.inv_sd.resize(off + 8, 0.0);
  }
  TessarPlanesToLane(e->pending_planes.data(), e->scale.plane_words,
                     static_cast<uint32_t>(off % 8), &w.planes[off / 8 * e->stride]);
  w.mean[off] = v.stats.mean;
  w.inv_sd[off] = v.stats.inv_sd;
  w.coord.push_back(coord);
  w.last_coord = coord;
  w.annot.insert(w.annot.end(), e->pending_annot.begin(), e->pending_annot.end());
  w.ld.insert(w.ld.end(), e->col_ct, 0.0);
  w.hi.push_back(kUnknown);
  w.ids.push_back(v.id);
  w.bps.push_back(v.bp);
  ++w.ct;
  e->has_pending = 0;
  return 0;
}

// Every open window ends at the chromosome's last variant. A window that
// never closed from the first variant on spans the chromosome.
int EndChromosome(EngineStruct* e, std::string* err) {
  WindowStruct& w = e->win;
  if (w.hi_known == 0 && w.ct >= 2 && !e->opts->yes_really) {
    const char* opt = e->opts->window_kind == kTessarL2WindowCm
                          ? "--ld-wind-cm"
                          : (e->opts->window_kind == kTessarL2WindowKb ? "--ld-wind-kb"
                                                                       : "--ld-wind-snps");
    TessarSetError(err,
                   "Error: The window of the first variant of chromosome %s reaches its last\n"
                   "variant (%s %g spans the whole chromosome). Check the .bim's cM\n"
                   "column (all 0?) or choose a smaller window; --yes-really allows it.\n",
                   e->src.variants.chr_names[w.chr_idx].c_str(), opt, e->opts->window);
    return 1;
  }
  while (w.hi_known < w.ct) w.hi[Off(w, w.hi_known++)] = w.ct - 1;
  w.done = 1;
  return 0;
}

// Reads the next reference variant into the pending slot.
int ReadPending(EngineStruct* e, std::string* err) {
  uint32_t got = 0;
  if (TessarL2SourceNext(&e->src, &e->pending, e->pending_planes.data(),
                         e->pending_annot.data(), &got, err)) {
    return 1;
  }
  e->has_pending = got;
  e->source_done = !got;
  return 0;
}

// Reads one more variant of the chromosome, or ends it.
int ReadMore(EngineStruct* e, std::string* err) {
  if (!e->has_pending && !e->source_done && ReadPending(e, err)) return 1;
  if (e->has_pending && e->pending.chr_idx == e->win.chr_idx) return Append(e, err);
  return EndChromosome(e, err);
}

// Drops the variants before q, in whole groups of 8, from the window.
void DropBefore(WindowStruct* w, uint64_t q, uint32_t stride, uint32_t c) {
  const size_t n = Off(*w, q) / 8 * 8;
  // Dropped only once they are twice what stays: each variant is moved
  // half a time on average.
  if (n < 4096 || n < 2 * (w->hi.size() - n)) return;
  w->planes.erase(w->planes.begin(), w->planes.begin() + n / 8 * stride);
  w->mean.erase(w->mean.begin(), w->mean.begin() + n);
  w->inv_sd.erase(w->inv_sd.begin(), w->inv_sd.begin() + n);
  w->coord.erase(w->coord.begin(), w->coord.begin() + n);
  w->annot.erase(w->annot.begin(), w->annot.begin() + n * c);
  w->ld.erase(w->ld.begin(), w->ld.begin() + n * c);
  w->hi.erase(w->hi.begin(), w->hi.begin() + n);
  w->ids.erase(w->ids.begin(), w->ids.begin() + n);
  w->bps.erase(w->bps.begin(), w->bps.begin() + n);
  w->base += n;
}

// --- Batches ----------------------------------------------------------------

// Schedules up to max_units ready units; 0 units when the chromosome is
// used up.
int FillBatch(EngineStruct* e, uint32_t max_units, std::string* err) {
  WindowStruct& w = e->win;
  e->unit_ct = 0;
  while (e->unit_ct < max_units) {
    const uint64_t j0 = e->next_first;
    while (!w.done && !(w.hi_known >= j0 + kUnitRows)) {
      if (ReadMore(e, err)) return 1;
    }
    if (j0 >= w.ct) break;
    UnitStruct& u = e->units[e->unit_ct++];
    u.j0 = j0;
    u.j1 = std::min<uint64_t>(j0 + kUnitRows, w.ct);
    u.kend = w.hi[Off(w, u.j1 - 1)] + 1;
    e->next_first = u.j1;
  }
  return 0;
}

void WriteRows(EngineStruct* e, uint64_t end) {
  WindowStruct& w = e->win;
  const TessarL2ListsStruct* lists = e->opts->lists;
  const std::string& chr = e->src.variants.chr_names[w.chr_idx];
  for (uint64_t q = e->written_to; q != end; ++q) {
    const std::string& id = w.ids[Off(w, q)];
    if (lists && lists->has_print && !lists->print_snps.count(id)) continue;
    TessarL2OutRow(chr, id, w.bps[Off(w, q)], &w.ld[Off(w, q) * e->col_ct], &e->out);
  }
  e->written_to = end;
}

// Adds the batch's buffers in unit order and writes the rows now final.
void CommitBatch(EngineStruct* e) {
  WindowStruct& w = e->win;
  const uint32_t c = e->col_ct;
  for (uint32_t i = 0; i != e->unit_ct; ++i) {
    const UnitStruct& u = e->units[i];
    double* ld = &w.ld[Off(w, u.j0) * c];
    const size_t n = (u.kend - u.j0) * c;
    for (size_t x = 0; x != n; ++x) ld[x] += u.t[x];
  }
  WriteRows(e, e->next_first);
  DropBefore(&w, e->next_first, e->stride, c);
}

int RunBatch(EngineStruct* e, ThreadGroupStruct* tg, std::string* err) {
  e->next_unit.store(0, std::memory_order_relaxed);
  const uint32_t worker_ct = tg->m.worker_ct;
  if (worker_ct) {
    tg->m.final_block = 0;
    if (SpawnThreads(tg)) {
      TessarSetError(err, "Error: thread creation failed.\n");
      return 1;
    }
  }
  RunUnits(e, worker_ct);
  if (worker_ct) JoinThreads(tg);
  CommitBatch(e);
  return 0;
}

// Starts the next chromosome with the pending variant.
int StartChromosome(EngineStruct* e, std::string* err) {
  const uint32_t chr = e->pending.chr_idx;
  if (std::find(e->finished_chrs.begin(), e->finished_chrs.end(), chr) !=
      e->finished_chrs.end()) {
    TessarSetError(err,
                   "Error: The variants of chromosome %s are not together: the panel must\n"
                   "list each chromosome's variants in one run.\n",
                   e->src.variants.chr_names[chr].c_str());
    return 1;
  }
  e->finished_chrs.push_back(chr);
  e->win = WindowStruct();
  e->win.chr_idx = chr;
  e->next_first = 0;
  e->written_to = 0;
  return Append(e, err);
}

int RunChromosomes(EngineStruct* e, ThreadGroupStruct* tg, std::string* err) {
  const uint32_t max_units = static_cast<uint32_t>(e->units.size());
  const uint64_t total = TessarL2SourceTotal(e->src);
  for (;;) {
    if (!e->has_pending && !e->source_done && ReadPending(e, err)) return 1;
    if (!e->has_pending) return 0;
    if (StartChromosome(e, err)) return 1;
    for (;;) {
      if (FillBatch(e, max_units, err)) return 1;
      if (e->unit_ct == 0) break;
      if (RunBatch(e, tg, err)) return 1;
      if (e->opts->progress) e->opts->progress(e->opts->progress_ctx, e->src.next, total);
    }
  }
}

int Setup(EngineStruct* e, ThreadGroupStruct* tg, std::string* err) {
  const uint32_t thread_ct = std::max<uint32_t>(1, e->opts->thread_ct);
  e->col_ct = e->src.col_ct;
  e->stride = static_cast<uint32_t>(TessarGroupWords(e->src.plane_words));
  e->scale.plane_words = e->src.plane_words;
  e->scale.sample_ct = e->src.sample_ct;
  e->scale.inv_n = 1.0 / static_cast<double>(e->src.sample_ct);
  e->scale.inv_n_m2 = 1.0 / (static_cast<double>(e->src.sample_ct) - 2.0);
  e->pending_planes.assign(3 * e->src.plane_words, 0);
  e->pending_annot.assign(e->col_ct, 0.0);
  e->units.resize(thread_ct * kUnitsPerThread);
  e->scratch.resize(thread_ct);
  if (thread_ct > 1) {
    if (SetThreadCt(thread_ct - 1, tg)) {
      TessarSetError(err, "Error: out of memory.\n");
      return 1;
    }
    tg->m.work_ctx = e;
    tg->m.worker_fn = UnitThread;
  }
  return 0;
}

int CheckWindow(const TessarL2OptionsStruct& opts, std::string* err) {
  if (!(opts.window >= 0) || opts.window > 1e300) {
    TessarSetError(err, "Error: The window size must be a non-negative number.\n");
    return 1;
  }
  if (!(opts.maf >= 0 && opts.maf <= 0.5)) {
    TessarSetError(err, "Error: --maf must be between 0 and 0.5.\n");
    return 1;
  }
  return 0;
}

int WriteCountFiles(const std::string& prefix, const TessarL2SummaryStruct& s,
                    std::string* err) {
  if (TessarL2WriteCounts(prefix + ".l2.M", s.m, err)) return 1;
  if (TessarL2WriteCounts(prefix + ".l2.M_5_50", s.m_5_50, err)) {
    TessarL2RemoveOutput(prefix + ".l2.M");
    return 1;
  }
  return 0;
}

int RunEngine(EngineStruct* e, const TessarL2AnnotInputStruct& annot, const char* bfile,
              const char* vcf, const std::string& prefix, TessarL2SummaryStruct* summary,
              std::string* err) {
  ThreadGroupStruct tg;
  PreinitThreads(&tg);
  int rc = CheckWindow(*e->opts, err) ||
           TessarL2SourceOpen(bfile, vcf, annot, *e->opts, &e->src, summary, err) ||
           Setup(e, &tg, err) ||
           TessarL2OutOpen(prefix + ".l2.ldscore.gz", summary->column_names, &e->out, err);
  if (!rc) rc = RunChromosomes(e, &tg, err);
  CleanupThreads(&tg);
  if (rc) {
    TessarL2OutAbort(&e->out);
    return 1;
  }
  if (summary->reference_ct == 0) {
    TessarL2OutAbort(&e->out);
    TessarSetError(err, "Error: No variants are left in the reference set of %s.\n",
                   vcf ? vcf : bfile);
    return 1;
  }
  summary->printed_ct = e->out.stats.row_ct;
  summary->stats = std::move(e->out.stats);
  if (TessarL2OutClose(&e->out, err)) return 1;
  if (WriteCountFiles(prefix, *summary, err)) {
    TessarL2RemoveOutput(prefix + ".l2.ldscore.gz");
    return 1;
  }
  return 0;
}

int ReadIdList(const char* path, uint32_t pairs, std::unordered_set<std::string>* set,
               std::string* err) {
  TessarStreamGuard guard;
  if (TessarOpenLines(path, &guard, err)) return 1;
  const char* line;
  TessarLineResult res;
  uint64_t line_no = 0;
  while ((res = TessarNextLine(&guard.txs, &line)) == kTessarLineOk) {
    ++line_no;
    const char* p = line;
    const char* f0;
    const char* f1;
    TessarNextField(&p, &f0);
    std::string key(f0, p);
    if (pairs) {
      if (!TessarNextField(&p, &f1)) {
        TessarSetError(err,
                       "Error: Line %llu of %s needs a family ID and an individual ID.\n",
                       static_cast<unsigned long long>(line_no), path);
        return 1;
      }
      key += '\t';
      key.append(f1, p);
    }
    set->insert(std::move(key));
  }
  return TessarFinishLines(path, &guard, res, err);
}

}  // namespace

int TessarL2ReadLists(const char* extract, const char* keep, const char* print_snps,
                      TessarL2ListsStruct* lists, std::string* err) {
  lists->has_extract = extract != nullptr;
  lists->has_keep = keep != nullptr;
  lists->has_print = print_snps != nullptr;
  if (extract && ReadIdList(extract, 0, &lists->extract, err)) return 1;
  if (keep && ReadIdList(keep, 1, &lists->keep, err)) return 1;
  if (print_snps && ReadIdList(print_snps, 0, &lists->print_snps, err)) return 1;
  return 0;
}

int TessarL2WriteFileset(const char* bfile_prefix, const char* vcf_path,
                         const TessarL2AnnotInputStruct& annot,
                         const TessarL2OptionsStruct& opts, const char* out_prefix,
                         TessarL2SummaryStruct* summary, std::string* err) {
  *summary = TessarL2SummaryStruct();
  if ((bfile_prefix != nullptr) == (vcf_path != nullptr)) {
    TessarSetError(err, "Error: Give exactly one of --bfile, --bfile-chr and --vcf.\n");
    return 1;
  }
  std::unique_ptr<EngineStruct> e(new EngineStruct);
  e->opts = &opts;
  return RunEngine(e.get(), annot, bfile_prefix, vcf_path, out_prefix, summary, err);
}

int TessarL2FromMatrix(const char* bfile_prefix, const TessarL2OptionsStruct& opts,
                       const std::vector<std::string>& annot_names,
                       const double* annot_values, const char* out_prefix,
                       TessarL2SummaryStruct* summary, std::string* err) {
  TessarL2AnnotInputStruct annot;
  annot.names = &annot_names;
  annot.values = annot_values;
  return TessarL2WriteFileset(bfile_prefix, nullptr, annot, opts, out_prefix, summary, err);
}

}  // namespace varnel2

// The cell-type-specific run (see cts.h).
#include "tessar/runs/cts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/text_stream.h"
#include "tessar/common/id_map.h"
#include "tessar/common/options.h"
#include "tessar/common/out_file.h"
#include "tessar/common/table_stream.h"
#include "tessar/common/text_lines.h"
#include "tessar/readers/ldscore.h"
#include "tessar/readers/sumstats.h"
#include "tessar/regress/hsq.h"
#include "tessar/regress/regress.h"
#include "tessar/runs/runs.h"

namespace varnel2 {
namespace {

constexpr uint32_t kChromCt = 22;

// Cell types fitted together: their rows are walked once for all of them,
// so that each row's baseline values are scaled (a division each) and
// brought from memory once per batch rather than once per cell type.
constexpr uint32_t kBatchCt = 4;

// One cell type read and waiting for its fit: its name, column count x,
// counts (its own, then the baseline's), LD Score columns (rows x x) and
// row totals.
struct CtsPendingStruct {
  std::string name;
  uint32_t x = 0;
  std::vector<double> m;
  std::vector<double> lead;
  std::vector<double> totals;
};

// What every cell type's regression shares: the merged data after the
// chi-square ceiling (its LD Scores are the baseline columns of every
// design), its chi-squares, the map from merged ID to row, the intercept
// treatment and the block count; and the per-cell-type buffers, kept from
// one batch to the next so that they are allocated (and their pages
// faulted in) once. The design is never copied: the engine reads each
// row's cell-type columns from a pending cell type's lead and its baseline
// columns from the merged matrix.
struct CtsRunStruct {
  TessarDataStruct data;
  std::vector<double> chisq;
  TessarIdMapStruct<uint32_t> row_of;
  double fixed_value = 1.0;
  const double* fixed = nullptr;
  uint32_t blocks = 0;
  CtsPendingStruct pending[kBatchCt];
  uint32_t pending_ct = 0;
  std::vector<uint8_t> covered;
  TessarLdscoreCacheStruct ld_cache;  // the control fileset named on every line
};

// Reads and merges the summary statistics, applies the chi-square ceiling
// and sets up everything the cell types share.
int PrepareCtsRun(const char* sumstats_path, TessarScoresStruct* ref,
                  const TessarWeightMap& weight_ld_scores,
                  const TessarOptsStruct* opts, CtsRunStruct* run) {
  TessarDataStruct& data = run->data;
  {
    TessarSumstatMap rows;
    uint32_t incomplete = 0;
    if (TessarReadSumstats(sumstats_path, 0, &rows, &incomplete)) return 1;
    // The line reader's whole-file buffers, freed in its thread's pool of
    // the allocator, would stay resident beside the baseline matrix.
    TessarReleaseFreedMemory();
    TessarLog("Read summary statistics for %lu variants from %s.\n",
              static_cast<unsigned long>(rows.keys.size()), sumstats_path);
    TessarMergeInPlace(ref, weight_ld_scores, rows, 0, &data);
  }
  if (data.z.empty()) {
    fputs("Error: No variants remain after merging the summary statistics with the LD\n"
          "Scores.\n", stderr);
    return 1;
  }
  TessarLog("After merging with reference panel LD and regression weight LD, %u variants\n"
            "remain.\n", static_cast<uint32_t>(data.z.size()));
  double ceiling = opts->chisq_max;
  if (!opts->chisq_max_given) {
    double n_max = 0;
    for (double v : data.n) n_max = std::max(n_max, v);
    ceiling = std::max(80.0, 0.001 * n_max);
  }
  TessarFilterChisq(ceiling, &data, 0);
  if (data.z.empty()) {
    fputs("Error: --chisq-max removed every variant.\n", stderr);
    return 1;
  }
  TessarReleaseSpareCapacity(&data.ld_scores);
  const uint32_t n = static_cast<uint32_t>(data.z.size());
  TessarWarnLength(n);
  run->blocks = std::min(opts->n_blocks, n);
  if (opts->no_intercept) {
    run->fixed = &run->fixed_value;
  } else if (const double* given = TessarOptAt(opts->intercept_h2, 0)) {
    run->fixed_value = *given;
    run->fixed = &run->fixed_value;
  }
  run->chisq.resize(n);
  for (uint32_t i = 0; i < n; ++i) run->chisq[i] = data.z[i] * data.z[i];
  TessarIdMapReserve(&run->row_of, n);
  for (uint32_t i = 0; i < n; ++i) {
    TessarIdMapInsert(&run->row_of, data.ids[i].data(), data.ids[i].size(), i);
  }
  std::vector<std::string>().swap(data.ids);  // the map holds its own keys
  return 0;
}

// The cell type's variant counts, one per LD Score column, into *m. The
// failure's message is held in *held when held is given.
int ReadCellTypeM(const std::string& ld_arg, uint32_t per_chrom, uint32_t x,
                  const TessarOptsStruct* opts, std::vector<double>* m, std::string* held) {
  uint32_t reported = 0;
  if (!TessarReadM(ld_arg.c_str(), per_chrom, opts->not_m_5_50, m, &reported, held) &&
      m->size() == x) {
    return 0;
  }
  TessarFailMessage(held, "Error: Could not read %s for %s from its %s file%s.\n",
                    x == 1 ? "a variant count" : "one variant count per annotation",
                    ld_arg.c_str(), opts->not_m_5_50 ? ".l2.M" : ".l2.M_5_50",
                    per_chrom ? "s" : "");
  return 1;
}

// Copies the cell type's x LD Scores into the rows of *lead_out (x values each) of
// the merged variants it names, each merged variant once; returns the
// number of merged variants it left uncovered. Each cell-type ID names one
// variant, so the order of the walk does not change the result. Fast
// because a cell type usually lists the variants in the reference's order,
// as the merged rows are: a first walk compares each row's ID with the next
// merged ID only, and the hash map is consulted (for the rows that walk did
// not cover) only when it falls short.
uint32_t JoinCellType(const TessarScoresStruct& cts, uint32_t x, CtsRunStruct* run,
                      std::vector<double>* lead_out) {
  const std::vector<std::string>& merged_ids = run->row_of.keys;  // row order
  const uint32_t n = static_cast<uint32_t>(merged_ids.size());
  run->covered.assign(n, 0);
  lead_out->resize(static_cast<size_t>(n) * x);
  const std::vector<std::string>& ids = cts.ids;
  const size_t rows = ids.size();
  double* lead = lead_out->data();
  auto take = [&](size_t r, uint32_t row) {
    run->covered[row] = 1;
    const double* src = cts.ld_scores.data() + r * x;
    double* dst = lead + static_cast<size_t>(row) * x;
    for (uint32_t k = 0; k < x; ++k) dst[k] = src[k];
  };
  uint32_t next = 0;
  for (size_t r = 0; r < rows && next < n; ++r) {
    if (ids[r] == merged_ids[next]) take(r, next++);
  }
  if (next == n) return 0;
  uint32_t covered_ct = next;
  for (size_t r = 0; r < rows; ++r) {
    const uint32_t* row = TessarIdMapFind(run->row_of, ids[r]);
    if (!row || run->covered[*row]) continue;
    take(r, *row);
    ++covered_ct;
  }
  return n - covered_ct;
}

// Each row's LD Score total for the first count pending cell types: its x cell-type
// values from 0.0, then its a baseline values, in column order. Hot: one
// pass over the baseline matrix per batch, eight rows at a time (they stay
// in the first-level cache while every cell type's sums use them), so that
// eight independent chains of additions run side by side; each sum keeps
// its own order.
void BatchTotals(uint32_t count, CtsRunStruct* run) {
  constexpr size_t kRows = 8;
  const double* base = run->data.ld_scores.data();
  const uint32_t a = run->data.annot_ct;
  const size_t n = run->chisq.size();
  for (uint32_t g = 0; g < count; ++g) run->pending[g].totals.resize(n);
  for (size_t i = 0; i < n; i += kRows) {
    const size_t rows = std::min(kRows, n - i);
    for (uint32_t g = 0; g < count; ++g) {
      const uint32_t x = run->pending[g].x;
      const double* lead = run->pending[g].lead.data();
      double t[kRows] = {};
      for (uint32_t k = 0; k < x; ++k) {
        for (size_t r = 0; r < rows; ++r) t[r] += lead[(i + r) * x + k];
      }
      for (uint32_t k = 0; k < a; ++k) {
        for (size_t r = 0; r < rows; ++r) t[r] += base[(i + r) * a + k];
      }
      for (size_t r = 0; r < rows; ++r) run->pending[g].totals[i + r] = t[r];
    }
  }
}

// Reads one cell type's LD Scores and counts into *cell (x, its own counts
// then the baseline's, lead); 1 after printing the failure, or holding its
// message in *held when held is given.
int ReadCellType(const std::string& ld_arg, const std::vector<double>& base_m,
                 const TessarOptsStruct* opts, CtsRunStruct* run, CtsPendingStruct* cell,
                 std::string* held) {
  const uint32_t per_chrom = TessarCtsPerChrom(ld_arg.c_str()) ? 1 : 0;
  TessarScoresStruct cts;
  if (TessarReadLdscoresCached(ld_arg.c_str(), per_chrom, &run->ld_cache, &cts, held)) {
    return 1;
  }
  cell->x = static_cast<uint32_t>(cts.annot_names.size());
  if (ReadCellTypeM(ld_arg, per_chrom, cell->x, opts, &cell->m, held)) return 1;
  const uint32_t missing = JoinCellType(cts, cell->x, run, &cell->lead);
  if (missing) {
    TessarFailMessage(
        held,
        "Error: %u of the regression variants are missing from %s's LD Scores.  The\n"
        "cell-type LD Scores have to cover every variant the baseline ones do.\n",
        missing, cell->name.c_str());
    return 1;
  }
  cell->m.insert(cell->m.end(), base_m.begin(), base_m.end());
  return 0;
}

// The partitioned heritability regressions of the pending cell types (all
// with the same column count): each cell type's columns in front of the
// baseline annotations, with its counts. Appends each one's reported rows
// in list order: the coefficient and standard error of its first column
// (every column with --print-all-cts), as the heritability model derives
// them from the jackknife (coefficient = estimate / mean N, its variance
// likewise scaled by the squared mean N); nothing else of the model is
// needed here. A failed fit prints its message and returns 1 (the earlier
// cell types' rows are kept, the run fails anyway). Empties the batch.
int FitBatch(const TessarOptsStruct* opts, CtsRunStruct* run,
             std::vector<TessarCtsRowStruct>* rows) {
  const uint32_t count = run->pending_ct;
  run->pending_ct = 0;
  if (!count) return 0;
  const TessarDataStruct& data = run->data;
  const uint32_t n = static_cast<uint32_t>(run->chisq.size());
  BatchTotals(count, run);
  TessarRegCtxStruct ctxs[kBatchCt];
  for (uint32_t g = 0; g < count; ++g) {
    const CtsPendingStruct& cell = run->pending[g];
    double m_tot = 0.0;
    for (double v : cell.m) m_tot += v;
    TessarRegCtxStruct& ctx = ctxs[g];
    ctx.kind = 0;
    ctx.ld = data.ld_scores.data();
    ctx.ld_lead = cell.lead.data();
    ctx.lead_ct = cell.x;
    ctx.ld_tot = cell.totals.data();
    ctx.w_ld = data.w_ld.data();
    ctx.n = data.n.data();
    ctx.n_annot = cell.x + data.annot_ct;
    ctx.m_tot = m_tot;
    ctx.intercept_hsq1 = 1.0;
    ctx.intercept_hsq2 = 1.0;
  }
  TessarJknifeStruct jknifes[kBatchCt];
  int results[kBatchCt];
  double nbar = 0;
  TessarRegressBatch(ctxs, count, run->chisq.data(), n, run->blocks, run->fixed, 1.0,
                     jknifes, &nbar, results);
  const double nbar2 = nbar * nbar;
  for (uint32_t g = 0; g < count; ++g) {
    const CtsPendingStruct& cell = run->pending[g];
    if (results[g]) {
      fprintf(stderr, "Error: The regression failed for cell type %s.\n",
              cell.name.c_str());
      return 1;
    }
    const TessarJknifeStruct& j = jknifes[g];
    const uint32_t p = j.n_params;
    const uint32_t reported = opts->print_all_cts ? cell.x : 1;
    for (uint32_t c = 0; c < reported; ++c) {
      const double coef = j.est[c] / nbar;
      const double coef_se = sqrt(j.jknife_cov[static_cast<size_t>(c) * p + c] / nbar2);
      rows->push_back({c ? cell.name + "_" + std::to_string(c) : cell.name, coef,
                       coef_se, TessarCtsPValue(coef, coef_se)});
    }
  }
  return 0;
}

// Reads one cell type into the batch, fitting the batch first when it is
// full or holds cell types of another column count, or when this one fails
// to read: the cell types before a failure are fitted before the failure is
// reported, so the first failure in list order is the one printed.
int AddCellType(const std::string& name, const std::string& ld_arg,
                const std::vector<double>& base_m, const TessarOptsStruct* opts,
                CtsRunStruct* run, std::vector<TessarCtsRowStruct>* rows) {
  if (run->pending_ct == kBatchCt && FitBatch(opts, run, rows)) return 1;
  CtsPendingStruct* cell = &run->pending[run->pending_ct];
  cell->name = name;
  // With cell types waiting for their fit, a failure's message is held
  // until they are fitted: the first failure in list order is the one
  // printed.
  std::string held;
  if (ReadCellType(ld_arg, base_m, opts, run, cell, run->pending_ct > 0 ? &held : nullptr)) {
    if (FitBatch(opts, run, rows)) return 1;
    fputs(held.c_str(), stderr);
    return 1;
  }
  if (run->pending_ct && run->pending[0].x != cell->x) {
    // This cell type starts the next batch; the others are fitted first.
    CtsPendingStruct incoming;
    std::swap(incoming, *cell);
    if (FitBatch(opts, run, rows)) return 1;
    std::swap(run->pending[0], incoming);
    run->pending_ct = 1;
    return 0;
  }
  ++run->pending_ct;
  return 0;
}

// Walks the list file, fitting each cell type in order; *cell_ct counts
// them.
int RunCellTypeList(const char* list_path, const std::vector<double>& base_m,
                    const TessarOptsStruct* opts, CtsRunStruct* run,
                    std::vector<TessarCtsRowStruct>* rows, uint32_t* cell_ct) {
  TessarStreamGuard guard;
  TextStreamStruct* txs = &guard.txs;
  if (TextStreamOpen(list_path, txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", list_path);
    return 1;
  }
  const char* p = nullptr;
  TessarLineResult got;
  while ((got = TessarNextLine(txs, &p)) == kTessarLineOk) {  // to the first empty line
    if (*p == '#') continue;
    const char* name_end = FieldEnd(p);
    const char* arg = SkipBlanks(name_end);
    if (!IsFieldByte(*arg)) {
      if (FitBatch(opts, run, rows)) return 1;
      fprintf(stderr, "Error: Each %s line needs a cell type name and its LD Scores.\n",
              list_path);
      return 1;
    }
    // Copied out: the line's bytes are the reader's again at its next advance.
    const std::string name(p, name_end);
    const std::string ld_arg(arg, FieldEnd(arg));
    ++*cell_ct;
    if (AddCellType(name, ld_arg, base_m, opts, run, rows)) return 1;
  }
  // The cell types read before a failure of the reader are fitted first.
  if (FitBatch(opts, run, rows)) return 1;
  if (got == kTessarLineFail || guard.Close()) {
    fprintf(stderr, "Error: Failed to read %s.\n", list_path);
    return 1;
  }
  return 0;
}

}  // namespace

double TessarCtsPValue(double coef, double coef_se) {
  return 0.5 * std::erfc((coef / coef_se) * 0.7071067811865475);
}

void TessarSortCtsRows(std::vector<TessarCtsRowStruct>* rows) {
  std::stable_sort(rows->begin(), rows->end(),
                   [](const TessarCtsRowStruct& a, const TessarCtsRowStruct& b) {
                     return std::isnan(b.p_value) ? !std::isnan(a.p_value)
                                                  : a.p_value < b.p_value;
                   });
}

bool TessarCtsPerChrom(const char* ld_arg) {
  std::vector<std::string> sets;
  TessarSplitComma(ld_arg, &sets);
  std::string path;
  for (uint32_t chrom = 1; chrom <= kChromCt; ++chrom) {
    if (!TessarFindLdscorePath(TessarSubChr(sets[0], chrom), 0, &path)) return true;
  }
  return false;
}

int TessarWriteCtsResults(const std::string& path,
                          const std::vector<TessarCtsRowStruct>& rows) {
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fputs("Name\tCoefficient\tCoefficient_std_error\tCoefficient_P_value\n", out);
  for (const TessarCtsRowStruct& r : rows) {
    fprintf(out, "%s\t%.9g\t%.9g\t%.9g\n", r.name.c_str(), r.coef, r.coef_se,
            r.p_value);
  }
  return TessarCloseOutput(out, path);
}

int TessarEstimateH2Cts(const char* sumstats_path, TessarScoresStruct* ref,
                        const TessarWeightMap& weight_ld_scores,
                        const std::vector<double>& m,
                        const TessarOptsStruct* opts, const char* out_prefix) {
  if (!opts->ref_ld_chr_cts) {
    fputs("Error: --h2-cts needs --ref-ld-chr-cts, a file naming one cell type and\n"
          "its LD Scores per line.\n", stderr);
    return 1;
  }
  CtsRunStruct run;
  if (PrepareCtsRun(sumstats_path, ref, weight_ld_scores, opts, &run)) return 1;
  std::vector<TessarCtsRowStruct> rows;
  uint32_t cell_ct = 0;
  const char* list_path = opts->ref_ld_chr_cts;
  if (RunCellTypeList(list_path, m, opts, &run, &rows, &cell_ct)) return 1;
  if (rows.empty()) {
    fprintf(stderr, "Error: No cell types read from %s.\n", list_path);
    return 1;
  }
  const uint32_t a = run.data.annot_ct;
  TessarLog("Ran %u cell-type regressions, each with the %u baseline annotation%s.\n",
            cell_ct, a, a == 1 ? "" : "s");
  TessarSortCtsRows(&rows);
  const std::string path = std::string(out_prefix) + ".cell_type_results.txt";
  if (TessarWriteCtsResults(path, rows)) return 1;
  TessarLog("Results written to %s , sorted by p-value.\n", path.c_str());
  return 0;
}

}  // namespace varnel2

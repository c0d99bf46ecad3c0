// The cell-type-specific run (see cts.h).
#include "tessar/cts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/text_stream.h"
#include "tessar/cli.h"
#include "tessar/hsq.h"
#include "tessar/id_map.h"
#include "tessar/ldscore.h"
#include "tessar/out_file.h"
#include "tessar/runs.h"
#include "tessar/sumstats.h"
#include "tessar/table_stream.h"

namespace varnel2 {
namespace {

constexpr uint32_t kChromCt = 22;

// What every cell type's regression shares: the merged data after the
// chi-square ceiling, its chi-squares, the map from merged ID to row, the
// intercept treatment and the block count; and the per-cell-type buffers,
// kept from one cell type to the next so that the large ones are allocated
// (and their pages faulted in) once.
struct CtsRunStruct {
  TessarDataStruct data;
  std::vector<double> chisq;
  TessarIdMapStruct<uint32_t> row_of;
  double fixed_value = 1.0;
  const double* fixed = nullptr;
  uint32_t blocks = 0;
  std::vector<double> design;  // rows x (cell-type columns + baseline)
  uint32_t baseline_at = 0;    // first baseline column of design; 0 if none
  std::vector<double> totals;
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

// The cell type's variant counts, one per LD Score column, into *m.
int ReadCellTypeM(const std::string& ld_arg, uint32_t per_chrom, uint32_t x,
                  const TessarOptsStruct* opts, std::vector<double>* m) {
  uint32_t reported = 0;
  if (!TessarReadM(ld_arg.c_str(), per_chrom, opts->not_m_5_50, m, &reported) &&
      m->size() == x) {
    return 0;
  }
  fprintf(stderr, "Error: Could not read %s for %s from its %s file%s.\n",
          x == 1 ? "a variant count" : "one variant count per annotation",
          ld_arg.c_str(), opts->not_m_5_50 ? ".l2.M" : ".l2.M_5_50",
          per_chrom ? "s" : "");
  return 1;
}

// Copies the cell type's x LD Scores into columns 0 .. x - 1 of the design
// rows of the merged variants it names (width values per row), each merged
// variant once; returns the number of merged variants it left uncovered.
// Each cell-type ID names one variant, so the order of the walk does not
// change the result. Fast because a cell type usually lists the variants in
// the reference's order, as the merged rows are: a first walk compares each
// row's ID with the next merged ID only, and the hash map is consulted (for
// the rows that walk did not cover) only when it falls short.
uint32_t JoinCellType(const TessarScoresStruct& cts, uint32_t x, uint32_t width,
                      CtsRunStruct* run) {
  const std::vector<std::string>& merged_ids = run->row_of.keys;  // row order
  const uint32_t n = static_cast<uint32_t>(merged_ids.size());
  run->covered.assign(n, 0);
  const std::vector<std::string>& ids = cts.ids;
  const size_t rows = ids.size();
  double* design = run->design.data();
  auto take = [&](size_t r, uint32_t row) {
    run->covered[row] = 1;
    const double* src = cts.ld_scores.data() + r * x;
    double* dst = design + static_cast<size_t>(row) * width;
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

// Puts the baseline LD Scores in columns x .. width - 1 of every design
// row, unless the previous cell type left them there (same x), and forms
// each row's LD Score total: its cell-type values from 0.0, then its
// baseline values, in column order. Keeping the baseline columns spares
// every cell type after the first a write of the whole design.
void FillBaseline(uint32_t x, uint32_t width, CtsRunStruct* run) {
  const uint32_t a = run->data.annot_ct;
  const size_t n = run->chisq.size();
  double* design = run->design.data();
  if (run->baseline_at != x) {
    const double* base = run->data.ld_scores.data();
    for (size_t i = 0; i < n; ++i) {
      std::copy(base + i * a, base + (i + 1) * a, design + i * width + x);
    }
    run->baseline_at = x;
  }
  // Four rows at a time: each sum keeps its own order, but four
  // independent chains of additions run side by side instead of one.
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double* r = design + i * width;
    double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
    for (uint32_t k = 0; k < width; ++k) {
      t0 += r[k];
      t1 += r[width + k];
      t2 += r[2 * width + k];
      t3 += r[3 * width + k];
    }
    run->totals[i] = t0;
    run->totals[i + 1] = t1;
    run->totals[i + 2] = t2;
    run->totals[i + 3] = t3;
  }
  for (; i < n; ++i) {
    double t = 0.0;
    for (uint32_t k = 0; k < width; ++k) t += design[i * width + k];
    run->totals[i] = t;
  }
}

// Reads one cell type's LD Scores and counts, fits its regression and
// appends its row(s).
int FitCellType(const std::string& name, const std::string& ld_arg,
                const std::vector<double>& base_m, const TessarOptsStruct* opts,
                CtsRunStruct* run, std::vector<TessarCtsRowStruct>* rows) {
  const uint32_t per_chrom = TessarCtsPerChrom(ld_arg.c_str()) ? 1 : 0;
  const uint32_t a = run->data.annot_ct;
  const size_t n = run->chisq.size();
  std::vector<double> m;
  uint32_t x = 0;
  {
    TessarScoresStruct cts;
    if (TessarReadLdscoresCached(ld_arg.c_str(), per_chrom, &run->ld_cache, &cts)) {
      return 1;
    }
    x = static_cast<uint32_t>(cts.annot_names.size());
    if (ReadCellTypeM(ld_arg, per_chrom, x, opts, &m)) return 1;
    if (run->design.size() != n * (x + a)) {
      run->design.resize(n * (x + a));
      run->baseline_at = 0;
    }
    const uint32_t missing = JoinCellType(cts, x, x + a, run);
    if (missing) {
      fprintf(stderr,
              "Error: %u of the regression variants are missing from %s's LD Scores.  The\n"
              "cell-type LD Scores have to cover every variant the baseline ones do.\n",
              missing, name.c_str());
      return 1;
    }
  }
  const uint32_t width = x + a;
  run->totals.resize(n);
  FillBaseline(x, width, run);
  m.insert(m.end(), base_m.begin(), base_m.end());
  const TessarDataStruct& data = run->data;
  TessarHsqResultStruct res;
  if (TessarHsqFit(run->chisq.data(), run->design.data(), run->totals.data(),
                   data.w_ld.data(), data.n.data(), static_cast<uint32_t>(n), width,
                   m.data(), run->blocks, run->fixed, nullptr, &res)) {
    fprintf(stderr, "Error: The regression failed for cell type %s.\n", name.c_str());
    return 1;
  }
  const uint32_t reported = opts->print_all_cts ? x : 1;
  for (uint32_t c = 0; c < reported; ++c) {
    rows->push_back({c ? name + "_" + std::to_string(c) : name, res.coef[c],
                     res.coef_se[c], TessarCtsPValue(res.coef[c], res.coef_se[c])});
  }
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
  for (;;) {
    if (txs->line_iter == txs->line_stop) {
      const CrxErr err = TextAdvance(txs);
      if (err == kCrxRetEof) break;
      if (err != kCrxRetSuccess) {
        fprintf(stderr, "Error: Failed to read %s.\n", list_path);
        return 1;
      }
    }
    const char* p = SkipBlanks(txs->line_iter);
    txs->line_iter = const_cast<char*>(Rawmemchr(p, '\n')) + 1;
    if (!IsFieldByte(*p)) break;  // the first empty line ends the list
    if (*p == '#') continue;
    const char* name_end = FieldEnd(p);
    const char* arg = SkipBlanks(name_end);
    if (!IsFieldByte(*arg)) {
      fprintf(stderr, "Error: Each %s line needs a cell type name and its LD Scores.\n",
              list_path);
      return 1;
    }
    // Copied out: the line's bytes are the reader's again at its next advance.
    const std::string name(p, name_end);
    const std::string ld_arg(arg, FieldEnd(arg));
    ++*cell_ct;
    if (FitCellType(name, ld_arg, base_m, opts, run, rows)) return 1;
  }
  if (guard.Close()) {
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

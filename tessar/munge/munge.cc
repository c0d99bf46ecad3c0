// The --munge run: reads a raw summary-statistics file, filters its rows,
// decides the sample sizes, checks the signed statistic, writes
// <prefix>.sumstats and logs summary metadata. Every error is printed once
// and the run returns 1; nothing is written before the rows are final.
// Once the last row is read the decompressing thread has finished, so
// de-duplication, the writing and the metadata use the freed processor
// through a second thread (g_tessar_munge_threads); their results do not
// depend on it.
#include "tessar/munge/munge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/gwas_vcf.h"
#include "foundation/run_beside.h"
#include "tessar/common/kept_median.h"
#include "tessar/common/table_stream.h"
#include "tessar/munge/munge_columns.h"
#include "tessar/munge/munge_merge.h"
#include "tessar/munge/munge_rows.h"
#include "tessar/munge/munge_vcf.h"
#include "tessar/munge/munge_write.h"
#include "tessar/regress/hsq.h"

namespace varnel2 {
namespace {

unsigned long Lu(uint64_t v) { return static_cast<unsigned long>(v); }

int NoneRemain() {
  fputs("Error: No variants remain after filtering.\n", stderr);
  return 1;
}

// Header, column checks and rows of the raw file, a table or a VCF.
int ReadRawFile(const char* path, const MungeOptsStruct* opts,
                const MungeNamingStruct& naming, const MungeMergeListStruct* list,
                MungeColumnsStruct* cols, MungeRowsStruct* rows, MungeCountsStruct* counts) {
  TessarStreamGuard guard;
  TextStreamStruct* txs = &guard.txs;
  if (TextStreamOpen(path, txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", path);
    return 1;
  }
  const char* header;
  if (TessarReadHeaderLine(path, txs, &header)) return 1;
  CrxErr err = kCrxRetSuccess;
  if (GwasVcfIsFirstLine(header)) {
    const int rc = TessarMungeReadVcf(path, txs, opts, list, cols, rows, counts);
    if (rc == 1) return 1;
    if (rc == 2) err = kCrxRetReadFail;
  } else {
    if (TessarMungeReadHeader(header, path, opts, naming, cols)) return 1;
    TessarMungeReportColumns(path, *cols);
    MungeLayoutStruct lay;
    TessarMungeLayout(*cols, opts, list, &lay);
    err = TessarMungeReadRows(txs, lay, rows, counts);
  }
  if (guard.Close() || err != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  return 0;
}

void LogFilterCounts(const char* path, const MungeOptsStruct* opts,
                     const MungeColumnsStruct& cols, const MungeCountsStruct& c) {
  TessarLog("Read %lu variants from %s.\n", Lu(c.read), path);
  if (opts->merge_alleles_path) {
    TessarLog("Removed %lu variants not in --merge-alleles.\n", Lu(c.not_in_list));
  }
  TessarLog("Removed %lu variants with missing values.\n", Lu(c.missing));
  if (!cols.info_cols.empty()) {
    if (c.info_outside) {
      TessarLog("WARNING: %lu variants had INFO outside [0, 2].  The INFO column may be\n"
                "mislabeled.\n", Lu(c.info_outside));
    }
    TessarLog("Removed %lu variants with INFO < %g.\n", Lu(c.low_info), opts->info_min);
  }
  if (cols.col[kMungeFrq] >= 0) {
    if (c.frq_outside) {
      TessarLog("WARNING: %lu variants had a frequency outside [0, 1].  The frequency\n"
                "column may be mislabeled.\n", Lu(c.frq_outside));
    }
    TessarLog("Removed %lu variants with MAF <= %g.\n", Lu(c.low_maf), opts->maf_min);
  }
  if (c.bad_p) {
    TessarLog("WARNING: %lu variants had p outside (0, 1].  The p-value column may be\n"
              "mislabeled.\n", Lu(c.bad_p));
  }
  TessarLog("Removed %lu variants with out-of-bounds p-values.\n", Lu(c.bad_p));
  if (!opts->no_alleles) {
    TessarLog("Removed %lu variants that were not SNPs or were strand-ambiguous.\n",
              Lu(c.not_snp));
  }
}

// The values of the rows still kept, in row order.
std::vector<double> KeptValues(const MungeColumn<double>& v, const MungeRowsStruct& rows) {
  std::vector<double> out;
  out.reserve(rows.kept_ct);
  for (size_t r = 0; r < v.size(); ++r) {
    if (rows.keep[r]) out.push_back(v[r]);
  }
  return out;
}

// Case and control counts to a sample size: each kept row's case share
// times its total, over the mean case share of the kept rows with the
// largest total.
void SampleSizeFromCounts(MungeRowsStruct* rows) {
  const size_t k = MungeRowCount(*rows);
  const uint8_t* keep = rows->keep.data();
  double t_max = -HUGE_VAL;
  for (size_t r = 0; r < k; ++r) {
    if (keep[r]) t_max = std::max(t_max, rows->n_cas[r] + rows->n_con[r]);
  }
  double share_sum = 0;
  size_t share_ct = 0;
  for (size_t r = 0; r < k; ++r) {
    const double t = rows->n_cas[r] + rows->n_con[r];
    if (keep[r] && t == t_max) {
      share_sum += rows->n_cas[r] / t;
      ++share_ct;
    }
  }
  const double share_mean = share_sum / static_cast<double>(share_ct);
  rows->n.resize(k);
  for (size_t r = 0; r < k; ++r) {
    const double t = rows->n_cas[r] + rows->n_con[r];
    rows->n[r] = rows->n_cas[r] / t * t / share_mean;
  }
}

// Where the 90th percentile of count values lies: between order statistics
// *i and *i + 1, at pos.
double Position90(size_t count, size_t* i) {
  const double pos = static_cast<double>(count - 1) * 0.9;
  *i = static_cast<size_t>(pos);
  return pos;
}

// The value at pos between order statistics i (lo) and i + 1 (hi).
double Between(double lo, double hi, double pos, size_t i) {
  return lo + (pos - static_cast<double>(i)) * (hi - lo);
}

// The 90th percentile of v, interpolating linearly between order statistics
// (NaN sorts last).
double Percentile90(std::vector<double> v) {
  auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  size_t i;
  const double pos = Position90(v.size(), &i);
  std::nth_element(v.begin(), v.begin() + i, v.end(), less);
  const double lo = v[i];
  if (i + 1 == v.size()) return lo;
  const double hi = *std::min_element(v.begin() + i + 1, v.end(), less);
  return Between(lo, hi, pos, i);
}

// Percentile90 of the kept rows' values of column v. Without a copy of the
// kept values where TessarKeptRanks can select (a copy of the sample sizes
// of 6 million rows is 48 MiB, the run's peak after the read).
double KeptPercentile90(const MungeColumn<double>& v, const MungeRowsStruct& rows) {
  size_t kept_ct = 0, i = 0;
  double pos = 0;
  auto rank = [&kept_ct, &i, &pos](size_t kept) {
    kept_ct = kept;
    pos = Position90(kept, &i);
    return i;
  };
  auto value = [&v](size_t r) { return v[r]; };
  auto keep = [&rows](size_t r) { return rows.keep[r] != 0; };
  double lo = 0, hi = 0;
  if (!TessarKeptRanks(value, keep, v.size(), rank, &lo, &hi)) {
    return Percentile90(KeptValues(v, rows));
  }
  return i + 1 == kept_ct ? lo : Between(lo, hi, pos, i);
}

// Clears the kept rows whose value is below threshold (or NaN); returns
// the count cleared.
uint64_t KeepAtLeast(const MungeColumn<double>& values, double threshold,
                     MungeRowsStruct* rows) {
  uint64_t removed = 0;
  for (size_t r = 0; r < values.size(); ++r) {
    if (rows->keep[r] && !(values[r] >= threshold)) {
      rows->keep[r] = 0;
      ++removed;
    }
  }
  rows->kept_ct -= removed;
  return removed;
}

// Steps of the sample-size rules: per-row N from the file and its filter, or
// the number-of-studies filter, then N from the options where the file has
// none. rows->n holds every row's final N afterwards.
int DecideSampleSize(const MungeOptsStruct* opts, const MungeColumnsStruct& cols,
                     MungeRowsStruct* rows) {
  const bool counts = cols.col[kMungeNCas] >= 0;
  const bool file_n = counts || cols.col[kMungeN] >= 0;
  if (counts) SampleSizeFromCounts(rows);
  if (file_n) {
    const double threshold =
        opts->n_min_given ? opts->n_min : KeptPercentile90(rows->n, *rows) / 1.5;
    const uint64_t removed = KeepAtLeast(rows->n, threshold, rows);
    TessarLog("Removed %lu variants with N < %g (%lu remain).\n", Lu(removed), threshold,
              Lu(rows->kept_ct));
  } else if (cols.col[kMungeNStudy] >= 0) {
    const std::vector<double> ns = KeptValues(rows->nstudy, *rows);
    const double threshold =
        opts->nstudy_min_given ? opts->nstudy_min : *std::max_element(ns.begin(), ns.end());
    const uint64_t removed = KeepAtLeast(rows->nstudy, threshold, rows);
    TessarLog("Removed %lu variants genotyped in fewer than %g studies (%lu\nremain).\n",
              Lu(removed), threshold, Lu(rows->kept_ct));
  }
  if (rows->kept_ct == 0) return NoneRemain();
  double fixed_n;
  if (!file_n) {
    if (opts->daner) {
      fixed_n = cols.daner_n_cas + cols.daner_n_con;
    } else if (opts->n_override > 0) {
      fixed_n = opts->n_override;
      TessarLog("Using N = %g.\n", fixed_n);
    } else {
      fixed_n = opts->n_cas_override + opts->n_con_override;
      TessarLog("Using N_cas = %g, N_con = %g.\n", opts->n_cas_override, opts->n_con_override);
    }
  } else if (opts->n_override > 0) {
    fixed_n = opts->n_override;
    TessarLog("Using N = %g (overriding the file's sample size column).\n", fixed_n);
  } else {
    return 0;
  }
  rows->n.assign(MungeRowCount(*rows), fixed_n);
  return 0;
}

// TessarMedian of the kept rows' values of column v.
double KeptMedian(const MungeColumn<double>& v, const MungeRowsStruct& rows) {
  double median;
  auto value = [&v](size_t r) { return v[r]; };
  auto keep = [&rows](size_t r) { return rows.keep[r] != 0; };
  if (TessarKeptMedian(value, keep, v.size(), &median)) return median;
  const std::vector<double> kept = KeptValues(v, rows);
  return TessarMedian(kept.data(), kept.size());
}

int CheckMedian(const MungeColumnsStruct& cols, const MungeRowsStruct& rows) {
  const char* name = cols.names[cols.signed_col].c_str();
  const double median = KeptMedian(rows.signed_stat, rows);
  if (std::fabs(median - cols.null_value) > 0.1) {
    fprintf(stderr,
            "Error: the median of %s is %g, but %g means no effect, so the column looks\n"
            "mislabeled.  Use --signed-sumstats to say what it is, or --ignore to drop it.\n",
            name, median, cols.null_value);
    return 1;
  }
  TessarLog("Median %s was %g, which seems sensible.\n", name, median);
  return 0;
}

// "%.0f" for whole sample sizes read from the file, else "%.3f".
uint32_t NDecimals(const MungeOptsStruct* opts, const MungeColumnsStruct& cols,
                   const MungeRowsStruct& rows) {
  const bool file_n = cols.col[kMungeN] >= 0 || cols.col[kMungeNCas] >= 0;
  if (!file_n || opts->n_override > 0) return 3;
  // N read as whole numbers stays whole (without case and control counts
  // the file's N is written as read).
  if (cols.col[kMungeNCas] < 0 && rows.n_fraction_ct == 0) return 0;
  for (size_t r = 0; r < rows.n.size(); ++r) {
    if (rows.keep[r] && rows.n[r] != std::floor(rows.n[r])) return 3;
  }
  return 0;
}

// Summary of the kept rows' chi^2 = z^2.
struct MungeMetaStruct {
  double mean;
  double lambda_gc;
  double max;
  uint64_t significant;
};

void ComputeMetadata(const MungeRowsStruct& rows, MungeMetaStruct* meta) {
  const double* z = rows.z.data();
  double sum = 0, max = 0;
  uint64_t significant = 0;
  for (size_t r = 0; r < rows.z.size(); ++r) {
    if (!rows.keep[r]) continue;
    const double c = z[r] * z[r];
    sum += c;
    max = std::max(max, c);
    significant += c > 29;
  }
  double median;
  auto chisq = [z](size_t r) { return z[r] * z[r]; };
  auto keep = [&rows](size_t r) { return rows.keep[r] != 0; };
  if (!TessarKeptMedian(chisq, keep, rows.z.size(), &median)) {
    std::vector<double> kept;
    for (size_t r = 0; r < rows.z.size(); ++r) {
      if (rows.keep[r]) kept.push_back(chisq(r));
    }
    median = TessarMedian(kept.data(), kept.size());
  }
  meta->mean = sum / static_cast<double>(rows.kept_ct);
  meta->lambda_gc = median / 0.4549;
  meta->max = max;
  meta->significant = significant;
}

void LogMetadata(const MungeMetaStruct& meta) {
  TessarLog("\nMetadata:\n");
  TessarLog("Mean chi^2 = %.3f\n", meta.mean);
  if (meta.mean < 1.02) TessarLog("WARNING: mean chi^2 may be too small.\n");
  TessarLog("Lambda GC = %.3f\n", meta.lambda_gc);
  TessarLog("Max chi^2 = %.3f\n", meta.max);
  TessarLog("%lu genome-wide significant variants (some may have been filtered out).\n",
            Lu(meta.significant));
}

// Writes the .sumstats file and, meanwhile on a second thread when one can
// be started, sums up the metadata, which is logged after the file.
int WriteAndLogMetadata(const std::string& path, const MungeRowsStruct& rows,
                        const MungeWriteStruct& how) {
  MungeMetaStruct meta;
  auto compute = [&rows, &meta] { ComputeMetadata(rows, &meta); };
  int failed = 0;
  auto write = [&path, &rows, &how, &failed] {
    failed = TessarMungeWriteSumstats(path, rows, how);
  };
  // Without a helper the metadata are computed here, after the file.
  if (!RunBeside(g_tessar_munge_threads > 1, compute, write) && !failed) compute();
  if (failed) return 1;
  LogMetadata(meta);
  return 0;
}

// Reads the --merge-alleles list when one is given; *list_out stays null
// otherwise.
int ReadMergeList(const MungeOptsStruct* opts, MungeMergeListStruct* list,
                  const MungeMergeListStruct** list_out) {
  const char* path = opts->merge_alleles_path;
  if (!path) return 0;
  if (opts->no_alleles) {
    fputs("Error: --no-alleles and --merge-alleles cannot be used together.\n", stderr);
    return 1;
  }
  const int rc = TessarReadMergeAlleles(path, list);
  if (rc == 2) fprintf(stderr, "Error: No usable rows in %s.\n", path);
  if (rc) return 1;
  TessarLog("Read %lu variants for allele merge from %s.\n", Lu(list->a1s.size()), path);
  *list_out = list;
  return 0;
}

}  // namespace

int TessarMungeSumstats(const MungeOptsStruct* opts, const char* out_prefix) {
  const char* path = opts->sumstats_path;
  MungeMergeListStruct list_store;
  const MungeMergeListStruct* list = nullptr;
  MungeNamingStruct naming;
  if (ReadMergeList(opts, &list_store, &list) || TessarMungeSetup(opts, &naming)) return 1;
  MungeColumnsStruct cols;
  MungeRowsStruct rows;
  MungeCountsStruct counts;
  if (ReadRawFile(path, opts, naming, list, &cols, &rows, &counts)) return 1;
  LogFilterCounts(path, opts, cols, counts);
  if (MungeRowCount(rows) == 0) return NoneRemain();
  const uint64_t dups = TessarMungeDedup(&rows);
  // The parts of the de-duplication are freed; their pages go back before
  // the selections below allocate.
  TessarReleaseFreedMemory();
  TessarLog("Removed %lu variants with duplicated IDs (%lu remain).\n", Lu(dups),
            Lu(rows.kept_ct));
  if (DecideSampleSize(opts, cols, &rows)) return 1;
  if (cols.signed_col >= 0 && CheckMedian(cols, rows)) return 1;
  MungeWriteStruct how;
  how.alleles = !opts->no_alleles;
  how.frq = opts->keep_maf && cols.col[kMungeFrq] >= 0;
  how.n_decimals = NDecimals(opts, cols, rows);
  how.list = list;
  return WriteAndLogMetadata(std::string(out_prefix) + ".sumstats", rows, how);
}

}  // namespace varnel2

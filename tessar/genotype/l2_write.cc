// Writing LD Scores from genotypes; see l2_write.h.
#include "tessar/genotype/l2_write.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tessar/genotype/panel.h"

namespace varnel2 {

namespace {

// Text is compressed into one gzip member per this many bytes.
constexpr size_t kMemberBytes = 1 << 20;
constexpr int kCompressionLevel = 1;
// This is 2^62, which a double holds exactly, so clamping against it keeps the cast to int64_t in
// range.
constexpr int64_t kThousandthsCap = 4611686018427387904LL;

// Each call writes one complete gzip member, and members placed end to end form a valid gzip file.
// A failure is only recorded in out->failed; later text is discarded and TessarL2OutClose reports
// the error.
void FlushMember(TessarL2OutStruct* out) {
  if (out->text.empty() || out->failed) {
    out->text.clear();
    return;
  }
  const size_t bound = libdeflate_gzip_compress_bound(out->compressor, out->text.size());
  if (out->packed.size() < bound) out->packed.resize(bound);
  const size_t n = libdeflate_gzip_compress(out->compressor, out->text.data(),
                                            out->text.size(), out->packed.data(),
                                            out->packed.size());
  if (n == 0 || fwrite(out->packed.data(), 1, n, out->file) != n) out->failed = 1;
  out->text.clear();
}

// Halves the sample (keeps every other row) and doubles its stride.
void ThinSample(size_t col_ct, TessarL2ColumnStatsStruct* st) {
  const size_t rows = st->sample.size() / col_ct;
  // Row 2r moves to row r, so no row is overwritten before it is read. With 5 rows, rows 0, 2 and
  // 4 stay, matching the (5 + 1) / 2 = 3 rows of the resize.
  for (size_t r = 0; 2 * r < rows; ++r) {
    std::copy_n(&st->sample[2 * r * col_ct], col_ct, &st->sample[r * col_ct]);
  }
  st->sample.resize(((rows + 1) / 2) * col_ct);
  st->sample_stride *= 2;
}

void AddToSummary(const double* vals, size_t col_ct, TessarL2ColumnStatsStruct* st) {
  for (size_t c = 0; c != col_ct; ++c) {
    const double x = vals[c];
    st->sum[c] += x;
    st->sum_sq[c] += x * x;
    // The first row has to set both bounds, since they start as 0.0; otherwise an all-positive
    // column would report a minimum of 0.
    if (st->row_ct == 0 || x < st->min[c]) st->min[c] = x;
    if (st->row_ct == 0 || x > st->max[c]) st->max[c] = x;
  }
  // Tested before row_ct grows, so row 0 is sampled. Thinning keeps the even sample rows, which
  // are the multiples of the doubled stride, so old and new picks stay evenly spaced.
  if (st->row_ct % st->sample_stride == 0) {
    st->sample.insert(st->sample.end(), vals, vals + col_ct);
    if (st->sample.size() > kTessarL2SampleRows * col_ct) ThinSample(col_ct, st);
  }
  ++st->row_ct;
}

// Quantile p of v, interpolated between order statistics, as from the
// sorted values. v[from - 1] must be in its sorted place and v[from ..]
// hold exactly the order statistics from `from` on (from = 0 at first); on
// return that holds for *next, so increasing p can follow: three
// selections in place of a sort.
double SelectQuantile(std::vector<double>* v, size_t from, double p, size_t* next) {
  // v must not be empty, or size() - 1 wraps. With 10 values and p = 0.25, pos is 2.25, so the
  // result lies a quarter of the way from the third smallest value to the fourth.
  const double pos = p * static_cast<double>(v->size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  const double frac = pos - static_cast<double>(lo);
  // lo is at least from - 1, whose value is in place already.
  if (lo >= from) {
    std::nth_element(v->begin() + static_cast<std::ptrdiff_t>(from),
                     v->begin() + static_cast<std::ptrdiff_t>(lo), v->end());
  }
  *next = lo + 1;
  const double at = (*v)[lo];
  if (lo + 1 >= v->size()) return at;
  // The selection leaves nothing smaller than v[lo] behind it, but in no set order, so the next
  // order statistic is the minimum of that tail.
  const double above = *std::min_element(v->begin() + static_cast<std::ptrdiff_t>(lo + 1), v->end());
  return at + frac * (above - at);
}

}  // namespace

// Closes the file but leaves it on disk; removing partial output is up to TessarL2OutClose and
// TessarL2OutAbort, which clear file so that it is not closed twice here.
TessarL2OutStruct::~TessarL2OutStruct() {
  if (file) fclose(file);
  if (compressor) libdeflate_free_compressor(compressor);
}

void TessarL2RemoveOutput(const std::string& path) {
  struct stat st;
  // lstat looks at the path itself, so a symbolic link is removed rather than its target, and an
  // output such as /dev/null is left alone.
  if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    unlink(path.c_str());
  }
}

void TessarL2AppendFixed3(double x, std::string* out, int64_t* thousandths) {
  const double v = x * 1000.0;
  // NaN and infinities fail this test and go to snprintf. Below the limit, the rounded value is an
  // integer that a double holds exactly.
  if (std::fabs(v) < 1e15) {
    const double r = std::nearbyint(v);
    // Away from a tie the rounded product is what "%.3f" prints; near one
    // the decimal expansion of x decides, which printf knows.
    if (std::fabs(std::fabs(v - r) - 0.5) > 1e-6) {
      char buf[32];
      char* end = buf + sizeof(buf);
      char* p = end;
      // Digits are written from the back. For x = -1.2346, r is -1235 and u is 1235, giving 235,
      // the point, 1 and the sign: "-1.235", with -1235 in thousandths.
      const uint64_t u = static_cast<uint64_t>(std::fabs(r));
      uint64_t frac = u % 1000;
      for (int d = 0; d != 3; ++d, frac /= 10) *--p = static_cast<char>('0' + frac % 10);
      *--p = '.';
      uint64_t whole = u / 1000;
      do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
      } while (whole);
      // The sign comes from x, not r, so -0.0001 gives "-0.000" as printf does.
      if (std::signbit(x)) *--p = '-';
      out->append(p, static_cast<size_t>(end - p));
      *thousandths = static_cast<int64_t>(r);
      return;
    }
  }
  char buf[400];
  const int len = snprintf(buf, sizeof(buf), "%.3f", x);
  out->append(buf, len > 0 ? static_cast<size_t>(std::min(len, 399)) : 0);
  // Read back from the printed text so that the number agrees with it. NaN becomes 0, and values
  // out of range, infinities included, go to the cap of their sign.
  const double t = std::nearbyint(std::strtod(buf, nullptr) * 1000.0);
  *thousandths = !(t < static_cast<double>(kThousandthsCap))
                     ? (std::isnan(t) ? 0 : kThousandthsCap)
                     : (t < -static_cast<double>(kThousandthsCap) ? -kThousandthsCap
                                                                   : static_cast<int64_t>(t));
}

int TessarL2OutOpen(const std::string& path, const std::vector<std::string>& col_names,
                    TessarL2OutStruct* out, std::string* err) {
  out->path = path;
  out->col_ct = static_cast<uint32_t>(col_names.size());
  TessarL2ColumnStatsStruct& st = out->stats;
  st = TessarL2ColumnStatsStruct();
  st.sum.assign(out->col_ct, 0.0);
  st.sum_sq.assign(out->col_ct, 0.0);
  st.min.assign(out->col_ct, 0.0);
  st.max.assign(out->col_ct, 0.0);
  // Room for the whole sample from the start: growing it would copy it and
  // touch fresh pages again and again.
  st.sample.reserve((kTessarL2SampleRows + 1) * out->col_ct);
  out->compressor = libdeflate_alloc_compressor(kCompressionLevel);
  out->file = out->compressor ? fopen(path.c_str(), "wb") : nullptr;
  if (!out->file) {
    TessarSetError(err, "Error: Failed to open %s.\n", path.c_str());
    return 1;
  }
  // The header waits in the text buffer with the rows, so a table without rows still gets it when
  // the close flushes.
  out->text = "CHR\tSNP\tBP";
  for (const std::string& name : col_names) {
    out->text += '\t';
    out->text += name;
  }
  out->text += '\n';
  return 0;
}

void TessarL2OutRow(std::string_view chr, std::string_view id, int64_t bp,
                    const double* vals, TessarL2OutStruct* out) {
  std::string& t = out->text;
  t.append(chr.data(), chr.size());
  t += '\t';
  t.append(id.data(), id.size());
  t += '\t';
  char buf[24];
  const int len = snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(bp));
  t.append(buf, static_cast<size_t>(len));
  for (uint32_t c = 0; c != out->col_ct; ++c) {
    t += '\t';
    int64_t th;
    TessarL2AppendFixed3(vals[c], &t, &th);
  }
  t += '\n';
  // The summary takes the unrounded values, not the three decimals printed.
  AddToSummary(vals, out->col_ct, &out->stats);
  // Checked after a whole row, so a row is never split between members and a member may exceed the
  // size slightly.
  if (t.size() >= kMemberBytes) FlushMember(out);
}

int TessarL2OutClose(TessarL2OutStruct* out, std::string* err) {
  FlushMember(out);
  FILE* f = out->file;
  // Cleared first so that the destructor does not close it again. ferror has to be read before
  // fclose, and fclose stands first in the condition so that it runs even after a failed write.
  out->file = nullptr;
  const bool write_failed = out->failed || ferror(f) != 0;
  if (fclose(f) != 0 || write_failed) {
    TessarSetError(err, "Error: Failed to write %s.\n", out->path.c_str());
    TessarL2RemoveOutput(out->path);
    return 1;
  }
  return 0;
}

// Does nothing once the file is closed or if it never opened, so a finished output is not removed.
void TessarL2OutAbort(TessarL2OutStruct* out) {
  if (out->file) {
    fclose(out->file);
    out->file = nullptr;
    TessarL2RemoveOutput(out->path);
  }
}

void TessarL2MergeStats(const TessarL2ColumnStatsStruct& from, TessarL2ColumnStatsStruct* into) {
  // The whole struct is copied because into may have no columns yet, and its zero bounds are not
  // real minima or maxima.
  if (into->sum.empty() || into->row_ct == 0) {
    *into = from;
    return;
  }
  if (from.row_ct == 0) return;
  const size_t col_ct = into->sum.size();
  for (size_t c = 0; c != col_ct; ++c) {
    into->sum[c] += from.sum[c];
    into->sum_sq[c] += from.sum_sq[c];
    into->min[c] = std::min(into->min[c], from.min[c]);
    into->max[c] = std::max(into->max[c], from.max[c]);
  }
  // The samples join at the coarser stride.
  TessarL2ColumnStatsStruct other = from;
  while (into->sample_stride < other.sample_stride) ThinSample(col_ct, into);
  while (other.sample_stride < into->sample_stride) ThinSample(col_ct, &other);
  // Both samples now have one stride, so each row stands for equally many table rows. Their order
  // does not matter, as the quantiles sort out values by selection.
  into->sample.insert(into->sample.end(), other.sample.begin(), other.sample.end());
  while (into->sample.size() > kTessarL2SampleRows * col_ct) ThinSample(col_ct, into);
  into->row_ct += from.row_ct;
}

void TessarL2Summarize(const TessarL2ColumnStatsStruct& st,
                       std::vector<TessarL2ColumnSummaryStruct>* columns) {
  const size_t col_ct = st.sum.size();
  columns->assign(col_ct, TessarL2ColumnSummaryStruct{0, 0, 0, 0, 0, 0, 0});
  const uint64_t n = st.row_ct;
  if (n == 0 || col_ct == 0) return;
  const size_t rows = st.sample.size() / col_ct;
  std::vector<double> values(rows);
  for (size_t c = 0; c != col_ct; ++c) {
    TessarL2ColumnSummaryStruct& s = (*columns)[c];
    const double dn = static_cast<double>(n);
    s.mean = st.sum[c] / dn;
    // For 1, 2 and 3 this is (14 - 3 * 2 * 2) / 2 = 1. In a nearly constant column rounding can
    // push it below zero, which the next line turns into an sd of 0.
    const double var = n > 1 ? (st.sum_sq[c] - dn * s.mean * s.mean) / (dn - 1) : 0.0;
    s.sd = var > 0 ? std::sqrt(var) : 0.0;
    s.min = st.min[c];
    s.max = st.max[c];
    for (size_t r = 0; r != rows; ++r) values[r] = st.sample[r * col_ct + c];
    // The selections reorder values, so it is refilled and from restarts at 0 for each column; the
    // quantiles have to be taken in increasing order. Unlike the mean and sd, they use only the
    // sampled rows.
    size_t from = 0;
    s.q1 = SelectQuantile(&values, from, 0.25, &from);
    s.median = SelectQuantile(&values, from, 0.5, &from);
    s.q3 = SelectQuantile(&values, from, 0.75, &from);
  }
}

int TessarL2WriteCounts(const std::string& path, const std::vector<double>& counts,
                        std::string* err) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    TessarSetError(err, "Error: Failed to open %s.\n", path.c_str());
    return 1;
  }
  for (size_t i = 0; i != counts.size(); ++i) {
    // Twelve significant digits print whole counts below 10^12 exactly, without a decimal point.
    fprintf(f, i ? "\t%.12g" : "%.12g", counts[i]);
  }
  fputc('\n', f);
  const bool write_failed = ferror(f) != 0;
  if (fclose(f) != 0 || write_failed) {
    TessarSetError(err, "Error: Failed to write %s.\n", path.c_str());
    TessarL2RemoveOutput(path);
    return 1;
  }
  return 0;
}

}  // namespace varnel2

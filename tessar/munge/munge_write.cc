// Writing the .sumstats file; see munge_write.h.
#include "tessar/munge/munge_write.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/errors.h"
#include "tessar/common/out_file.h"
#include "tessar/readers/sumstats.h"

namespace varnel2 {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

char* TessarMungePutFixed(double x, uint32_t decimals, char* out) {
  static const double kScale[4] = {1, 10, 100, 1000};
  const double m = std::fabs(x) * kScale[decimals];
  // Fast because it rounds in one multiplication. The product m is within
  // m * 2^-53 of the exact one, so the rounding is right unless the
  // fraction is that close to one half; then (and for NaN, infinities and
  // huge values) printf decides, which rounds the exact binary value.
  if (!(m < 4.5e15)) return out + sprintf(out, "%.*f", static_cast<int>(decimals), x);
  uint64_t k = static_cast<uint64_t>(m);  // the floor, m being at least 0
  const double frac = m - static_cast<double>(k);
  if (std::fabs(frac - 0.5) <= m * 2.3e-16) {
    return out + sprintf(out, "%.*f", static_cast<int>(decimals), x);
  }
  k += frac > 0.5;
  if (std::signbit(x)) *out++ = '-';
  // The digits of k (at most 16) end at e, two per division, with zeros in
  // front up to decimals + 1 of them; the integer part then goes out in one
  // 16-byte copy and the decimals in one 4-byte copy (out has room for
  // both; what they write past the number is overwritten or never used).
  char digits[48];
  char* const e = digits + 24;
  char* b = e;
  while (k >= 100) {
    const uint64_t q = k / 100;
    b -= 2;
    memcpy(b, kDigitPairs + 2 * (k - q * 100), 2);
    k = q;
  }
  if (k >= 10) {
    b -= 2;
    memcpy(b, kDigitPairs + 2 * k, 2);
  } else {
    *--b = static_cast<char>('0' + k);
  }
  while (e - b <= static_cast<ptrdiff_t>(decimals)) *--b = '0';
  memcpy(out, b, 16);
  out += (e - b) - decimals;
  if (decimals) {
    *out++ = '.';
    memcpy(out, e - decimals, 4);
    out += decimals;
  }
  return out;
}

bool TessarMungeAllelesMatch(char a1, char a2, char list_a1, char list_a2) {
  const char c1 = TessarAcgtComplement(list_a1);
  const char c2 = TessarAcgtComplement(list_a2);
  return (a1 == list_a1 && a2 == list_a2) || (a1 == list_a2 && a2 == list_a1) ||
         (c1 && c2 && ((a1 == c1 && a2 == c2) || (a1 == c2 && a2 == c1)));
}

namespace {

// Lines are formatted in chunks; a failed write sets the stream's error
// flag, which the close reports.
constexpr size_t kChunkLines = 16384;

// One chunk's text.
struct ChunkBuffer {
  std::vector<char> buf = std::vector<char>(1 << 20);
  size_t fill = 0;
  // Room for one line: an ID and at most five numbers of printf's width.
  char* Reserve(size_t id_len) {
    if (fill + id_len + 2048 > buf.size()) buf.resize(2 * (fill + id_len + 2048));
    return buf.data() + fill;
  }
};

// The text of the last sample size written. Most files give most rows the
// same N, so a line usually copies the text instead of formatting it.
struct LastNStruct {
  uint64_t bits = 0;
  uint32_t len = 0;  // 0 until the first N is written
  char text[336];
};

char* PutN(double n, uint32_t decimals, LastNStruct* last, char* p) {
  uint64_t bits;
  memcpy(&bits, &n, sizeof(bits));
  if (!last->len || bits != last->bits) {
    last->bits = bits;
    last->len = static_cast<uint32_t>(TessarMungePutFixed(n, decimals, last->text) - last->text);
  }
  memcpy(p, last->text, last->len);
  return p + last->len;
}

char* PutRow(const MungeRowsStruct& rows, size_t r, const MungeWriteStruct& how,
             LastNStruct* last_n, char* p) {
  if (how.alleles) {
    *p++ = '\t';
    *p++ = rows.a1[r];
    *p++ = '\t';
    *p++ = rows.a2[r];
  }
  *p++ = '\t';
  p = TessarMungePutFixed(rows.z[r], 3, p);
  *p++ = '\t';
  p = PutN(rows.n[r], how.n_decimals, last_n, p);
  if (how.frq) {
    *p++ = '\t';
    p = TessarMungePutFixed(rows.frq[r], 3, p);
  }
  *p++ = '\n';
  return p;
}

std::string Header(const MungeWriteStruct& how) {
  std::string h = "SNP";
  if (how.alleles) h += "\tA1\tA2";
  h += "\tZ\tN";
  if (how.frq) h += "\tFRQ";
  h += '\n';
  return h;
}

// Lines [first, end): rows still kept, one line each; or with a list, list
// variants, each with its matching row or NA fields.
void PutLines(const MungeRowsStruct& rows, const MungeWriteStruct& how,
              const std::vector<int64_t>& row_of, size_t first, size_t end,
              ChunkBuffer* out) {
  const char* ids = rows.id_bytes.data();
  LastNStruct last_n;
  for (size_t i = first; i < end; ++i) {
    if (!how.list) {
      if (!rows.keep[i]) continue;
      const uint64_t start = MungeIdStart(rows, i);
      const size_t len = rows.id_end[i] - start;
      char* p = out->Reserve(len);
      memcpy(p, ids + start, len);
      out->fill = PutRow(rows, i, how, &last_n, p + len) - out->buf.data();
      continue;
    }
    const std::string& id = how.list->id_to_idx.keys[i];
    char* p = out->Reserve(id.size());
    memcpy(p, id.data(), id.size());
    p += id.size();
    if (row_of[i] >= 0) {
      p = PutRow(rows, static_cast<size_t>(row_of[i]), how, &last_n, p);
    } else {
      const char* na = how.frq ? "\tNA\tNA\tNA\tNA\tNA\n" : "\tNA\tNA\tNA\tNA\n";
      const size_t na_len = strlen(na);
      memcpy(p, na, na_len);
      p += na_len;
    }
    out->fill = p - out->buf.data();
  }
}

// Writes lines [0, line_ct) to f in order. Fast because formatting, most of
// the work, runs on two threads: each takes the next chunk of lines from a
// shared counter, formats it into its own buffer, then waits for the chunk
// before it to be written and writes its own, so the file is the same
// whichever thread formats which chunk.
void PutAllLines(const MungeRowsStruct& rows, const MungeWriteStruct& how,
                 const std::vector<int64_t>& row_of, size_t line_ct, FILE* f) {
  const size_t chunk_ct = (line_ct + kChunkLines - 1) / kChunkLines;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable turn;
  size_t written = 0;
  auto work = [&]() {
    ChunkBuffer out;
    for (size_t c = next++; c < chunk_ct; c = next++) {
      out.fill = 0;
      PutLines(rows, how, row_of, c * kChunkLines, std::min(line_ct, (c + 1) * kChunkLines),
               &out);
      std::unique_lock<std::mutex> lock(mutex);
      turn.wait(lock, [&] { return written == c; });
      lock.unlock();
      if (out.fill) fwrite(out.buf.data(), 1, out.fill, f);
      lock.lock();
      ++written;
      turn.notify_all();
    }
  };
  TessarMungeRunTwice(work);
}

// The row of each list variant whose alleles match (else -1); logs the
// number of rows that did not match.
std::vector<int64_t> MatchList(const MungeRowsStruct& rows, const MungeMergeListStruct& list,
                               uint64_t* matched) {
  std::vector<int64_t> row_of(list.a1s.size(), -1);
  uint64_t mismatched = 0;
  *matched = 0;
  for (size_t r = 0; r < MungeRowCount(rows); ++r) {
    if (!rows.keep[r]) continue;
    const uint32_t i = rows.list_idx[r];
    if (TessarMungeAllelesMatch(rows.a1[r], rows.a2[r], list.a1s[i], list.a2s[i])) {
      row_of[i] = static_cast<int64_t>(r);
      ++*matched;
    } else {
      ++mismatched;
    }
  }
  TessarLog("Removed %lu variants whose alleles did not match --merge-alleles.\n",
            static_cast<unsigned long>(mismatched));
  return row_of;
}

}  // namespace

int TessarMungeWriteSumstats(const std::string& path, const MungeRowsStruct& rows,
                             const MungeWriteStruct& how) {
  std::vector<int64_t> row_of;
  uint64_t lines = rows.kept_ct, with_values = lines;
  if (how.list) {
    row_of = MatchList(rows, *how.list, &with_values);
    lines = row_of.size();
  }
  FILE* f = TessarOpenOutput(path);
  if (!f) return 1;
  const std::string header = Header(how);
  fwrite(header.data(), 1, header.size(), f);
  PutAllLines(rows, how, row_of, how.list ? row_of.size() : MungeRowCount(rows), f);
  if (TessarCloseOutput(f, path)) return 1;
  TessarLog("Wrote summary statistics for %lu variants (%lu with a nonmissing Z)\nto %s .\n",
            static_cast<unsigned long>(lines), static_cast<unsigned long>(with_values),
            path.c_str());
  return 0;
}

}  // namespace varnel2

// .annot and .frq reading for the overlapping-annotation correction.
#include "tessar/annot.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/text_stream.h"
#include "tessar/cli.h"
#include "tessar/ldscore.h"
#include "tessar/table_stream.h"

namespace varnel2 {

namespace {

constexpr uint32_t kChromCt = 22;
constexpr double kFrqLow = 0.05;
constexpr double kFrqHigh = 0.95;

const char* const kIdNames[] = {"SNP", "ID", nullptr};
const char* const kSkipNames[] = {"CHR", "CHROM", "BP", "POS", "CM", nullptr};
const char* const kFrqNames[] = {"FRQ", "MAF", nullptr};
const char* const kSuffixes[] = {".annot", ".annot.gz", ".annot.zst"};
// The last entry is the base path itself.
const char* const kFrqSuffixes[] = {".frq", ".frq.gz", ".frq.zst", ""};


enum LineResult { kLineOk, kLineEnd, kLineFail };

// Next line with its leading spaces and tabs skipped. kLineEnd at the end of
// the input or at an empty line (the data end there, whatever follows);
// kLineFail when the line reader failed, which is never taken as the end.
LineResult NextLine(TextStreamStruct* txs, const char** line) {
  if (txs->line_iter == txs->line_stop) {
    CrxErr ret = TextAdvance(txs);
    if (ret == kCrxRetEof) return kLineEnd;
    if (ret != kCrxRetSuccess) return kLineFail;
  }
  const char* p = txs->line_iter;
  while (*p == ' ' || *p == '\t') ++p;
  txs->line_iter = const_cast<char*>(Rawmemchr(p, '\n')) + 1;
  if (static_cast<unsigned char>(*p) <= 32) return kLineEnd;
  *line = p;
  return kLineOk;
}


// Field walk: *p at a field start or at separators; returns false when the
// line's fields are used up, else the field in [*start, *p).
bool NextField(const char** p, const char** start) {
  const char* q = *p;
  while (IsBlank(*q)) ++q;
  if (!IsFieldByte(*q)) {
    *p = q;
    return false;
  }
  *start = q;
  while (IsFieldByte(*q)) ++q;
  *p = q;
  return true;
}

int OpenStream(const char* path, TessarStreamGuard* guard) {
  // Longest line length, stream-owned buffer, NumCpu decompression threads.
  if (TextStreamOpen(path, &guard->txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", path);
    return 1;
  }
  return 0;
}

// Reads the header line: 0 with *line set, 1 after printing the message.
int ReadHeader(const char* path, TessarStreamGuard* guard, const char** line) {
  return TessarReadHeaderLine(path, &guard->txs, line);
}

// The end of the data: the stream failed (message) or is closed (message when
// closing reports a read failure).
int FinishStream(const char* path, TessarStreamGuard* guard, LineResult res) {
  if (res == kLineFail || guard->Close()) {
    fprintf(stderr, "Error: Failed to read %s.\n", path);
    return 1;
  }
  return 0;
}

// First base + suffix that opens for reading, or false.
template <size_t N>
bool FindWithSuffix(const std::string& base, const char* const (&suffixes)[N],
                    std::string* path) {
  for (const char* suffix : suffixes) {
    std::string cand = base + suffix;
    if (TessarFileExists(cand.c_str())) {
      *path = cand;
      return true;
    }
  }
  return false;
}

// Column layout of an .annot header.
struct AnnotHeaderStruct {
  int64_t id_col = -1;
  std::vector<uint32_t> annot_cols;
};

void ClassifyAnnotHeader(const char* line, AnnotHeaderStruct* hdr) {
  const char* p = line;
  if (*p == '#') ++p;
  const char* start;
  for (uint32_t col = 0; NextField(&p, &start); ++col) {
    uint32_t len = static_cast<uint32_t>(p - start);
    if (hdr->id_col < 0 && TessarMatchCol(start, len, kIdNames)) {
      hdr->id_col = col;
    } else if (!TessarMatchCol(start, len, kSkipNames)) {
      hdr->annot_cols.push_back(col);
    }
  }
}

// Reads the ID (when the header has one) and the annotation values of a row
// into *id and vals; false when a field is missing or a value does not begin
// with a number.
bool ParseAnnotRow(const char* line, const AnnotHeaderStruct& hdr,
                   const char** id, uint32_t* id_len, double* vals) {
  const char* p = line;
  const char* start;
  uint32_t next_annot = 0;
  const uint32_t annot_n = static_cast<uint32_t>(hdr.annot_cols.size());
  for (uint32_t col = 0;; ++col) {
    bool need_id = hdr.id_col >= 0 && *id == nullptr;
    if (!need_id && next_annot == annot_n) return true;
    if (!NextField(&p, &start)) return false;
    if (static_cast<int64_t>(col) == hdr.id_col) {
      *id = start;
      *id_len = static_cast<uint32_t>(p - start);
    } else if (next_annot < annot_n && hdr.annot_cols[next_annot] == col) {
      // A lone digit, the usual 0/1 category value, is its own value (as
      // ScanadvDouble reads it) without a scan.
      const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*start)) - 48u;
      if (p == start + 1 && digit < 10) {
        vals[next_annot] = static_cast<double>(digit);
      } else if (!ScanadvDoubleInline(start, &vals[next_annot])) {
        return false;
      }
      ++next_annot;
    }
  }
}

// True when the row's ID has a frequency strictly inside (0.05, 0.95).
// *next is the map entry after the last one found: .annot and .frq files
// usually list the same variants in the same order, so the entry is most
// often the next one, which is checked before the table is probed (a cache
// miss per row otherwise). The map's keys are distinct, so a key equal to
// the ID is the entry a lookup would find.
bool PassesFrq(const TessarFrqMap& frq_by_id, const char* id, uint32_t id_len,
               size_t* next) {
  const double* f = nullptr;
  const size_t guess = *next;
  if (guess < frq_by_id.keys.size() &&
      TessarIdMapKeyIs(frq_by_id, static_cast<uint32_t>(guess), id, id_len)) {
    f = &frq_by_id.values[guess];
  } else {
    f = TessarIdMapFindHashed(frq_by_id, TessarIdHash(id, id_len), id, id_len);
  }
  if (!f) return false;
  *next = static_cast<size_t>(f - frq_by_id.values.data()) + 1;
  return *f > kFrqLow && *f < kFrqHigh;
}

// Adds a[i] * a[j] to block[i * stride + j] for every j and every i with
// a[i] != 0. Products of a zero value contribute exactly nothing to the sums,
// so skipping them keeps the result bit for bit while most annotation values
// (0/1 categories) are zero; the inner loop is a contiguous axpy over
// non-aliasing arrays, which the compiler vectorizes.
inline void AccumProducts(const double* __restrict a, uint32_t n, uintptr_t stride,
                          double* __restrict block) {
  for (uint32_t i = 0; i < n; ++i) {
    const double ai = a[i];
    if (ai == 0) continue;
    double* __restrict row = &block[i * stride];
    for (uint32_t j = 0; j < n; ++j) row[j] += ai * a[j];
  }
}

// State of one TessarReadAnnot call shared by its chromosomes.
struct AnnotRunStruct {
  const std::vector<std::string>* filesets;
  const std::vector<uint32_t>* fileset_annot_cts;
  const char* frqfile;
  uint32_t frqfile_chr;
  uint32_t annot_ct;
  std::vector<double>* annot_overlap;
  TessarFrqMap frq_by_id;
  std::string frq_loaded;  // path the map currently holds, empty when none
  std::vector<double> rows;
};

// Fills run->frq_by_id for chromosome chrom (0: the single pass without
// per-chromosome files). *skipped is set when a per-chromosome pass has no
// frequency file, which skips the chromosome silently.
int LoadChromFrq(AnnotRunStruct* run, uint32_t chrom, bool* skipped) {
  std::string base = run->frqfile;
  if (chrom && run->frqfile_chr) base = TessarSubChr(base, chrom);
  std::string path;
  if (!FindWithSuffix(base, kFrqSuffixes, &path)) {
    if (chrom) {
      *skipped = true;
      return 0;
    }
    fprintf(stderr, "Error: Could not find %s[.frq].\n", base.c_str());
    return 1;
  }
  // Without per-chromosome frequency files every chromosome reads the same
  // file; its map is kept rather than read 22 times.
  if (path == run->frq_loaded) return 0;
  run->frq_loaded.clear();
  if (TessarReadFrq(path.c_str(), &run->frq_by_id)) return 1;
  run->frq_loaded = path;
  return 0;
}

// One chromosome (0: the single pass): frequencies, then every fileset's
// .annot file; *chrom_row_ct gets its counted rows (0 when skipped).
int ReadChrom(AnnotRunStruct* run, uint32_t chrom, double* chrom_row_ct) {
  *chrom_row_ct = 0;
  bool skipped = false;
  if (run->frqfile && LoadChromFrq(run, chrom, &skipped)) return 1;
  if (skipped) return 0;
  const std::vector<std::string>& filesets = *run->filesets;
  const bool multi = filesets.size() > 1;
  run->rows.clear();
  uint32_t offset = 0;
  for (size_t k = 0; k < filesets.size(); ++k) {
    const uint32_t n = (*run->fileset_annot_cts)[k];
    std::string base = chrom ? TessarSubChr(filesets[k], chrom) : filesets[k];
    std::string path;
    if (!FindWithSuffix(base, kSuffixes, &path)) {
      if (chrom && k == 0) return 0;
      fprintf(stderr,
              "Error: Could not find %s.annot[.gz].  --overlap-annot needs one "
              ".annot\nfile per LD Score fileset.\n",
              base.c_str());
      return 1;
    }
    if (TessarAccumAnnotFile(path.c_str(), run->frqfile ? &run->frq_by_id : nullptr,
                             n, offset, run->annot_ct, run->annot_overlap,
                             chrom_row_ct, multi ? &run->rows : nullptr)) {
      return 1;
    }
    offset += n;
  }
  if (multi) {
    TessarAccumAnnotRows(run->rows, run->annot_ct, run->annot_overlap->data());
    *chrom_row_ct =
        run->annot_ct ? static_cast<double>(run->rows.size() / run->annot_ct) : 0;
  }
  return 0;
}

}  // namespace

void TessarAccumAnnotRows(const std::vector<double>& rows, uint32_t annot_ct,
                          double* overlap) {
  if (!annot_ct) return;
  for (size_t r = 0; r + annot_ct <= rows.size(); r += annot_ct) {
    AccumProducts(&rows[r], annot_ct, annot_ct, overlap);
  }
}

int TessarAccumAnnotFile(const char* path, const TessarFrqMap* frq_by_id,
                         uint32_t fileset_annot_ct, uint32_t col_offset,
                         uint32_t annot_ct, std::vector<double>* annot_overlap,
                         double* row_ct, std::vector<double>* rows) {
  TessarStreamGuard guard;
  const char* line;
  if (OpenStream(path, &guard) || ReadHeader(path, &guard, &line)) return 1;
  AnnotHeaderStruct hdr;
  ClassifyAnnotHeader(line, &hdr);
  if (hdr.annot_cols.size() != fileset_annot_ct) {
    fprintf(stderr,
            "Error: %s has %lu annotation columns, but its LD Score fileset "
            "has\n%u.\n",
            path, static_cast<unsigned long>(hdr.annot_cols.size()),
            fileset_annot_ct);
    return 1;
  }
  if (frq_by_id && hdr.id_col < 0) {
    fprintf(stderr,
            "Error: %s needs a SNP column to be matched against the .frq "
            "file.\n",
            path);
    return 1;
  }
  const uintptr_t stride = annot_ct;
  double* block = rows ? nullptr : annot_overlap->data() + col_offset * stride + col_offset;
  std::vector<double> vals(fileset_annot_ct);
  size_t counted = 0;
  size_t frq_next = 0;
  LineResult res;
  while ((res = NextLine(&guard.txs, &line)) == kLineOk) {
    const char* id = nullptr;
    uint32_t id_len = 0;
    if (!ParseAnnotRow(line, hdr, &id, &id_len, vals.data())) {
      fprintf(stderr, "Error: Malformed line in %s.\n", path);
      return 1;
    }
    if (frq_by_id && !PassesFrq(*frq_by_id, id, id_len, &frq_next)) continue;
    if (rows) {
      size_t need = (counted + 1) * stride;
      if (rows->size() < need) rows->resize(need, 0.0);
      std::copy(vals.begin(), vals.end(), rows->begin() + counted * stride + col_offset);
    } else {
      AccumProducts(vals.data(), fileset_annot_ct, stride, block);
    }
    ++counted;
  }
  if (FinishStream(path, &guard, res)) return 1;
  *row_ct = static_cast<double>(counted);
  return 0;
}

int TessarReadFrq(const char* path, TessarFrqMap* frq_by_id) {
  *frq_by_id = TessarFrqMap();
  TessarStreamGuard guard;
  const char* line;
  if (OpenStream(path, &guard) || ReadHeader(path, &guard, &line)) return 1;
  int64_t id_col = -1;
  int64_t frq_col = -1;
  const char* p = line;
  // After a leading "#" the names must follow at once.
  if (*p == '#') ++p;
  if (IsFieldByte(*p)) {
    const char* start;
    for (int64_t col = 0; NextField(&p, &start); ++col) {
      uint32_t len = static_cast<uint32_t>(p - start);
      if (id_col < 0 && TessarMatchCol(start, len, kIdNames)) {
        id_col = col;
      } else if (frq_col < 0 && TessarMatchCol(start, len, kFrqNames)) {
        frq_col = col;
      }
    }
  }
  if (id_col < 0 || frq_col < 0) {
    fprintf(stderr, "Error: %s must have SNP and FRQ (or MAF) columns.\n", path);
    return 1;
  }
  const int64_t last_col = id_col > frq_col ? id_col : frq_col;
  LineResult res;
  while ((res = NextLine(&guard.txs, &line)) == kLineOk) {
    const char* id = nullptr;
    const char* frq = nullptr;
    uint32_t id_len = 0;
    p = line;
    const char* start;
    for (int64_t col = 0; col <= last_col && NextField(&p, &start); ++col) {
      if (col == id_col) {
        id = start;
        id_len = static_cast<uint32_t>(p - start);
      } else if (col == frq_col) {
        frq = start;
      }
    }
    double f;
    if (!id || !frq || !ScanadvDoubleInline(frq, &f)) continue;
    TessarIdMapInsert(frq_by_id, id, id_len, f);
  }
  return FinishStream(path, &guard, res);
}

int TessarReadAnnot(const char* ref_ld, uint32_t per_chrom, const char* frqfile,
                    uint32_t frqfile_chr, uint32_t annot_ct,
                    const std::vector<uint32_t>& fileset_annot_cts,
                    std::vector<double>* annot_overlap, double* overlap_row_ct) {
  std::vector<std::string> filesets;
  TessarSplitComma(ref_ld, &filesets);
  // The column counts must also add up to A: every file's block lies inside
  // the A x A matrix.
  uint64_t col_sum = 0;
  for (uint32_t ct : fileset_annot_cts) col_sum += ct;
  if (filesets.size() != fileset_annot_cts.size() || col_sum != annot_ct) {
    fputs("Error: internal error: LD Score fileset count mismatch.\n", stderr);
    return 1;
  }
  annot_overlap->assign(static_cast<size_t>(annot_ct) * annot_ct, 0.0);
  AnnotRunStruct run{&filesets, &fileset_annot_cts, frqfile, frqfile_chr,
                     annot_ct,  annot_overlap,      {},      {},
                     {}};
  double total = 0;
  const uint32_t first = per_chrom ? 1 : 0;
  const uint32_t last = per_chrom ? kChromCt : 0;
  for (uint32_t chrom = first; chrom <= last; ++chrom) {
    double chrom_row_ct;
    if (ReadChrom(&run, chrom, &chrom_row_ct)) return 1;
    total += chrom_row_ct;
  }
  if (total == 0) {
    fputs("Error: No .annot rows read.\n", stderr);
    return 1;
  }
  *overlap_row_ct = total;
  return 0;
}

}  // namespace varnel2

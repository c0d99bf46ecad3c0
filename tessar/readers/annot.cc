// .annot and .frq reading for the overlapping-annotation correction.
#include "tessar/readers/annot.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/run_beside.h"
#include "foundation/text_stream.h"
#include "tessar/common/options.h"
#include "tessar/common/table_stream.h"
#include "tessar/readers/ldscore.h"

namespace varnel2 {

namespace {

constexpr uint32_t kChromCt = 22;
constexpr double kFrqLow = 0.05;
constexpr double kFrqHigh = 0.95;

const char* const kIdNames[] = {"SNP", "ID", nullptr};
const char* const kSkipNames[] = {"CHR", "CHROM", "BP", "POS", "CM", nullptr};
const char* const kFrqNames[] = {"FRQ", "MAF", nullptr};
const char* const kSuffixes[] = {".annot", ".annot.gz", ".annot.zst", ".annot.bz2"};
// The last entry is the base path itself.
const char* const kFrqSuffixes[] = {".frq", ".frq.gz", ".frq.zst", ".frq.bz2", ""};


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

// The end of the data: the stream failed (message) or is closed (message when
// closing reports a read failure).
int FinishStream(const char* path, TessarStreamGuard* guard, LineResult res,
                 std::string* msg) {
  if (res == kLineFail || guard->Close()) {
    TessarFailMessage(msg, "Error: Failed to read %s.\n", path);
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
  // First of the annotations whose columns run, one after another, to the
  // last annotation column, after the ID column; annot_cols.size() when the
  // ID comes after them all.
  uint32_t tail_k = 0;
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
  const std::vector<uint32_t>& cols = hdr->annot_cols;
  uint32_t k = static_cast<uint32_t>(cols.size());
  if (k && hdr->id_col < static_cast<int64_t>(cols.back())) {
    --k;
    while (k > 0 && cols[k - 1] + 1 == cols[k]) --k;
  }
  hdr->tail_k = k;
}

// Reads the annotation values k.. of a row whose columns follow one another,
// the first one's field at or after p (after blanks). Fast because a lone
// digit, the usual 0/1 category value, is its own value (as ScanadvDouble
// reads it) and is taken without a scan or a walk to the field's end.
bool ParseAnnotTail(const char* p, uint32_t k, uint32_t annot_n, double* vals) {
  for (; k < annot_n; ++k) {
    p = SkipBlanks(p);
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - 48u;
    if (digit < 10 && !IsFieldByte(p[1])) {
      vals[k] = static_cast<double>(digit);
      ++p;
      continue;
    }
    if (!IsFieldByte(*p)) return false;
    const char* start = p;
    p = FieldEnd(p);
    if (!ScanadvDoubleInline(start, &vals[k])) return false;
  }
  return true;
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
    if (!need_id && next_annot == hdr.tail_k && col == hdr.annot_cols[next_annot]) {
      return ParseAnnotTail(p, next_annot, annot_n, vals);
    }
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

// The nonzero values of counted rows, row after row: the rows of a
// chromosome read ahead of its turn, kept until the chromosomes before it
// have been added in. A few bytes per row, where a dense row of 0/1
// categories takes 8 per annotation.
struct SparseRowsStruct {
  std::vector<size_t> ends;  // end of each row in cols / vals
  std::vector<uint32_t> cols;
  std::vector<double> vals;
};

// Adds a_j * a_k to overlap[j * annot_ct + k] for every pair of the nnz
// nonzero values of one row (columns cols, values vals). Exactly what
// AccumProducts adds for the whole row: a product with a zero factor is a
// zero, and adding a zero to a sum that starts at +0 changes nothing
// (values are finite: the scanners never give an infinity or a NaN).
inline void AccumSparseRow(const uint32_t* cols, const double* vals, size_t nnz,
                           uint32_t annot_ct, double* overlap) {
  for (size_t x = 0; x < nnz; ++x) {
    const double ax = vals[x];
    double* row = overlap + static_cast<size_t>(cols[x]) * annot_ct;
    for (size_t y = 0; y < nnz; ++y) row[cols[y]] += ax * vals[y];
  }
}

// AccumSparseRow for every kept row, rows in order.
void AccumSparseRows(const SparseRowsStruct& rows, uint32_t annot_ct, double* overlap) {
  size_t start = 0;
  for (size_t end : rows.ends) {
    AccumSparseRow(&rows.cols[start], &rows.vals[start], end - start, annot_ct, overlap);
    start = end;
  }
}

// Adds one row's products (annot_ct values) to the overlap: by its nonzero
// pairs when at most half its values are nonzero (0/1 categories, a few
// pairs), else by AccumProducts' vectorized sweep (continuous values); the
// two add the same products in the same order. cols and vals are scratch
// of annot_ct entries.
void AccumRow(const double* row, uint32_t annot_ct, uint32_t* cols, double* vals,
              double* overlap) {
  size_t nnz = 0;
  for (uint32_t i = 0; i < annot_ct; ++i) {
    cols[nnz] = i;
    vals[nnz] = row[i];
    nnz += row[i] != 0;
  }
  if (nnz * 2 <= annot_ct) {
    AccumSparseRow(cols, vals, nnz, annot_ct, overlap);
  } else {
    AccumProducts(row, annot_ct, annot_ct, overlap);
  }
}

// One .annot file while it is read: its stream, its header's layout and the
// frequency filter of its rows.
struct AnnotFileStruct {
  const char* path = nullptr;  // owned by the caller
  TessarStreamGuard guard;
  AnnotHeaderStruct hdr;
  const TessarFrqMap* frq = nullptr;  // null: every row counts
  size_t frq_next = 0;
};

// Opens path and checks its header against the fileset's fileset_annot_ct
// columns: 0, or 1 after the message (printed, or kept in *msg when given).
int OpenAnnotFile(const char* path, const TessarFrqMap* frq, uint32_t fileset_annot_ct,
                  AnnotFileStruct* file, std::string* msg) {
  file->path = path;
  file->frq = frq;
  const char* line;
  if (TessarOpenWithHeader(path, &file->guard, &line, msg)) return 1;
  ClassifyAnnotHeader(line, &file->hdr);
  if (file->hdr.annot_cols.size() != fileset_annot_ct) {
    TessarFailMessage(msg,
                      "Error: %s has %lu annotation columns, but its LD Score fileset "
                      "has\n%u.\n",
                      path, static_cast<unsigned long>(file->hdr.annot_cols.size()),
                      fileset_annot_ct);
    return 1;
  }
  if (frq && file->hdr.id_col < 0) {
    TessarFailMessage(msg,
                      "Error: %s needs a SNP column to be matched against the .frq "
                      "file.\n",
                      path);
    return 1;
  }
  return 0;
}

enum RowResult { kRowRead, kRowEnd, kRowFail };

// The file's next counted row's values into vals: kRowRead; kRowEnd once
// the data have ended and the stream has closed cleanly; kRowFail after
// the message (printed, or kept in *msg when given).
RowResult NextAnnotRow(AnnotFileStruct* file, double* vals, std::string* msg) {
  const char* line;
  LineResult res;
  while ((res = NextLine(&file->guard.txs, &line)) == kLineOk) {
    const char* id = nullptr;
    uint32_t id_len = 0;
    if (!ParseAnnotRow(line, file->hdr, &id, &id_len, vals)) {
      TessarFailMessage(msg, "Error: Malformed line in %s.\n", file->path);
      return kRowFail;
    }
    if (!file->frq || PassesFrq(*file->frq, id, id_len, &file->frq_next)) return kRowRead;
  }
  return FinishStream(file->path, &file->guard, res, msg) ? kRowFail : kRowEnd;
}

// TessarAccumAnnotFile with its message printed, or kept in *msg when given.
int AccumAnnotFile(const char* path, const TessarFrqMap* frq_by_id,
                   uint32_t fileset_annot_ct, uint32_t col_offset, uint32_t annot_ct,
                   std::vector<double>* annot_overlap, double* row_ct,
                   std::vector<double>* rows, std::string* msg) {
  AnnotFileStruct file;
  if (OpenAnnotFile(path, frq_by_id, fileset_annot_ct, &file, msg)) return 1;
  const uintptr_t stride = annot_ct;
  std::vector<double> vals(fileset_annot_ct);
  size_t counted = 0;
  RowResult res;
  while ((res = NextAnnotRow(&file, vals.data(), msg)) == kRowRead) {
    if (rows) {
      const size_t need = (counted + 1) * stride;
      if (rows->size() < need) rows->resize(need, 0.0);
      std::copy(vals.begin(), vals.end(), rows->begin() + counted * stride + col_offset);
    } else {
      AccumProducts(vals.data(), fileset_annot_ct, stride,
                    annot_overlap->data() + col_offset * stride + col_offset);
    }
    ++counted;
  }
  if (res == kRowFail) return 1;
  *row_ct = static_cast<double>(counted);
  return 0;
}

// TessarReadFrq with its message printed, or kept in *msg when given.
int ReadFrq(const char* path, TessarFrqMap* frq_by_id, std::string* msg) {
  *frq_by_id = TessarFrqMap();
  TessarStreamGuard guard;
  const char* line;
  if (TessarOpenWithHeader(path, &guard, &line, msg)) return 1;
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
    TessarFailMessage(msg, "Error: %s must have SNP and FRQ (or MAF) columns.\n", path);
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
  return FinishStream(path, &guard, res, msg);
}

// The inputs of one TessarReadAnnot call, shared by its chromosomes.
struct AnnotRunStruct {
  const std::vector<std::string>* filesets;
  const std::vector<uint32_t>* fileset_annot_cts;
  const char* frqfile;
  uint32_t frqfile_chr;
  uint32_t annot_ct;
  // Frequencies of the one .frq file every chromosome shares (no
  // per-chromosome files), read once; null when none was found.
  const TessarFrqMap* shared_frq;
};

// What reading one chromosome (0: the single pass) produced.
struct ChromPartStruct {
  int failed = 0;
  std::string msg;  // when read ahead of its turn
  double row_ct = 0;  // counted rows; 0 when skipped
  SparseRowsStruct sparse;  // the rows, when they are kept for later
};

// First base + suffix of the frequency file of chromosome chrom (the base
// itself last), or false.
bool FindFrq(const AnnotRunStruct& run, uint32_t chrom, std::string* base, std::string* path) {
  *base = run.frqfile;
  if (chrom && run.frqfile_chr) *base = TessarSubChr(*base, chrom);
  return FindWithSuffix(*base, kFrqSuffixes, path);
}

// Appends a combined row's nonzero values to *sparse.
void KeepSparseRow(const double* row, uint32_t annot_ct, SparseRowsStruct* sparse) {
  for (uint32_t i = 0; i < annot_ct; ++i) {
    if (row[i] == 0) continue;
    sparse->cols.push_back(i);
    sparse->vals.push_back(row[i]);
  }
  sparse->ends.push_back(sparse->vals.size());
}

// Opens the files of ReadFilesSideBySide in fileset order, with their
// column offsets, until one is missing or fails; returns how many opened,
// the failed one's message in *fail.
size_t OpenSideBySide(const AnnotRunStruct& run, const std::vector<std::string>& paths,
                      const std::string& missing, const TessarFrqMap* frq,
                      std::vector<std::unique_ptr<AnnotFileStruct>>* files,
                      std::vector<uint32_t>* offsets, std::string* fail) {
  size_t opened = 0;
  for (uint32_t offset = 0; opened < files->size(); ++opened) {
    const uint32_t n = (*run.fileset_annot_cts)[opened];
    (*offsets)[opened] = offset;
    offset += n;
    if (opened == paths.size()) {
      TessarFailMessage(fail,
                        "Error: Could not find %s.annot[.gz].  --overlap-annot needs one "
                        ".annot\nfile per LD Score fileset.\n",
                        missing.c_str());
      break;
    }
    (*files)[opened].reset(new AnnotFileStruct);
    if (OpenAnnotFile(paths[opened].c_str(), frq, n, (*files)[opened].get(), fail)) break;
  }
  return opened;
}

// Reads the .annot files of one chromosome, one per fileset, side by side
// (paths: those found, in fileset order, up to the first one not found,
// whose base is missing): row r of the chromosome is row r of every file, a file's columns
// zero once it has ended. Each row's products are added to overlap as it is
// read, or, with overlap null, the row is kept in part->sparse; rows go in
// row order either way, so the sums come out as if the rows had been stored
// and added afterwards. The failure reported is the one reading the files
// one after another would meet first: after file k fails, the files before
// it are still read to their end (a failure of theirs comes first), those
// after it are dropped.
void ReadFilesSideBySide(const AnnotRunStruct& run, const std::vector<std::string>& paths,
                         const std::string& missing, const TessarFrqMap* frq,
                         double* overlap, ChromPartStruct* part, std::string* msg) {
  const size_t file_ct = run.filesets->size();
  std::vector<std::unique_ptr<AnnotFileStruct>> files(file_ct);
  std::vector<uint32_t> offsets(file_ct, 0);
  std::string fail;  // the message of the failed file
  // Files 0..live-1 are read; file live failed, if any.
  size_t live = OpenSideBySide(run, paths, missing, frq, &files, &offsets, &fail);
  const uint32_t annot_ct = run.annot_ct;
  std::vector<uint8_t> ended(file_ct, 0);
  std::vector<double> row(annot_ct);
  std::vector<uint32_t> scratch_cols(annot_ct);
  std::vector<double> scratch_vals(annot_ct);
  size_t counted = 0;
  for (bool any = true; any;) {
    any = false;
    for (size_t k = 0; k < live; ++k) {
      if (ended[k]) continue;
      const RowResult res = NextAnnotRow(files[k].get(), &row[offsets[k]], &fail);
      if (res == kRowRead) {
        any = true;
      } else if (res == kRowEnd) {
        // Its columns are zero from here on (a row its filter dropped may
        // have left values there).
        ended[k] = 1;
        const uint32_t n = (*run.fileset_annot_cts)[k];
        std::fill(row.begin() + offsets[k], row.begin() + offsets[k] + n, 0.0);
      } else {
        live = k;  // fail now holds file k's message
        for (size_t d = k; d < file_ct; ++d) files[d].reset();
      }
    }
    if (!any || live < file_ct) continue;
    if (overlap) {
      AccumRow(row.data(), annot_ct, scratch_cols.data(), scratch_vals.data(), overlap);
    } else {
      KeepSparseRow(row.data(), annot_ct, &part->sparse);
    }
    ++counted;
  }
  if (live < file_ct) {
    part->failed = 1;
    if (msg) {
      *msg = fail;
    } else {
      fputs(fail.c_str(), stderr);
    }
    return;
  }
  part->row_ct = static_cast<double>(counted);
}

// Reads chromosome chrom: its frequencies, then every fileset's .annot file
// (see ReadFilesSideBySide), adding the rows to overlap or, when it is
// null, keeping them in *part. Its message goes to msg (null: printed). In
// per-chromosome mode a chromosome without its .frq file, or without the
// first fileset's .annot file, is skipped silently.
void ReadChromPart(const AnnotRunStruct& run, uint32_t chrom, double* overlap,
                   ChromPartStruct* part, std::string* msg) {
  const TessarFrqMap* frq = run.shared_frq;
  TessarFrqMap own_frq;
  std::string base, path;
  if (run.frqfile && chrom && run.frqfile_chr) {
    if (!FindFrq(run, chrom, &base, &path)) return;
    if (ReadFrq(path.c_str(), &own_frq, msg)) {
      part->failed = 1;
      return;
    }
    frq = &own_frq;
  } else if (run.frqfile && !frq) {
    return;  // the shared file is missing: every chromosome is skipped
  }
  // The filesets' paths up to the first one not found, whose base is kept
  // for its message.
  const std::vector<std::string>& filesets = *run.filesets;
  std::vector<std::string> paths;
  std::string missing;
  for (size_t k = 0; k < filesets.size(); ++k) {
    base = chrom ? TessarSubChr(filesets[k], chrom) : filesets[k];
    if (FindWithSuffix(base, kSuffixes, &path)) {
      paths.push_back(path);
      continue;
    }
    if (chrom && k == 0) return;
    missing = base;
    break;
  }
  ReadFilesSideBySide(run, paths, missing, frq, overlap, part, msg);
}

// Adds a chromosome's kept rows to the overlap and releases them.
void AccumChromPart(ChromPartStruct* part, uint32_t annot_ct, double* overlap) {
  AccumSparseRows(part->sparse, annot_ct, overlap);
  *part = ChromPartStruct();
}

// Per-chromosome mode: chromosomes two at a time, the odd one on this
// thread, its rows added to the overlap as they are read (the chromosomes
// before it are in), and the next on a helper, its rows kept until then.
// The sums are thus added in chromosome and row order whatever the timing,
// and the first failure in chromosome order is the one printed.
int ReadChromsInPairs(const AnnotRunStruct& run, double* overlap, double* total) {
  for (uint32_t chrom = 1; chrom <= kChromCt; chrom += 2) {
    ChromPartStruct parts[2];
    const uint32_t pair_ct = chrom < kChromCt ? 2 : 1;
    auto first = [&run, overlap, &parts, chrom] {
      ReadChromPart(run, chrom, overlap, &parts[0], &parts[0].msg);
    };
    auto second = [&run, &parts, chrom] {
      ReadChromPart(run, chrom + 1, nullptr, &parts[1], &parts[1].msg);
    };
    // Without a helper the second is read here, after the first, and its
    // rows too are added as they are read.
    if (!RunBeside(pair_ct == 2, second, first) && pair_ct == 2 && !parts[0].failed) {
      ReadChromPart(run, chrom + 1, overlap, &parts[1], &parts[1].msg);
    }
    for (uint32_t i = 0; i < pair_ct; ++i) {
      if (parts[i].failed) {
        fputs(parts[i].msg.c_str(), stderr);
        return 1;
      }
      *total += parts[i].row_ct;
      AccumChromPart(&parts[i], run.annot_ct, overlap);
    }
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
  return AccumAnnotFile(path, frq_by_id, fileset_annot_ct, col_offset, annot_ct,
                        annot_overlap, row_ct, rows, nullptr);
}

int TessarReadFrq(const char* path, TessarFrqMap* frq_by_id) {
  return ReadFrq(path, frq_by_id, nullptr);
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
  AnnotRunStruct run{&filesets, &fileset_annot_cts, frqfile, frqfile_chr, annot_ct, nullptr};
  // Without per-chromosome frequency files every chromosome reads the same
  // file: its map is read once, before the first chromosome's .annot file.
  TessarFrqMap shared_frq;
  if (frqfile && (!per_chrom || !frqfile_chr)) {
    std::string base, path;
    if (FindFrq(run, 0, &base, &path)) {
      if (ReadFrq(path.c_str(), &shared_frq, nullptr)) return 1;
      run.shared_frq = &shared_frq;
    } else if (!per_chrom) {
      fprintf(stderr, "Error: Could not find %s[.frq].\n", base.c_str());
      return 1;
    }
  }
  double total = 0;
  if (per_chrom) {
    if (ReadChromsInPairs(run, annot_overlap->data(), &total)) return 1;
  } else {
    ChromPartStruct part;
    ReadChromPart(run, 0, annot_overlap->data(), &part, nullptr);
    if (part.failed) return 1;
    total = part.row_ct;
  }
  if (total == 0) {
    fputs("Error: No .annot rows read.\n", stderr);
    return 1;
  }
  *overlap_row_ct = total;
  return 0;
}

}  // namespace varnel2

// .annot input of LD Scores from genotypes; see l2_annot.h.
#include "tessar/genotype/l2_annot.h"

#include <cmath>
#include <cstring>

#include "foundation/fields.h"
#include "tessar/common/text_lines.h"
#include "tessar/genotype/panel.h"

namespace varnel2 {

namespace {

// Reads an annotation table one row at a time, in step with the caller's walk through the panel.
// Opening it consumes the header line and fixes the number of columns; each later call consumes
// one row and parses that many values, so the header must be read first and the finishing check
// comes after the last variant. The line reader, the column names and the row count live in the
// caller's struct and carry the position from call to call.
const char* const kLeadNames[4] = {"CHR", "BP", "SNP", "CM"};

bool FieldIs(const char* start, const char* end, const char* name) {
  const size_t len = strlen(name);
  if (static_cast<size_t>(end - start) != len) return false;
  for (size_t i = 0; i != len; ++i) {
    // Clearing bit 0x20 upper-cases an ASCII letter ('c' 0x63 becomes 'C' 0x43), so "chr" matches
    // "CHR"; name itself must be in capitals.
    if ((start[i] & ~0x20) != name[i]) return false;
  }
  return true;
}

int Failed(const TessarL2AnnotFileStruct& annot, std::string* err) {
  TessarSetError(err, "Error: Failed to read %s.\n", annot.path.c_str());
  return 1;
}

// The annotation values of a row from p on.
bool ParseValues(const char* p, uint32_t ct, double* vals) {
  const char* start;
  for (uint32_t c = 0; c != ct; ++c) {
    if (!TessarNextField(&p, &start)) return false;
    double v;
    // The scan must stop exactly at the field's end, so "1.5x" fails, and so do infinities and
    // NaN. Values before the bad one are already in vals by then.
    if (ScanadvDouble(start, &v) != p || !std::isfinite(v)) return false;
    vals[c] = v;
  }
  return true;
}

}  // namespace

int TessarL2AnnotOpen(const char* path, uint32_t thin, TessarL2AnnotFileStruct* annot,
                      std::string* err) {
  annot->path = path;
  annot->thin = thin;
  annot->names.clear();
  annot->row_ct = 0;
  if (TessarOpenLines(path, &annot->guard, err)) return 1;
  const char* line;
  const TessarLineResult res = TessarNextLine(&annot->guard.txs, &line);
  if (res == kTessarLineFail) return Failed(*annot, err);
  if (res == kTessarLineEnd) {
    TessarSetError(err, "Error: %s is empty.\n", path);
    return 1;
  }
  const char* p = line;
  const char* start;
  // With thin set, every field is an annotation name; otherwise the first four are checked and
  // skipped.
  for (uint32_t col = 0; TessarNextField(&p, &start); ++col) {
    if (!thin && col < 4) {
      if (!FieldIs(start, p, kLeadNames[col])) {
        TessarSetError(err,
                       "Error: %s must begin with the columns CHR, BP, SNP and CM (or use\n"
                       "--thin-annot for a file of annotation columns only).\n",
                       path);
        return 1;
      }
      continue;
    }
    annot->names.emplace_back(start, p);
  }
  // A header of just the four lead columns, or fewer, passes the loop and is caught here.
  if (annot->names.empty()) {
    TessarSetError(err, "Error: %s has no annotation columns.\n", path);
    return 1;
  }
  return 0;
}

int TessarL2AnnotNext(TessarL2AnnotFileStruct* annot, std::string_view chr, int64_t bp,
                      std::string_view id, uint64_t variant_no, double* vals,
                      std::string* err) {
  const char* line;
  const TessarLineResult res = TessarNextLine(&annot->guard.txs, &line);
  if (res == kTessarLineFail) return Failed(*annot, err);
  // Counted before the end check: if 10 rows were read, the 11th call makes row_no 11 and the
  // message reports row_no - 1 = 10.
  const unsigned long long row_no = ++annot->row_ct;
  if (res == kTessarLineEnd) {
    TessarSetError(err,
                   "Error: %s ends after %llu rows, but the panel has more variants\n"
                   "(row %llu would be variant %s).\n",
                   annot->path.c_str(), row_no - 1, row_no, std::string(id).c_str());
    return 1;
  }
  const char* p = line;
  if (!annot->thin) {
    const char* f[4];
    const char* e[4];
    // All four lead fields are stepped over so that p ends at the first annotation value; CM is
    // read but not compared.
    for (uint32_t i = 0; i != 4; ++i) {
      f[i] = e[i] = p;
      if (TessarNextField(&p, &f[i])) e[i] = p;
    }
    const std::string_view row_chr(f[0], static_cast<size_t>(e[0] - f[0]));
    const std::string_view row_bp(f[1], static_cast<size_t>(e[1] - f[1]));
    const std::string_view row_id(f[2], static_cast<size_t>(e[2] - f[2]));
    // BP is compared as text with the plain decimal form, so "1e3" or "01000" does not match 1000.
    if (row_chr != chr || row_id != id || row_bp != std::to_string(bp)) {
      TessarSetError(err,
                     "Error: Row %llu of %s (%s %s %s) differs from variant %llu of the\n"
                     "panel (%s %lld %s): the .annot must list the panel's variants in\n"
                     "order.\n",
                     row_no, annot->path.c_str(), std::string(row_chr).c_str(),
                     std::string(row_bp).c_str(), std::string(row_id).c_str(),
                     static_cast<unsigned long long>(variant_no), std::string(chr).c_str(),
                     static_cast<long long>(bp), std::string(id).c_str());
      return 1;
    }
  }
  if (!ParseValues(p, static_cast<uint32_t>(annot->names.size()), vals)) {
    TessarSetError(err,
                   "Error: Row %llu of %s does not have a finite number in every\n"
                   "annotation column.\n",
                   row_no, annot->path.c_str());
    return 1;
  }
  return 0;
}

int TessarL2AnnotFinish(TessarL2AnnotFileStruct* annot, std::string* err) {
  const char* line;
  const TessarLineResult res = TessarNextLine(&annot->guard.txs, &line);
  if (res == kTessarLineFail) return Failed(*annot, err);
  if (res == kTessarLineOk) {
    // row_ct is not advanced for the extra row, so it still equals the number of variants matched.
    TessarSetError(err, "Error: %s has more rows than the panel has variants (%llu).\n",
                   annot->path.c_str(), static_cast<unsigned long long>(annot->row_ct));
    return 1;
  }
  // A failure that shows only on closing is reported as a read failure too.
  if (annot->guard.Close()) return Failed(*annot, err);
  return 0;
}

}  // namespace varnel2

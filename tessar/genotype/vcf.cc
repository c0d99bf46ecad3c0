// VCF genotype input; see vcf.h.
#include "tessar/genotype/vcf.h"

#include <cstring>

#include "foundation/fields.h"
#include "tessar/common/text_lines.h"
#include "tessar/genotype/panel.h"

namespace varnel2 {

namespace {

// The .bed code of a GT value [p, end): 0, 2, 3, or 1 for missing;
// -1 for an allele other than 0, 1 or '.'.
int GtCode(const char* p, const char* end) {
  // An empty value arises when a sample leaves out its trailing subfields; it counts as missing,
  // like a lone '.'.
  if (p == end || (end - p == 1 && *p == '.')) return 1;
  const char* sep = p;
  while (sep != end && *sep != '/' && *sep != '|') ++sep;
  if (sep == end) {
    // Haploid: missing, but the allele must still be a known one.
    if (end - p == 1 && (*p == '0' || *p == '1')) return 1;
    return -1;
  }
  // Both alleles must be exactly one character, so "10/1" and the triploid "0/1/1" give -1.
  if (sep - p != 1 || end - sep != 2) return -1;
  const char a = *p;
  const char b = sep[1];
  if ((a != '0' && a != '1' && a != '.') || (b != '0' && b != '1' && b != '.')) return -1;
  // Tested only after both alleles are known to be valid, so "./2" is an error and not a missing
  // call.
  if (a == '.' || b == '.') return 1;
  const int alt = (a == '1') + (b == '1');
  // 0/1 has alt = 1 and gives 2, 1|1 has alt = 2 and gives 3; code 1 is left for missing.
  return alt == 0 ? 0 : (alt == 1 ? 2 : 3);
}

bool IsBase(const char* start, const char* end) {
  // The length test turns away indels and lists of ALT alleles such as "A,C".
  if (end - start != 1) return false;
  switch (*start) {
    case 'A': case 'C': case 'G': case 'T':
    case 'a': case 'c': case 'g': case 't':
      return true;
    default:
      return false;
  }
}

// Index of the GT key among FORMAT's ':'-separated keys, or -1.
int32_t GtIndex(const char* start, const char* end) {
  int32_t idx = 0;
  const char* key = start;
  for (const char* p = start;; ++p) {
    // The end of the field closes a key just as ':' does, so the last key is compared too: "DP:GT"
    // gives 1.
    if (p == end || *p == ':') {
      if (p - key == 2 && key[0] == 'G' && key[1] == 'T') return idx;
      if (p == end) return -1;
      ++idx;
      key = p + 1;
    }
  }
}

// Returns 1 in every case, so that callers can report and fail in one statement.
int LineError(const TessarVcfStruct& vcf, const char* what, std::string* err) {
  TessarSetError(err, "Error: Line %llu of %s %s.\n",
                 static_cast<unsigned long long>(vcf.line_no), vcf.path.c_str(), what);
  return 1;
}

// The genotypes of a record whose sample fields start at p.
int ParseSamples(TessarVcfStruct* vcf, const char* p, int32_t gt_idx,
                 TessarVcfRecordStruct* rec, std::string* err) {
  const uint32_t sample_ct = static_cast<uint32_t>(vcf->samples.size());
  // Four samples share a byte, so 5 samples take (5 + 3) / 4 = 2 bytes. The zero fill also clears
  // the previous record's codes, which the |= below relies on.
  rec->row.assign((sample_ct + 3) / 4, 0);
  unsigned char* row = rec->row.data();
  for (uint32_t s = 0; s != sample_ct; ++s) {
    const char* start;
    if (!TessarNextField(&p, &start)) {
      return LineError(*vcf, "has fewer samples than the header", err);
    }
    // The GT subfield: skip gt_idx colons.
    const char* q = start;
    // TessarNextField left p at the end of this field, which bounds the scan. With gt_idx = 1,
    // "12:0/1" leaves q at "0/1"; a field with too few colons leaves q == p, an empty GT.
    for (int32_t i = 0; i != gt_idx && q != p; ++i) {
      while (q != p && *q != ':') ++q;
      if (q != p) ++q;
    }
    const char* gt_end = q;
    while (gt_end != p && *gt_end != ':') ++gt_end;
    const int code = GtCode(q, gt_end);
    if (code < 0) {
      return LineError(*vcf, "has a genotype (GT) other than 0, 1 or '.' alleles", err);
    }
    // The first sample takes the lowest two bits: s = 5 with code 3 sets 3 << 2 = 12 in byte 1.
    row[s / 4] |= static_cast<unsigned char>(code << (2 * (s % 4)));
  }
  const char* extra;
  if (TessarNextField(&p, &extra)) {
    return LineError(*vcf, "has more samples than the header", err);
  }
  return 0;
}

// One data line: 0 with *got set (0 when skipped), or 1.
int ParseRecord(TessarVcfStruct* vcf, const char* line, TessarVcfRecordStruct* rec,
                uint32_t* got, std::string* err) {
  const char* p = line;
  const char* f[9];
  const char* e[9];
  for (uint32_t i = 0; i != 9; ++i) {
    if (!TessarNextField(&p, &f[i])) {
      return LineError(*vcf, "has fewer than the nine fixed fields", err);
    }
    e[i] = p;
  }
  int64_t bp = 0;
  for (const char* q = f[1]; q != e[1]; ++q) {
    const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(*q)) - 48u;
    // The unsigned subtraction wraps for characters below '0', so one comparison rejects every
    // non-digit. The bound is tested before the multiplication, which keeps bp near 10^15 at most,
    // well inside int64_t.
    if (d > 9 || bp > 100000000000000LL) return LineError(*vcf, "has a malformed POS", err);
    bp = bp * 10 + d;
  }
  const int32_t gt_idx = GtIndex(f[8], e[8]);
  // POS has been checked by now, so a malformed one fails even on a record that would be skipped.
  // The sample fields of a skipped record are not looked at.
  if (!IsBase(f[3], e[3]) || !IsBase(f[4], e[4]) || gt_idx < 0) {
    ++vcf->skipped_ct;
    *got = 0;
    return 0;
  }
  if (ParseSamples(vcf, p, gt_idx, rec, err)) return 1;
  rec->chr.assign(f[0], e[0]);
  rec->bp = bp;
  if (e[2] - f[2] == 1 && *f[2] == '.') {
    rec->id = rec->chr + ":" + std::to_string(bp);
  } else {
    rec->id.assign(f[2], e[2]);
  }
  *got = 1;
  return 0;
}

}  // namespace

int TessarVcfOpen(const char* path, TessarVcfStruct* vcf, std::string* err) {
  vcf->path = path;
  vcf->samples.clear();
  vcf->line_no = 0;
  vcf->skipped_ct = 0;
  if (TessarOpenLines(path, &vcf->guard, err)) return 1;
  const char* line;
  TessarLineResult res;
  while ((res = TessarNextLine(&vcf->guard.txs, &line)) == kTessarLineOk) {
    ++vcf->line_no;
    if (line[0] == '#' && line[1] == '#') continue;
    // Leaves the loop with res still kTessarLineOk, which the code below reports as a missing
    // header.
    if (strncmp(line, "#CHROM", 6) != 0) break;
    const char* p = line;
    const char* start;
    for (uint32_t col = 0; TessarNextField(&p, &start); ++col) {
      // The first nine columns are the fixed ones through FORMAT; the names after them set the
      // sample count that each parsed record must match.
      if (col >= 9) vcf->samples.emplace_back(start, p);
    }
    if (vcf->samples.empty()) {
      TessarSetError(err, "Error: The #CHROM header of %s names no samples.\n", path);
      return 1;
    }
    // The reader now stands just after the header, so the first TessarVcfNext call gets the first
    // data line.
    return 0;
  }
  if (res == kTessarLineFail) {
    TessarSetError(err, "Error: Failed to read %s.\n", path);
  } else {
    TessarSetError(err, "Error: %s has no #CHROM header line.\n", path);
  }
  return 1;
}

int TessarVcfNext(TessarVcfStruct* vcf, TessarVcfRecordStruct* rec, uint32_t* got,
                  std::string* err) {
  const char* line;
  TessarLineResult res;
  *got = 0;
  while ((res = TessarNextLine(&vcf->guard.txs, &line)) == kTessarLineOk) {
    ++vcf->line_no;
    if (ParseRecord(vcf, line, rec, got, err)) return 1;
    // With *got still 0 the record was skipped, and the loop goes on to the next line.
    if (*got) return 0;
  }
  if (res == kTessarLineFail) {
    TessarSetError(err, "Error: Failed to read %s.\n", vcf->path.c_str());
    return 1;
  }
  // Closing can still reveal a read failure, so the end of the data is reported as success only if
  // the close succeeds.
  return TessarVcfClose(vcf, err);
}

int TessarVcfClose(TessarVcfStruct* vcf, std::string* err) {
  if (vcf->guard.Close()) {
    TessarSetError(err, "Error: Failed to read %s.\n", vcf->path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace varnel2

// GWAS summary statistics stored as VCF; see gwas_vcf.h.
#include "foundation/gwas_vcf.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/fields.h"

namespace varnel2 {

// Turns a VCF stream into per-variant statistics for one chosen sample column, working in place on
// the reader's lines. The header pass must come first: it fills the header record with the study's
// column index and clears the remembered FORMAT text. Each record is then walked left to right,
// noting ID, REF and ALT, refreshing the key positions if FORMAT changed, and using those
// positions to read the study's field. The header record is thus both the result of the first step
// and the mutable cache of the second.
const char* const kGwasVcfKeyNames[kGwasVcfKeyCt] = {"ES", "SE", "LP", "AF",
                                                     "SS", "EZ", "SI", "NC"};

namespace {

constexpr uint32_t kNoPos = ~0U;
constexpr uint32_t kFixedCols = 9;  // #CHROM to FORMAT

bool StartsWith(const char* p, const char* prefix) {
  return strncmp(p, prefix, strlen(prefix)) == 0;
}

// The next line (its first byte), with line_iter moved past it; null at the
// end of the input (*status kCrxRetEof) or on a failure.
const char* NextLine(TextStreamStruct* txs, CrxErr* status) {
  // Equal pointers mean that every line handed over has been used; advancing earlier could
  // invalidate lines still to be read.
  if (txs->line_iter == txs->line_stop) {
    *status = TextAdvance(txs);
    if (*status != kCrxRetSuccess) return nullptr;
  }
  const char* line = txs->line_iter;
  txs->line_iter = const_cast<char*>(Rawmemchr(line, '\n')) + 1;
  return line;
}

// "##FORMAT=<ID=XX,...>": marks XX declared when it is one of the keys.
void NoteFormatLine(const char* line, GwasVcfHeaderStruct* hdr) {
  static const char kPrefix[] = "##FORMAT=<ID=";
  if (!StartsWith(line, kPrefix)) return;
  const char* id = line + sizeof(kPrefix) - 1;
  // Stopping at the line feed too keeps an unclosed ID from running into the next line.
  const size_t len = strcspn(id, ",>\n");
  for (uint32_t k = 0; k < kGwasVcfKeyCt; ++k) {
    if (len == 2 && memcmp(id, kGwasVcfKeyNames[k], 2) == 0) hdr->declared[k] = true;
  }
}

// The "#CHROM" line: counts the sample columns and picks the study.
GwasVcfStatus ReadColumnsLine(const char* p, const char* study, GwasVcfHeaderStruct* hdr) {
  uint32_t col = 0;
  bool found = false;
  for (; IsFieldByte(*p); ++col) {
    const char* end = FieldEnd(p);
    const uint32_t len = static_cast<uint32_t>(end - p);
    // Duplicate names resolve to the first match, and a null study takes column 9 at once.
    const bool pick = col >= kFixedCols && !found &&
                      (!study || (strlen(study) == len && memcmp(study, p, len) == 0));
    if (pick) {
      found = true;
      hdr->study_idx = col - kFixedCols;
      // The match above used the full name; only this stored copy is cut, leaving room for the
      // terminating zero.
      const uint32_t keep = len < kGwasVcfNameMax ? len : kGwasVcfNameMax;
      memcpy(hdr->study_name, p, keep);
      hdr->study_name[keep] = '\0';
    }
    p = SkipBlanks(end);
  }
  // With 11 columns, 11 - 9 gives 2 studies; the test keeps a shorter line from wrapping below
  // zero.
  hdr->study_ct = col > kFixedCols ? col - kFixedCols : 0;
  if (!hdr->study_ct) return kGwasVcfNoStudy;
  return found ? kGwasVcfOk : kGwasVcfStudyMissing;
}

// Learns where each key sits in a FORMAT text of len bytes; remembers the
// text when it is short enough to compare with the next record's.
void LearnFormat(const char* f, uint32_t len, GwasVcfHeaderStruct* hdr) {
  for (uint32_t& pos : hdr->key_pos) pos = kNoPos;
  // An over-long text stores kNoPos, which no such length equals, so the next record learns again
  // instead of comparing against a text that was not kept.
  hdr->format_len = len <= kGwasVcfFormatMax ? len : kNoPos;
  if (len <= kGwasVcfFormatMax) memcpy(hdr->format, f, len);
  const char* end = f + len;
  for (uint32_t pos = 0; f < end; ++pos) {
    const char* colon = static_cast<const char*>(memchr(f, ':', static_cast<size_t>(end - f)));
    const char* tok_end = colon ? colon : end;
    for (uint32_t k = 0; k < kGwasVcfKeyCt; ++k) {
      // "ES:SE:LP" gives ES 0, SE 1 and LP 2; a repeated key keeps its last position.
      if (tok_end - f == 2 && memcmp(f, kGwasVcfKeyNames[k], 2) == 0) hdr->key_pos[k] = pos;
    }
    f = tok_end + 1;
  }
}

// Reads the values of the study's field (subfields separated by ':').
void ReadSample(const char* s, const GwasVcfHeaderStruct& hdr, GwasVcfRowStruct* row) {
  // The reset comes first because a sample may have fewer subfields than FORMAT, and a reused row
  // would otherwise keep the previous variant's numbers.
  for (double& v : row->value) v = std::numeric_limits<double>::quiet_NaN();
  for (uint32_t pos = 0;; ++pos) {
    const char* end = s;
    while (IsFieldByte(*end) && *end != ':') ++end;
    const bool missing = end == s || (end - s == 1 && *s == '.');
    for (uint32_t k = 0; k < kGwasVcfKeyCt && !missing; ++k) {
      if (hdr.key_pos[k] != pos) continue;
      double v;
      if (TessarScanDouble(s, &v)) row->value[k] = v;
    }
    if (*end != ':') break;
    s = end + 1;
  }
}

}  // namespace

bool GwasVcfIsFirstLine(const char* line) { return StartsWith(line, "##fileformat=VCF"); }

GwasVcfStatus GwasVcfReadHeader(TextStreamStruct* txs, const char* study,
                                GwasVcfHeaderStruct* hdr) {
  memset(hdr, 0, sizeof(*hdr));
  // Zeroed key positions would put every key in subfield 0; this length forces the first record to
  // learn them.
  hdr->format_len = kNoPos;
  for (;;) {
    CrxErr status = kCrxRetSuccess;
    const char* line = NextLine(txs, &status);
    if (!line) return status == kCrxRetEof ? kGwasVcfNoColumnsLine : kGwasVcfReadFailed;
    if (StartsWith(line, "#CHROM")) return ReadColumnsLine(line, study, hdr);
    if (!StartsWith(line, "##")) return kGwasVcfNoColumnsLine;
    NoteFormatLine(line, hdr);
  }
}

GwasVcfRowStatus GwasVcfParseRow(const char* p, GwasVcfHeaderStruct* hdr,
                                 GwasVcfRowStruct* row, const char** next) {
  const uint32_t study_col = kFixedCols + hdr->study_idx;
  GwasVcfRowStatus status = kGwasVcfRowShort;
  for (uint32_t col = 0; IsFieldByte(*p); ++col) {
    const char* end = FieldEnd(p);
    const uint32_t len = static_cast<uint32_t>(end - p);
    if (col == 2) {
      row->id = p;
      row->id_len = len;
    } else if (col == 3) {
      row->ref = p;
      row->ref_len = len;
    } else if (col == 4) {
      row->alt = p;
      row->alt_len = len;
    } else if (col == kFixedCols - 1 &&
               (len != hdr->format_len || memcmp(p, hdr->format, len) != 0)) {
      // FORMAT is column 8 and the study is column 9 or later, so the positions are current before
      // ReadSample uses them.
      LearnFormat(p, len, hdr);
    } else if (col == study_col) {
      ReadSample(p, *hdr, row);
      // Values are filled even for a multi-allelic record, so the caller must check the status.
      status = memchr(row->alt, ',', row->alt_len) ? kGwasVcfRowMultiAllelic : kGwasVcfRowOk;
      p = end;
      break;
    }
    p = SkipBlanks(end);
  }
  *next = Rawmemchr(p, '\n') + 1;
  return status;
}

}  // namespace varnel2

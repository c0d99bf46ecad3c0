// The binary genotype fileset: .bim, .fam and .bed; see panel.h.
#include "tessar/genotype/panel.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <unordered_map>

#include "foundation/fields.h"
#include "foundation/table_rows.h"
#include "tessar/common/text_lines.h"

namespace varnel2 {

namespace {

// Loads a genotype panel and hands out its genotype rows. Both text tables go through one line
// loop: TessarOpenLines starts it, TessarNextLine yields lines, and TessarFinishLines decides
// whether the loop ended at the data's end or on a failure. TessarOpenBinaryFileset reads variants
// and samples first, because their counts fix the exact size the .bed must have. After that the
// TessarBedStruct carries the state: its FILE position and next_row advance together, so rows can
// only be read forward, in blocks of the caller's choosing.
constexpr unsigned char kBedMagic[3] = {0x6c, 0x1b, 0x01};

// A whole field as a signed 64-bit integer (optional '-', digits only).
bool ScanInt64Field(const char* start, const char* end, int64_t* out) {
  const bool neg = start != end && *start == '-';
  const char* p = start + neg;
  // At most 18 digits are taken, so the value stays below 10^18 and the accumulation cannot
  // overflow int64_t. A lone "-" leaves nothing after the sign and is refused here too.
  if (p == end || end - p > 18) return false;
  int64_t v = 0;
  for (; p != end; ++p) {
    // Unsigned arithmetic turns characters below '0' into huge values, so the single comparison
    // with 9 rejects everything that is not a digit.
    const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - 48u;
    if (d > 9) return false;
    v = v * 10 + d;
  }
  *out = neg ? -v : v;
  return true;
}

// A whole field as a number.
bool ScanDoubleField(const char* start, const char* end, double* out) {
  double v;
  const char* stop = ScanadvDouble(start, &v);
  // The number has to end exactly where the field ends; "1.5x" stops at the x and is refused.
  if (stop != end) return false;
  *out = v;
  return true;
}

// One .bim row; false when it is malformed.
bool ParseBimRow(const char* line, std::unordered_map<std::string, uint32_t>* chr_codes,
                 TessarPanelVariantsStruct* out) {
  const char* p = line;
  const char* f[6];
  const char* e[6];
  for (uint32_t i = 0; i != 6; ++i) {
    if (!TessarNextField(&p, &f[i])) return false;
    e[i] = p;
  }
  double cm;
  int64_t bp;
  // Both numbers are scanned before anything is appended, so a malformed row adds nothing and the
  // per-variant vectors keep equal lengths.
  if (!ScanDoubleField(f[2], e[2], &cm) || !ScanInt64Field(f[3], e[3], &bp)) return false;
  const std::string chr(f[0], static_cast<size_t>(e[0] - f[0]));
  auto it = chr_codes->find(chr);
  if (it == chr_codes->end()) {
    // The new code is the size of chr_names before the push below, which makes it the index of the
    // name about to be added. The map and the vector must grow together for this to hold.
    it = chr_codes->emplace(chr, static_cast<uint32_t>(out->chr_names.size())).first;
    out->chr_names.push_back(chr);
  }
  out->chr_idx.push_back(it->second);
  out->cm.push_back(cm);
  out->bp.push_back(bp);
  out->id_text.append(f[1], static_cast<size_t>(e[1] - f[1]));
  // Stores the end offset after the append. With IDs "rs1" and "rs22" the ends are 3 and 7, and
  // the second ID is bytes 3 to 6.
  out->id_end.push_back(out->id_text.size());
  return true;
}

}  // namespace

// Formats into a fixed buffer, so a message longer than 2047 bytes is cut rather than overrun. A
// null err drops the message, while callers still return their failure code.
void TessarSetError(std::string* err, const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  if (err) *err = buf;
}

int TessarOpenLines(const char* path, TessarStreamGuard* guard, std::string* err) {
  if (TextStreamOpen(path, &guard->txs) == kCrxRetSuccess) return 0;
  TessarSetError(err, "Error: Failed to open %s.\n", path);
  return 1;
}

int TessarFinishLines(const char* path, TessarStreamGuard* guard, TessarLineResult res,
                      std::string* err) {
  // Close is tried only if the lines ended without a failure; a nonzero result from it counts as a
  // read error, so a problem noticed at closing is not mistaken for a complete file.
  if (res != kTessarLineFail && !guard->Close()) return 0;
  TessarSetError(err, "Error: Failed to read %s.\n", path);
  return 1;
}

void TessarPanelAddVariant(std::string_view chr, std::string_view id, double cm,
                           int64_t bp, TessarPanelVariantsStruct* v) {
  // Starting at the size of chr_names doubles as "not found": if the search leaves idx unchanged,
  // the name is appended and idx is already its index.
  uint32_t idx = static_cast<uint32_t>(v->chr_names.size());
  // Chromosomes come in runs: the last name is the usual match.
  if (idx && v->chr_names.back() == chr) {
    idx = idx - 1;
  } else {
    for (uint32_t i = 0; i != v->chr_names.size(); ++i) {
      if (v->chr_names[i] == chr) idx = i;
    }
    if (idx == v->chr_names.size()) v->chr_names.emplace_back(chr);
  }
  v->chr_idx.push_back(idx);
  v->cm.push_back(cm);
  v->bp.push_back(bp);
  v->id_text.append(id.data(), id.size());
  v->id_end.push_back(v->id_text.size());
}

int TessarReadBim(const char* path, TessarPanelVariantsStruct* out, std::string* err) {
  *out = TessarPanelVariantsStruct();
  TessarStreamGuard guard;
  if (TessarOpenLines(path, &guard, err)) return 1;
  std::unordered_map<std::string, uint32_t> chr_codes;
  const char* line;
  TessarLineResult res;
  uint64_t line_no = 0;
  while ((res = TessarNextLine(&guard.txs, &line)) == kTessarLineOk) {
    ++line_no;
    if (!ParseBimRow(line, &chr_codes, out)) {
      TessarSetError(err,
                     "Error: Line %llu of %s is not a variant (chromosome, ID, cM,\n"
                     "base-pair position, allele 1, allele 2).\n",
                     static_cast<unsigned long long>(line_no), path);
      return 1;
    }
  }
  if (TessarFinishLines(path, &guard, res, err)) return 1;
  // Each accepted row adds one end offset, so an empty id_end means no variant was read.
  if (out->id_end.empty()) {
    TessarSetError(err, "Error: %s is empty.\n", path);
    return 1;
  }
  return 0;
}

int TessarReadFam(const char* path, TessarPanelSamplesStruct* out, std::string* err) {
  *out = TessarPanelSamplesStruct();
  TessarStreamGuard guard;
  if (TessarOpenLines(path, &guard, err)) return 1;
  const char* line;
  TessarLineResult res;
  uint64_t line_no = 0;
  while ((res = TessarNextLine(&guard.txs, &line)) == kTessarLineOk) {
    ++line_no;
    const char* p = line;
    const char* f[6];
    const char* e[6];
    for (uint32_t i = 0; i != 6; ++i) {
      if (!TessarNextField(&p, &f[i])) {
        TessarSetError(err,
                       "Error: Line %llu of %s has fewer than six fields (family ID,\n"
                       "individual ID, father, mother, sex, phenotype).\n",
                       static_cast<unsigned long long>(line_no), path);
        return 1;
      }
      e[i] = p;
    }
    out->fids.emplace_back(f[0], static_cast<size_t>(e[0] - f[0]));
    out->iids.emplace_back(f[1], static_cast<size_t>(e[1] - f[1]));
  }
  if (TessarFinishLines(path, &guard, res, err)) return 1;
  if (out->iids.empty()) {
    TessarSetError(err, "Error: %s is empty.\n", path);
    return 1;
  }
  // This bound also keeps the count within uint32_t, to which TessarOpenBinaryFileset narrows it.
  if (out->iids.size() > 0x7fffffffu) {
    TessarSetError(err, "Error: %s has too many samples.\n", path);
    return 1;
  }
  return 0;
}

int TessarBedOpen(const char* path, uint64_t variant_ct, uint32_t sample_ct,
                  TessarBedStruct* bed, std::string* err) {
  // Closes whatever file the struct still holds, so it can be reused for another panel without
  // leaking the handle.
  TessarBedClose(bed);
  bed->path = path;
  bed->variant_ct = variant_ct;
  bed->sample_ct = sample_ct;
  // Rounds up to whole bytes at four samples per byte: 5 samples take (5 + 3) / 4 = 2 bytes.
  // Widening before the addition keeps it from wrapping at large counts.
  bed->row_bytes = (static_cast<uint64_t>(sample_ct) + 3) / 4;
  bed->next_row = 0;
  bed->file = fopen(path, "rb");
  if (!bed->file) {
    TessarSetError(err, "Error: Failed to open %s.\n", path);
    return 1;
  }
  struct stat st;
  unsigned char magic[3];
  // The size check below needs a regular file, since st_size does not give the data length of a
  // pipe. Reading the three magic bytes also leaves the file positioned at the first row, where
  // TessarBedRead continues.
  if (fstat(fileno(bed->file), &st) != 0 || !S_ISREG(st.st_mode) ||
      fread(magic, 1, 3, bed->file) != 3) {
    TessarSetError(err, "Error: Failed to read %s.\n", path);
    TessarBedClose(bed);
    return 1;
  }
  if (memcmp(magic, kBedMagic, 3) != 0) {
    TessarSetError(err,
                   "Error: %s is not a variant-major binary genotype file (its first\n"
                   "bytes are not 0x6c 0x1b 0x01).\n",
                   path);
    TessarBedClose(bed);
    return 1;
  }
  // For 10 variants and 5 samples this is 3 + 10 * 2 = 23 bytes. Demanding equality catches both a
  // cut file and one that belongs to a different .bim or .fam.
  const uint64_t want = 3 + variant_ct * bed->row_bytes;
  if (static_cast<uint64_t>(st.st_size) != want) {
    TessarSetError(err,
                   "Error: %s has %llu bytes, but %llu variants and %u samples need\n"
                   "%llu: it does not match its .bim and .fam, or it is cut.\n",
                   path, static_cast<unsigned long long>(st.st_size),
                   static_cast<unsigned long long>(variant_ct), sample_ct,
                   static_cast<unsigned long long>(want));
    TessarBedClose(bed);
    return 1;
  }
  return 0;
}

int TessarBedRead(TessarBedStruct* bed, uint64_t row_ct, unsigned char* dst,
                  std::string* err) {
  // Since next_row never passes variant_ct, the subtraction cannot wrap, and asking for more rows
  // than remain fails before dst is touched.
  if (!bed->file || row_ct > bed->variant_ct - bed->next_row) {
    TessarSetError(err, "Error: Failed to read %s.\n", bed->path.c_str());
    return 1;
  }
  const size_t bytes = static_cast<size_t>(row_ct * bed->row_bytes);
  if (fread(dst, 1, bytes, bed->file) != bytes) {
    TessarSetError(err, "Error: Failed to read %s.\n", bed->path.c_str());
    return 1;
  }
  // Advanced only after a full read. After a short read the file position and next_row may
  // disagree, so the struct should be closed, not read again.
  bed->next_row += row_ct;
  return 0;
}

void TessarBedClose(TessarBedStruct* bed) {
  if (bed->file) fclose(bed->file);
  // Clearing the pointer makes a second close do nothing, and makes a later TessarBedRead fail
  // with a message.
  bed->file = nullptr;
}

int TessarOpenBinaryFileset(const std::string& prefix, TessarPanelVariantsStruct* variants,
                            TessarPanelSamplesStruct* samples, TessarBedStruct* bed,
                            std::string* err) {
  if (TessarReadBim((prefix + ".bim").c_str(), variants, err)) return 1;
  if (TessarReadFam((prefix + ".fam").c_str(), samples, err)) return 1;
  return TessarBedOpen((prefix + ".bed").c_str(), TessarPanelVariantCt(*variants),
                       static_cast<uint32_t>(samples->iids.size()), bed, err);
}

}  // namespace varnel2

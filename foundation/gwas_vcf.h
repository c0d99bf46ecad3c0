// GWAS summary statistics stored as VCF: one record per variant, one sample
// column per study, the per-variant statistics as FORMAT fields (ES effect
// size of the ALT allele, SE its standard error, LP -log10 p, AF ALT
// frequency, SS sample size, EZ Z-score, SI imputation score, NC cases).
//
// Contract:
// - GwasVcfIsFirstLine tells from a file's first line whether the file is
//   a VCF ("##fileformat=VCF").
// - GwasVcfReadHeader is called with the line reader just past that first
//   line. It consumes the meta lines (noting which keys a ##FORMAT line
//   declares) up to and including the "#CHROM" line and picks the study
//   column: the one named study, or the first when study is null. It
//   returns a GwasVcfStatus; kGwasVcfReadFailed leaves the line reader's
//   failure in txs->status. Nothing here prints: callers word the messages.
// - GwasVcfParseRow reads one record in place (the line from its first
//   field to its '\n'); the row's pointers point into the line and live as
//   long as the line reader's lines. A record whose FORMAT text differs from
//   the last one's re-learns the key positions (stored in the header record,
//   so one record per header at a time). Numbers are read with
//   TessarScanDouble; "." or a missing or unreadable value is NaN.
// - No allocation; single-threaded per header record.
#ifndef VARNEL_FOUNDATION_GWAS_VCF_H_
#define VARNEL_FOUNDATION_GWAS_VCF_H_

#include <cstdint>

#include "foundation/text_stream.h"

namespace varnel2 {

enum GwasVcfKey : uint32_t {
  kGwasVcfEs = 0,
  kGwasVcfSe,
  kGwasVcfLp,
  kGwasVcfAf,
  kGwasVcfSs,
  kGwasVcfEz,
  kGwasVcfSi,
  kGwasVcfNc,
  kGwasVcfKeyCt,
};

// The two-letter names of the keys, in GwasVcfKey order.
extern const char* const kGwasVcfKeyNames[kGwasVcfKeyCt];

enum GwasVcfStatus : uint32_t {
  kGwasVcfOk = 0,
  kGwasVcfReadFailed,     // the line reader failed
  kGwasVcfNoColumnsLine,  // no "#CHROM" line before the records
  kGwasVcfNoStudy,        // the "#CHROM" line has no sample column
  kGwasVcfStudyMissing,   // no sample column has the requested name
};

constexpr uint32_t kGwasVcfNameMax = 255;
constexpr uint32_t kGwasVcfFormatMax = 255;

struct GwasVcfHeaderStruct {
  bool declared[kGwasVcfKeyCt];  // a ##FORMAT line declares the key
  uint32_t study_ct;             // sample columns
  uint32_t study_idx;            // the chosen one, from 0
  char study_name[kGwasVcfNameMax + 1];  // its name (cut at 255 bytes)
  // The last FORMAT text met, and the position of each key in it (or ~0).
  char format[kGwasVcfFormatMax + 1];
  uint32_t format_len;
  uint32_t key_pos[kGwasVcfKeyCt];
};

// One record of the chosen study.
struct GwasVcfRowStruct {
  const char* id;
  const char* ref;
  const char* alt;
  uint32_t id_len;
  uint32_t ref_len;
  uint32_t alt_len;
  double value[kGwasVcfKeyCt];  // NaN where missing
};

enum GwasVcfRowStatus : uint32_t {
  kGwasVcfRowOk = 0,
  kGwasVcfRowMultiAllelic,  // ALT lists more than one allele
  kGwasVcfRowShort,         // the line ends before the study's column
};

bool GwasVcfIsFirstLine(const char* line);

GwasVcfStatus GwasVcfReadHeader(TextStreamStruct* txs, const char* study,
                                GwasVcfHeaderStruct* hdr);

// p: the record's first field; *next receives the start of the next line.
GwasVcfRowStatus GwasVcfParseRow(const char* p, GwasVcfHeaderStruct* hdr,
                                 GwasVcfRowStruct* row, const char** next);

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_GWAS_VCF_H_

// --munge of summary statistics in VCF; see munge_vcf.h.
#include "tessar/munge/munge_vcf.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/gwas_vcf.h"
#include "foundation/table_rows.h"

namespace varnel2 {
namespace {

unsigned long Lu(uint64_t v) { return static_cast<unsigned long>(v); }

// Prints the message of a header that cannot be used; 2 for a read failure.
int HeaderFailure(GwasVcfStatus status, const char* path, const char* study) {
  switch (status) {
    case kGwasVcfReadFailed:
      return 2;
    case kGwasVcfNoColumnsLine:
      fprintf(stderr, "Error: %s has no #CHROM line before its records.\n", path);
      break;
    case kGwasVcfNoStudy:
      fprintf(stderr, "Error: %s has no study (sample) column.\n", path);
      break;
    default:
      fprintf(stderr, "Error: %s has no study named %s.\n", path, study);
      break;
  }
  return 1;
}

// The declared keys as the header of a table whose columns are named by
// the keys, with their roles; ES is the signed statistic when both ES and
// EZ are there. The table checks then run unchanged.
void KeyTable(const GwasVcfHeaderStruct& hdr, std::string* header, MungeNamingStruct* naming) {
  const struct {
    GwasVcfKey key;
    MungeField field;
  } roles[] = {{kGwasVcfEs, kMungeBeta}, {kGwasVcfEz, kMungeZ}, {kGwasVcfLp, kMungeNegLog10P},
               {kGwasVcfSs, kMungeN},    {kGwasVcfAf, kMungeFrq}, {kGwasVcfSi, kMungeInfo}};
  *header = "ID ALT REF";
  naming->explicit_names = {{"ID", kMungeSnp}, {"ALT", kMungeA1}, {"REF", kMungeA2}};
  for (const auto& r : roles) {
    if (!hdr.declared[r.key]) continue;
    if (r.key == kGwasVcfEz && hdr.declared[kGwasVcfEs]) continue;
    const char* name = kGwasVcfKeyNames[r.key];
    *header += ' ';
    *header += name;
    naming->explicit_names[name] = r.field;
  }
}

// One record as a table row; false when a value in use is missing or an
// allele is not one base.
bool RecordRow(const GwasVcfRowStruct& vr, const MungeLayoutStruct& lay, GwasVcfKey signed_key,
               MungeRowStruct* row) {
  row->id = vr.id;
  row->id_len = vr.id_len;
  if (vr.alt_len != 1 || vr.ref_len != 1) return false;
  row->a1 = TessarUpcase(vr.alt[0]);
  row->a2 = TessarUpcase(vr.ref[0]);
  row->value[kSlotSigned] = vr.value[signed_key];
  row->value[kSlotNegLog10P] = vr.value[kGwasVcfLp];
  row->value[kSlotN] = vr.value[kGwasVcfSs];
  row->value[kSlotFrq] = vr.value[kGwasVcfAf];
  const double si = vr.value[kGwasVcfSi];
  row->info_sum = std::isnan(si) ? 0 : si;
  for (uint32_t s : {kSlotSigned, kSlotNegLog10P, kSlotN, kSlotFrq}) {
    if (lay.has[s] && std::isnan(row->value[s])) return false;
  }
  return true;
}

}  // namespace

int TessarMungeReadVcf(const char* path, TextStreamStruct* txs, const MungeOptsStruct* opts,
                       const MungeMergeListStruct* list, MungeColumnsStruct* cols,
                       MungeRowsStruct* rows, MungeCountsStruct* counts) {
  GwasVcfHeaderStruct hdr;
  const GwasVcfStatus status = GwasVcfReadHeader(txs, opts->vcf_study, &hdr);
  if (status != kGwasVcfOk) return HeaderFailure(status, path, opts->vcf_study);
  if (!opts->vcf_study && hdr.study_ct > 1) {
    TessarLog("%s holds %u studies; reading the first, %s (choose one with\n--vcf-study).\n",
              path, hdr.study_ct, hdr.study_name);
  } else {
    TessarLog("Reading study %s of %s.\n", hdr.study_name, path);
  }
  std::string header;
  MungeNamingStruct naming;
  KeyTable(hdr, &header, &naming);
  MungeOptsStruct table_opts = *opts;
  table_opts.daner = 0;  // no FRQ_A_ / FRQ_U_ names here
  if (TessarMungeReadHeader(header.c_str(), path, &table_opts, naming, cols)) return 1;
  TessarMungeReportColumns(path, *cols);
  MungeLayoutStruct lay;
  TessarMungeLayout(*cols, &table_opts, list, &lay);
  const GwasVcfKey signed_key = hdr.declared[kGwasVcfEs] ? kGwasVcfEs : kGwasVcfEz;
  TessarMungePrepareIds(list ? list->a1s.size() : 0, rows);
  uint64_t multi_ct = 0;
  const CrxErr err = TessarForEachRow(txs, [&](const char* p) {
    GwasVcfRowStruct vr;
    const char* next;
    const GwasVcfRowStatus rs = GwasVcfParseRow(p, &hdr, &vr, &next);
    if (rs == kGwasVcfRowMultiAllelic) {
      ++multi_ct;
      return next;
    }
    MungeRowStruct row;
    const bool complete = rs == kGwasVcfRowOk && RecordRow(vr, lay, signed_key, &row);
    TessarMungeTakeRow(row, complete, lay, rows, counts);
    return next;
  });
  if (err != kCrxRetSuccess) return 2;
  TessarLog("Skipped %lu records with more than one ALT allele.\n", Lu(multi_ct));
  return 0;
}

}  // namespace varnel2

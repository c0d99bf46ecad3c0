// Column roles of a raw summary-statistics file for --munge: the alias
// table, the options that name, ignore or sign columns, the header, and the
// checks that the roles a run needs are there exactly once.
//
// Contract: TessarMungeSetup and TessarMungeReadHeader return 0 on success
// and 1 after printing one "Error: ..." message to standard error;
// TessarMungeReportColumns only logs. The caller owns every struct; names
// are copies, nothing points into the line buffer afterwards.
// Single-threaded.
#ifndef VARNEL_TESSAR_MUNGE_MUNGE_COLUMNS_H_
#define VARNEL_TESSAR_MUNGE_MUNGE_COLUMNS_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessar/common/options.h"

namespace varnel2 {

enum MungeField : uint32_t {
  kMungeNone = 0,
  kMungeSnp = 1,
  kMungeP = 2,
  kMungeA1 = 3,
  kMungeA2 = 4,
  kMungeN = 5,
  kMungeNCas = 6,
  kMungeNCon = 7,
  kMungeNStudy = 8,
  kMungeInfo = 9,
  kMungeFrq = 10,
  kMungeZ = 11,
  kMungeOr = 12,
  kMungeBeta = 13,
  kMungeLogOdds = 14,
  kMungeSignedSumstat = 15,
  // The p-value as -log10 p; when present the p-value column is not used.
  kMungeNegLog10P = 16,
  // A variant ID used only when no column of kMungeSnp exists (the
  // standard format's variant_id beside its rsid).
  kMungeVariantId = 17,
  kMungeFieldCt = 18,
};

struct MungeAliasStruct {
  const char* name;
  MungeField field;
};

// Cleaned (upper-case, '-' and '.' as '_') header names and their roles;
// 63 entries and a null one.
extern const MungeAliasStruct kMungeAliases[64];

// The text naming a role in the column report.
const char* TessarMungeFieldText(MungeField field);

// What the options say about columns, prepared before the header is read.
struct MungeNamingStruct {
  std::unordered_map<std::string, MungeField> aliases;
  std::unordered_map<std::string, MungeField> explicit_names;
  std::vector<std::string> ignored;
  double signed_null = 0;  // null value given with --signed-sumstats
};

// Builds the alias map, the --ignore list and the explicit map (checking
// --signed-sumstats).
int TessarMungeSetup(const MungeOptsStruct* opts, MungeNamingStruct* naming);

// The header's columns and the roles in use.
struct MungeColumnsStruct {
  std::vector<std::string> names;   // cleaned header names
  std::vector<MungeField> fields;   // role of each column
  int64_t col[kMungeFieldCt];       // column of each role in use, or -1
  std::vector<uint32_t> info_cols;  // every INFO column, in order
  int64_t signed_col = -1;          // the signed statistic's column, or -1
  double null_value = 0;            // the signed statistic meaning no effect
  double daner_n_cas = 0;           // case and control counts read from
  double daner_n_con = 0;           // FRQ_A_ / FRQ_U_ names (--daner)
};

// Reads the roles from the header (which starts at its first field), runs
// the role checks in their order and decides which columns are in use.
int TessarMungeReadHeader(const char* header, const char* path,
                          const MungeOptsStruct* opts,
                          const MungeNamingStruct& naming,
                          MungeColumnsStruct* cols);

// Logs "Interpreting ... columns as follows:" and one line per column in
// use (A1, A2, INFO and frequency columns whenever they carry the role),
// then the signed column's null value.
void TessarMungeReportColumns(const char* path, const MungeColumnsStruct& cols);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_MUNGE_MUNGE_COLUMNS_H_

// --munge of GWAS summary statistics stored as VCF (one study column per
// study, statistics as FORMAT fields): the study is picked, its fields are
// given the roles of a table's columns (ID the variant ID, ALT A1, REF A2,
// ES or else EZ the signed statistic, LP the p-value as -log10 p, SS the
// sample size, AF the frequency, SI the INFO score) and every record runs
// through the same filters, so that the same data as a table and as VCF
// give the same .sumstats. Records with several ALT alleles are skipped and
// counted.
//
// Contract: TessarMungeReadVcf is called with the line reader just past the
// "##fileformat=VCF" line. It returns 0 after reading every record, 1 after
// printing one "Error: ..." message about the header, or 2 when the line
// reader failed (the caller reports "Failed to read"). Only the roles named
// here are used: the column-naming options of tables do not apply. The
// caller owns every struct. Single-threaded apart from the line reader.
#ifndef VARNEL_TESSAR_MUNGE_MUNGE_VCF_H_
#define VARNEL_TESSAR_MUNGE_MUNGE_VCF_H_

#include "foundation/text_stream.h"
#include "tessar/common/options.h"
#include "tessar/munge/munge_columns.h"
#include "tessar/munge/munge_merge.h"
#include "tessar/munge/munge_rows.h"

namespace varnel2 {

int TessarMungeReadVcf(const char* path, TextStreamStruct* txs, const MungeOptsStruct* opts,
                       const MungeMergeListStruct* list, MungeColumnsStruct* cols,
                       MungeRowsStruct* rows, MungeCountsStruct* counts);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_MUNGE_MUNGE_VCF_H_

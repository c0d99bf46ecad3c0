// tessar's --munge mode: cleans a raw GWAS summary-statistics file into a
// .sumstats file.
//
// TessarMungeSumstats reads opts->sumstats_path (and the --merge-alleles
// list when given), logs how each column was read and what each filter
// removed, and writes <out_prefix>.sumstats. It returns 0 on success and 1
// after printing its one "Error: ..." message.
#ifndef VARNEL_TESSAR_MUNGE_MUNGE_H_
#define VARNEL_TESSAR_MUNGE_MUNGE_H_

#include "tessar/common/options.h"

namespace varnel2 {

int TessarMungeSumstats(const MungeOptsStruct* opts, const char* out_prefix);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_MUNGE_MUNGE_H_

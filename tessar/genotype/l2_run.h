// The command line of `tessar --l2`: LD Scores from a genotype panel.
//
//   tessar --l2 --bfile <prefix> | --bfile-chr <prefix> | --vcf <file>
//          --ld-wind-cm X | --ld-wind-kb X | --ld-wind-snps N [--yes-really]
//          [--maf m] [--extract file] [--keep file] [--print-snps file]
//          [--annot file | --annot-chr prefix] [--thin-annot] [--threads N]
//          --out <prefix>
//
// Contract: TessarL2Main parses the arguments (all of them belong to this
// mode), opens <out>.log, computes and writes the LD Score fileset (one per
// chromosome 1 to 22 with --bfile-chr, <out><chr>.l2.*), logs the counts
// and the summary of the written columns, and returns the exit status: 0,
// or 1 after printing one "Error: ..." message to standard error. Progress
// goes to standard error only when it is a terminal. TessarArgsHaveL2 tells
// the driver whether a command line is this mode's.
#ifndef VARNEL_TESSAR_GENOTYPE_L2_RUN_H_
#define VARNEL_TESSAR_GENOTYPE_L2_RUN_H_

namespace varnel2 {

bool TessarArgsHaveL2(int argc, char** argv);

int TessarL2Main(int argc, char** argv);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_L2_RUN_H_

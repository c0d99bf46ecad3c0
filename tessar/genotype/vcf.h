// Genotype panels as VCF (plain, bgzipped or any compression the line
// reader detects): the GT field of biallelic SNPs, one record at a time.
//
// Contract:
// - TessarVcfOpen reads the meta lines and the #CHROM header (which must
//   name at least one sample); TessarVcfNext hands the next biallelic SNP
//   (REF and ALT one base each, A/C/G/T in either case, a GT key in FORMAT).
//   Other records are skipped and counted in skipped_ct.
// - A record's genotypes come out in the .bed encoding of panel.h with
//   allele 1 = REF and allele 2 = ALT: 0/0 -> 0, 0/1 or 1/0 -> 2, 1/1 -> 3,
//   and a call with a '.' allele, a haploid call or an empty GT -> 1
//   (missing). Phased and unphased calls are the same. An ID of "." becomes
//   <CHROM>:<POS>.
// - Errors (0 / 1 returns, one "Error: ...\n" message in *err, nothing
//   printed): a file that cannot be opened, no #CHROM line, a record with
//   fewer than 8 fixed fields or with another number of samples than the
//   header, a POS that is not a whole number, a GT allele other than 0, 1 or
//   '.'. Each names the file and the line. A failure of the line reader is
//   "Error: Failed to read <path>.\n", never the end of the data.
// - Ownership: the caller owns both structs; a TessarVcfStruct holds an open
//   line reader (it must not move while open) and is closed by
//   TessarVcfClose or its destructor. Single-threaded per struct.
#ifndef VARNEL_TESSAR_GENOTYPE_VCF_H_
#define VARNEL_TESSAR_GENOTYPE_VCF_H_

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/table_rows.h"

namespace varnel2 {

struct TessarVcfStruct {
  TessarStreamGuard guard;
  std::string path;
  std::vector<std::string> samples;
  uint64_t line_no = 0;
  uint64_t skipped_ct = 0;
};

struct TessarVcfRecordStruct {
  std::string chr;
  std::string id;
  int64_t bp = 0;
  std::vector<unsigned char> row;  // ceil(samples / 4) bytes
};

int TessarVcfOpen(const char* path, TessarVcfStruct* vcf, std::string* err);

// 0 with *got = 1 and *rec filled, 0 with *got = 0 at the end of the data,
// or 1 on failure.
int TessarVcfNext(TessarVcfStruct* vcf, TessarVcfRecordStruct* rec, uint32_t* got,
                  std::string* err);

// Closes the reader; 1 with the message when closing found a read failure.
int TessarVcfClose(TessarVcfStruct* vcf, std::string* err);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_VCF_H_

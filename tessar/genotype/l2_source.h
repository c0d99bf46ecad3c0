// The panel side of LD Scores from genotypes: the variants of a binary
// fileset or a VCF, in file order, each with its annotation row, filtered
// into the reference set (--extract, --keep, sd > 0, --maf) and decoded into
// genotype planes.
//
// Contract:
// - TessarL2SourceOpen opens the panel (and the .annot file when given),
//   checks the sample list against --keep and fills the summary's panel
//   counts. TessarL2SourceNext hands the next reference variant (dropped
//   variants are counted in the summary and their annotation rows
//   consumed); at the end it checks that no annotation rows are left.
// - 0 / 1 returns with one "Error: ...\n" message in *err; nothing printed.
// - The struct owns its readers; it must not move after the open. One
//   thread at a time. Memory: one chunk of .bed rows and the current VCF
//   record, besides the .bim's variant list.
#ifndef VARNEL_TESSAR_GENOTYPE_L2_SOURCE_H_
#define VARNEL_TESSAR_GENOTYPE_L2_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "tessar/genotype/l2.h"
#include "tessar/genotype/l2_annot.h"
#include "tessar/genotype/l2_kernel.h"
#include "tessar/genotype/panel.h"
#include "tessar/genotype/vcf.h"

namespace varnel2 {

// One reference variant as handed out. planes must hold 3 * plane_words
// words and annot col_ct values; the caller provides both.
struct TessarL2VariantStruct {
  uint32_t chr_idx;  // into the source's chromosome names
  std::string id;
  int64_t bp;
  double cm;
  TessarGenoStatsStruct stats;
};

struct TessarL2SourceStruct {
  uint32_t is_vcf = 0;
  TessarPanelVariantsStruct variants;  // .bim; for VCF the chromosome names only
  TessarPanelSamplesStruct samples;
  TessarBedStruct bed;
  std::unique_ptr<TessarVcfStruct> vcf;
  TessarVcfRecordStruct rec;
  std::vector<unsigned char> chunk;  // .bed rows [chunk_first, chunk_first + chunk_ct)
  uint64_t chunk_first = 0;
  uint64_t chunk_ct = 0;
  uint64_t next = 0;  // panel variants handed out or dropped
  // Annotations: none (ones), a matrix (borrowed) or a file.
  const double* matrix = nullptr;
  std::unique_ptr<TessarL2AnnotFileStruct> annot_file;
  uint32_t col_ct = 1;
  std::vector<std::string> col_names;
  std::vector<uint32_t> keep_idx;  // empty: every sample
  uint32_t sample_ct = 0;
  uint32_t plane_words = 0;
  double maf = 0;
  const TessarL2ListsStruct* lists = nullptr;
  std::unordered_set<std::string> extract_seen;
  TessarL2SummaryStruct* summary = nullptr;
};

int TessarL2SourceOpen(const char* bfile_prefix, const char* vcf_path,
                       const TessarL2AnnotInputStruct& annot,
                       const TessarL2OptionsStruct& opts, TessarL2SourceStruct* src,
                       TessarL2SummaryStruct* summary, std::string* err);

// 0 with *got = 1 and the variant, its planes and its annotation row
// filled; 0 with *got = 0 at the end; 1 on failure. M sums are added here.
int TessarL2SourceNext(TessarL2SourceStruct* src, TessarL2VariantStruct* var,
                       uint64_t* planes, double* annot, uint32_t* got, std::string* err);

// The panel variants in total (0 for VCF: unknown until the end).
uint64_t TessarL2SourceTotal(const TessarL2SourceStruct& src);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_GENOTYPE_L2_SOURCE_H_

// Where the files of an LD Score fileset lie, and the variant-count files
// (.l2.M / .l2.M_5_50) beside them: the pieces that both programs need to
// find per-chromosome LD Scores and the number of variants behind them.
//
// A per-chromosome fileset is a prefix from which one file per chromosome
// 1..22 is formed: the chromosome number replaces the prefix's first "@",
// or is appended when it has none. Of a file's possible names (the prefix
// followed by ".l2.ldscore", ".l2.ldscore.gz", ".l2.ldscore.zst",
// ".l2.ldscore.bz2", ".ldscore", ".ldscore.gz", ".ldscore.zst",
// ".ldscore.bz2", and, where allowed, the bare prefix) the first that opens
// for reading is the file.
//
// A variant-count file holds, on its first line, one number per LD Score
// column of the matching LD Score file. Only that line is read, at most
// 16383 bytes of it; a file that cannot be opened, is empty or whose first
// line is blank counts as absent. ".l2.M_5_50" (then ".M_5_50") counts the
// variants with 5% < MAF < 50% and is the default; ".l2.M" (then ".M") all.
//
// Contract: nothing here prints. Failures come back as outcome codes with
// what the caller needs for its message (the path, the chromosome, the
// counts); the caller owns every output. Reentrant; safe on any thread.
#ifndef VARNEL_FOUNDATION_LD_SCORE_FILES_H_
#define VARNEL_FOUNDATION_LD_SCORE_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace varnel2 {

// Chromosomes of a per-chromosome fileset: 1 .. kLdScoreChromCt.
constexpr uint32_t kLdScoreChromCt = 22;

// The prefix with its first "@" replaced by chrom, or chrom appended.
std::string LdScoreSubChr(const std::string& prefix, uint32_t chrom);

// True when path can be opened for reading (opened and closed at once).
bool LdScoreFileExists(const char* path);

// The LD Score file of prefix (see above; the bare prefix last when
// bare_ok). 0 with *path set, 1 when none opens.
int LdScoreFindPath(const std::string& prefix, uint32_t bare_ok, std::string* path);

// Outcomes of reading one variant-count file.
enum LdScoreMFileOutcome : int {
  kLdScoreMFileRead = 0,       // *out holds the first line's numbers
  kLdScoreMFileAbsent = 1,     // cannot be opened, empty, or blank first line
  kLdScoreMFileMalformed = 2,  // a field that does not begin with a number
  kLdScoreMFileUnreadable = 3, // a read error, or a first line too long
};

// Reads the first line of one variant-count file into *out (replaced;
// empty unless read).
LdScoreMFileOutcome LdScoreReadMFile(const char* path, std::vector<double>* out);

// Outcomes of summing one fileset's variant counts.
enum LdScoreMSumOutcome : int {
  kLdScoreMSumRead = 0,        // counts filled
  kLdScoreMSumNone = 1,        // no variant-count file at all
  kLdScoreMSumMalformed = 2,   // path: the malformed file
  kLdScoreMSumUnreadable = 3,  // path: the file that could not be read
  kLdScoreMSumMismatch = 4,    // path: a chromosome's prefix whose file has
                               // entry_ct entries where counts has others
  kLdScoreMSumMissing = 5,     // chrom: the first chromosome with LD Scores
                               // but no count file, while others have one
};

// One fileset's counts and what a failure names.
struct LdScoreMSumStruct {
  std::vector<double> counts;
  std::string path;
  uint64_t entry_ct = 0;
  uint32_t chrom = 0;
};

// The counts of one fileset: its file (per_chrom clear) or the element-wise
// sum over its chromosomes. all_variants picks ".l2.M" / ".M" over
// ".l2.M_5_50" / ".M_5_50". A chromosome without a count file is skipped,
// unless it has an LD Score file and another chromosome has counts.
LdScoreMSumOutcome LdScoreSumM(const std::string& fileset, uint32_t per_chrom,
                               uint32_t all_variants, LdScoreMSumStruct* sum);

// The first of the two count-file suffixes LdScoreSumM tries.
inline const char* LdScoreMSuffix(uint32_t all_variants) {
  return all_variants ? ".l2.M" : ".l2.M_5_50";
}

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_LD_SCORE_FILES_H_

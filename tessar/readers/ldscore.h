// LD Score fileset reading and variant-count (.l2.M / .l2.M_5_50) files.
//
// Contract:
// - Every function that can fail returns 0 on success and 1 on failure after
//   printing one "Error: ..." message to standard error (never to the log).
//   TessarReadM is the exception: it returns 1 silently when no variant-count
//   file exists and sets *error_reported only when it printed. Functions
//   that take a std::string* held print nothing when it is given: the
//   message is kept there for the caller to print in its turn (a file read
//   ahead of its turn reports its failure only after what comes before).
// - A reader never yields a result from part of a file: a failure of the line
//   reader (corrupt or truncated compressed data, an over-long line, a read
//   error) is "Error: Failed to read <path>." and the call fails. The first
//   empty line still ends a file's data quietly.
// - The caller owns the result structs, which must be empty when passed in;
//   after a failure their content is unspecified.
// - Memory: the files of a fileset are read in order, and after its first
//   rows its vectors are reserved for the rows its files' sizes promise, so
//   scores are scanned straight into the final matrix, written once (an
//   estimate that falls short costs a reallocation). Rows are reordered in
//   place. Reading holds one copy of the matrix plus the IDs.
// - Single-threaded apart from the line reader's own threads: each file of a
//   fileset is opened two files ahead, so that its reader thread inflates it
//   while the files before it are parsed. Independent calls may run on
//   different threads.
#ifndef VARNEL_TESSAR_READERS_LDSCORE_H_
#define VARNEL_TESSAR_READERS_LDSCORE_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnel2 {

// The LD Scores of a list of filesets: one row per variant (unique IDs), one
// column per annotation, row-major in ld_scores.
struct TessarScoresStruct {
  std::vector<std::string> ids;
  std::vector<std::string> annot_names;
  std::vector<uint32_t> fileset_annot_cts;
  std::vector<double> ld_scores;
};

// One fileset while it is read.
struct TessarRawScoresStruct {
  std::vector<std::string> ids;
  std::vector<int64_t> chrs;
  std::vector<int64_t> bps;
  std::vector<double> ld_scores;
  std::vector<std::string> annot_names;
  std::unordered_map<std::string, int64_t> chr_name_codes;
  bool has_chr_bp = false;
};

// Most annotations a list of filesets may have in total.
constexpr uint32_t kTessarMaxAnnots = 256;

// Reads a comma-separated list of filesets (per_chrom: one file per
// chromosome 1..22 each) and concatenates them sideways. With more than one
// fileset, column names get the suffix "_<k>" of their fileset.
int TessarReadLdscores(const char* filesets, uint32_t per_chrom,
                       TessarScoresStruct* out);

// Filesets kept from one TessarReadLdscoresCached call to the next, so that
// a fileset named again (with the same per-chromosome flag) is not read
// again: the cell-type run names the same control fileset beside every cell
// type. Holds the filesets of the last call that were not moved into its
// result (every one but the first); owned by the caller.
struct TessarLdscoreCacheStruct {
  std::vector<std::string> filesets;
  std::vector<uint32_t> per_chrom;
  std::vector<TessarRawScoresStruct> raws;  // sorted and de-duplicated
};

// TessarReadLdscores, taking each fileset the cache holds from there
// instead of its files, and leaving this call's filesets in the cache. The
// failure's message is held in *held when held is given.
int TessarReadLdscoresCached(const char* filesets, uint32_t per_chrom,
                             TessarLdscoreCacheStruct* cache, TessarScoresStruct* out,
                             std::string* held = nullptr);

// Reads every file of one fileset into *raw (fresh), then sorts and
// de-duplicates it (TessarSortAndDedup). The failure's message is held in
// *held when held is given.
int TessarReadOneFileset(const char* fileset, uint32_t per_chrom,
                         TessarRawScoresStruct* raw, std::string* held = nullptr);

// Appends the rows of one LD Score file to *raw. The first file of a fileset
// fixes annot_names and has_chr_bp; later files must have the same names.
int TessarReadLdscoreFile(const char* path, TessarRawScoresStruct* raw);

// Orders the rows stably by (chromosome code, position) when has_chr_bp, then
// keeps the first row of each ID; leaves only ids and ld_scores filled.
void TessarSortAndDedup(TessarRawScoresStruct* raw);

// Hands the whole pages of v's spare capacity back to the system. A merge
// and a chi-square ceiling keep an LD Score matrix in the buffer it was
// read into, rows moved toward the front; its tail (the reference's
// variants the summary statistics lack, a third of the matrix on a typical
// set) was written while reading and would otherwise stay resident for the
// rest of the run. Nothing in the spare capacity is ever read, and a page
// written again later is mapped afresh, zeroed.
void TessarReleaseSpareCapacity(std::vector<double>* v);

// Tries prefix + each LD Score suffix (".l2.ldscore", ".l2.ldscore.gz",
// ".l2.ldscore.zst", ".l2.ldscore.bz2", ".ldscore", ".ldscore.gz",
// ".ldscore.zst", ".ldscore.bz2") and then,
// when bare_ok, the prefix itself. 0 with *path set when one opens, else 1.
int TessarFindLdscorePath(const std::string& prefix, uint32_t bare_ok,
                          std::string* path);

// The prefix with its first "@" replaced by chrom, or chrom appended.
std::string TessarSubChr(const std::string& prefix, uint32_t chrom);

// True when path can be opened for reading.
bool TessarFileExists(const char* path);

// Variant counts next to a list of filesets, one per LD Score column, in the
// column order TessarReadLdscores gives. Tries ".l2.M_5_50" then ".M_5_50"
// (".l2.M" then ".M" with not_m_5_50); per_chrom sums chromosomes 1..22.
// 0 on success; 1 with *error_reported = 0 when a fileset has no count file
// at all (nothing printed), 1 with *error_reported = 1 after an error (its
// message held in *held when held is given).
int TessarReadM(const char* filesets, uint32_t per_chrom, uint32_t not_m_5_50,
                std::vector<double>* m, uint32_t* error_reported, std::string* held);
// The same, printing its message (the driver's hook for the counts).
int TessarReadM(const char* filesets, uint32_t per_chrom, uint32_t not_m_5_50,
                std::vector<double>* m, uint32_t* error_reported);

// Outcomes of reading one variant-count file.
enum TessarMFileOutcome : int {
  kTessarMFileRead = 0,    // *out holds the first line's numbers
  kTessarMFileAbsent = 1,  // cannot be opened, empty, or blank first line
  kTessarMFileFailed = 2,  // malformed or unreadable; message printed or held
};

// Reads the first line (at most 16383 bytes) of one variant-count file into
// *out (replaced). A longer first line that reads as numbers is a failure
// ("Failed to read"): its cut would fall in the last count. The failure's
// message is held in *held when held is given.
TessarMFileOutcome TessarReadMFile(const char* path, std::vector<double>* out,
                                   std::string* held = nullptr);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_READERS_LDSCORE_H_

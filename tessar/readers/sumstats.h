// Reading .sumstats files and joining them with the LD Scores.
//
// Contract: TessarReadSumstats and TessarMergeSecondTrait return 0 on success
// and 1 after printing one "Error: ..." message to standard error. TessarMerge
// cannot fail; an empty result is the caller's to report. The run owns the
// row map and every TessarDataStruct it makes. A failure of the line reader
// (corrupt or truncated compressed data, an over-long line, a read error) is
// "Error: Failed to read <path>." and never a result from part of the rows;
// the first empty line ends the data quietly. Single-threaded apart from the
// line reader's own threads, except TessarSumstatsAheadStart, which reads on
// a thread of its own (see there).
#ifndef VARNEL_TESSAR_READERS_SUMSTATS_H_
#define VARNEL_TESSAR_READERS_SUMSTATS_H_

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tessar/common/id_map.h"
#include "tessar/readers/ldscore.h"

namespace varnel2 {

struct TessarSumstatRowStruct {
  double z;
  double n;
  char a1;
  char a2;
};

// Merged regression input, one row per kept variant, in reference LD Score
// order. ld_scores is row-major with annot_ct values per row; every other
// non-empty vector has one entry per row.
struct TessarDataStruct {
  std::vector<double> ld_scores;
  std::vector<double> ld_tot;
  uint32_t annot_ct = 0;
  std::vector<double> w_ld;
  std::vector<double> z;
  std::vector<double> n;
  std::vector<double> second_z;
  std::vector<double> second_n;
  std::vector<char> a1;
  std::vector<char> a2;
  std::vector<std::string> ids;
};

// Variant ID -> accepted row (first occurrence of an ID wins).
using TessarSumstatMap = TessarIdMapStruct<TessarSumstatRowStruct>;

// Reads a summary-statistics file into *rows (cleared first; the first row of
// an ID wins). alleles_required: A1 and A2 columns must exist and each row's
// alleles must be one character (upper-cased); otherwise they are not read.
// *incomplete_ct receives the number of dropped rows (too few fields, Z not a
// number, N not a positive number, bad alleles).
int TessarReadSumstats(const char* path, uint32_t alleles_required,
                       TessarSumstatMap* rows, uint32_t* incomplete_ct);

// Complete rows of a summary-statistics file, in file order, a batch at a
// time: ids[r] (id_lens[r] bytes, not terminated) points into id_bytes.
constexpr uint32_t kTessarSumstatBatch = 512;
struct TessarSumstatBatchStruct {
  uint32_t ct = 0;
  // Estimate of the complete rows the whole file holds (0: unknown), from
  // its size and its first lines: a hint for sizing what the rows go into.
  size_t expected_rows = 0;
  const char* ids[kTessarSumstatBatch];
  size_t id_lens[kTessarSumstatBatch];
  TessarSumstatRowStruct rows[kTessarSumstatBatch];
  std::string id_bytes;
};

// Receives each batch; the batch is only valid during the call.
using TessarSumstatVisitFn = void (*)(const TessarSumstatBatchStruct& batch, void* ctx);

// Reads a summary-statistics file as TessarReadSumstats does, but hands every
// complete row (repeated IDs included) to visit instead of keeping it.
int TessarVisitSumstats(const char* path, uint32_t alleles_required,
                        TessarSumstatVisitFn visit, void* ctx,
                        uint32_t* incomplete_ct);

// TessarVisitSumstats, but a failure's message is held in *held (not
// printed) for the caller to print in its turn; for reading on a thread of
// one's own while the messages of earlier steps are still to come. Once
// *cancel (when given) is true, the read stops after the batch or piece of
// the file at hand and returns 1 with nothing held: its owner no longer
// wants the rows (the visitor may have seen some of them).
int TessarVisitSumstatsHeld(const char* path, uint32_t alleles_required,
                            TessarSumstatVisitFn visit, void* ctx, uint32_t* incomplete_ct,
                            std::string* held, const std::atomic<bool>* cancel = nullptr);

// A summary-statistics file read ahead on a thread of its own while the
// caller reads other inputs (the --h2 driver reads the LD Scores
// meanwhile), and, once the caller hands it the reference LD Scores, the
// first half of the join with them (each reference row's summary-statistics
// entry), done while the caller reads the weights. The reading thread
// touches only this record and reads the reference it is given, which the
// caller must not change until the rows are taken. Its failure message is
// held, not printed, until TessarSumstatsAheadTake, so that a failure met
// earlier in the run's order is still the only one printed (a run that
// fails before taking the rows never prints it). The record must not move
// while the thread runs, and must be destroyed before the reference it was
// handed; its destructor cancels the read (TessarSumstatsAheadCancel).
struct TessarSumstatsAheadStruct {
  const char* path = nullptr;
  uint32_t alleles_required = 0;
  std::thread thread;  // not joinable when no thread could be started
  TessarSumstatMap rows;
  size_t id_ct = 0;  // the distinct IDs read
  uint32_t incomplete_ct = 0;
  int failed = 0;
  std::string msg;  // the held "Error: ..." message when failed
  std::atomic<bool> cancel{false};  // set by the owner: stop reading
  // The hand-over of the reference: ref_state is 0 while none is handed,
  // 1 when ref is set, 2 when none will come (guarded by mutex).
  std::mutex mutex;
  std::condition_variable ref_handed;
  const TessarScoresStruct* ref = nullptr;
  uint32_t ref_state = 0;
  // For each reference row, 1 + the index of its entry in rows, or 0 when
  // rows lacks its ID; empty when no reference was handed.
  std::vector<uint32_t> ref_entries;
  // With the lookups: empty per-row vectors (ld_tot, w_ld, z, n) with room
  // for every reference row that has an entry, their pages mapped already,
  // so that the join writes no fresh page on the caller's thread.
  TessarDataStruct joined;
  ~TessarSumstatsAheadStruct();
};

// Starts reading path (as TessarReadSumstats) on a new thread; when no
// thread can be started, TessarSumstatsAheadTake reads it instead.
void TessarSumstatsAheadStart(const char* path, uint32_t alleles_required,
                              TessarSumstatsAheadStruct* ahead);

// Stops the read for a run that will not take its rows (a run that fails
// before): the thread stops reading within a batch of rows or a piece of
// the file (no lookups), and this waits for it. Afterwards the record holds
// nothing (rows, lookups and prepared vectors freed) and nothing has been
// printed. Called instead of TessarSumstatsAheadTake (after it, it only
// frees what the take left).
void TessarSumstatsAheadCancel(TessarSumstatsAheadStruct* ahead);

// Hands the reference LD Scores to the read: once its rows are read, the
// thread looks each reference row up in them.
void TessarSumstatsAheadGiveRef(const TessarScoresStruct* ref,
                                TessarSumstatsAheadStruct* ahead);

// Waits for the read and gives its outcome as TessarReadSumstats would
// have: on failure prints the held message and returns 1; else moves the
// rows to *rows, stores the number of distinct IDs and of incomplete rows,
// and returns 0. When a reference was handed, its lookups are done and the
// rows were needed only by them, so rows keeps only its values (the keys,
// hashes and table were released after the lookups); ref_entries then
// receives the lookups (empty when no reference was handed), and *joined
// (which must be empty) the vectors prepared for the join's rows. Call
// once.
int TessarSumstatsAheadTake(TessarSumstatsAheadStruct* ahead, TessarSumstatMap* rows,
                            size_t* id_ct, uint32_t* incomplete_ct,
                            std::vector<uint32_t>* ref_entries, TessarDataStruct* joined);

// Joins the reference LD Scores, the weight LD Scores and the summary
// statistics by ID, in reference row order, into *out (which must be empty).
// keep_alleles fills a1 and a2.
void TessarMerge(const TessarScoresStruct& ref,
                 const TessarIdMapStruct<double>& weight_ld_scores,
                 const TessarSumstatMap& rows, uint32_t keep_alleles,
                 TessarDataStruct* out);

// TessarMerge that takes the rows from *ref instead of copying them: the
// kept rows of the matrix and their IDs move to the front, out takes both,
// and ref keeps only its names and column counts. One matrix and one ID
// vector are held instead of two. ref_entries, when given (non-empty), holds
// each reference row's entry in rows as TessarSumstatsAheadTake gives it,
// and saves looking the rows up again (only the values of rows are read
// then).
void TessarMergeInPlace(TessarScoresStruct* ref,
                        const TessarIdMapStruct<double>& weight_ld_scores,
                        const TessarSumstatMap& rows, uint32_t keep_alleles,
                        TessarDataStruct* out,
                        const std::vector<uint32_t>* ref_entries = nullptr);

// Adds a second trait to the merged first trait (which must hold alleles
// unless no_check_alleles): rows whose ID it lacks are skipped; unless
// no_check_alleles, rows whose alleles are not the same or swapped (either
// strand), or are strand-ambiguous, are dropped and the count logged; swapped
// rows get the second Z negated. 1 after printing when no row remains.
int TessarMergeSecondTrait(const TessarDataStruct& first,
                           const TessarSumstatMap& second_rows,
                           uint32_t no_check_alleles, TessarDataStruct* out);

// The allele-alignment half of a second-trait join: second_by_row[r] is the
// second trait's row for first-trait row r, or a row with n = 0 when it has
// none. Fills *out with the kept rows, replacing its rows (ids only with
// keep_ids; a1 and a2 are not touched), logs the dropped count, and returns 1
// after printing when no row remains. *signs (the caller's buffer, reusable)
// receives one entry per first-trait row: 0 when the row was not kept, -1
// when it was kept with the second Z negated, 1 otherwise.
int TessarAlignSecondTrait(const TessarDataStruct& first,
                           const TessarSumstatRowStruct* second_by_row,
                           uint32_t no_check_alleles, uint32_t keep_ids,
                           std::vector<int8_t>* signs, TessarDataStruct* out);

// The two halves of TessarAlignSecondTrait. TessarSecondTraitSigns decides
// every row (*signs as above), logs nothing, returns the number of rows
// kept and sets *dropped to the number dropped for their alleles.
// TessarFillSecondTrait then logs the dropped count, returns 1 after
// printing when no row is kept, and otherwise fills *out.
size_t TessarSecondTraitSigns(const TessarDataStruct& first,
                              const TessarSumstatRowStruct* second_by_row,
                              uint32_t no_check_alleles, std::vector<int8_t>* signs,
                              uint32_t* dropped);
int TessarFillSecondTrait(const TessarDataStruct& first,
                          const TessarSumstatRowStruct* second_by_row,
                          const std::vector<int8_t>& signs, size_t kept, uint32_t dropped,
                          uint32_t keep_ids, TessarDataStruct* out);

// 1 when alleles (b1, b2) are (a1, a2) on either strand, -1 when they are
// swapped (the second Z is negated), 0 when they do not match or either pair
// is not a valid SNP.
int TessarAlignAlleles(char a1, char a2, char b1, char b2);

// Complement of an upper-case A, C, G or T; 0 for anything else.
char TessarAcgtComplement(char c);

// Both alleles upper-case ACGT, different, and not a complementary
// (strand-ambiguous) pair.
bool TessarIsValidSnp(char a1, char a2);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_READERS_SUMSTATS_H_

// The LD Scores shared by every trait of a many-trait run (--rg-all,
// --h2-list), and each trait's summary statistics held compactly on them.
//
// The universe is the reference LD Score rows whose ID has a weight LD
// Score, in reference order: exactly the rows a one-trait join
// (TessarMerge) can keep. A trait is read once against it and keeps, per
// universe row, a one-byte code (absent, or its two alleles), its Z and its
// N; a trait's merged rows are then the universe rows where it is present,
// in the same order and with the same values as TessarMerge gives.
//
// Why it is compact: a munged file writes Z with three decimals, so Z is
// kept as the integer of thousandths whenever decoding it gives back every
// value bit for bit (else as a double), and N as one constant, or floats
// when they are exact (else doubles). A trait costs 5 bytes per universe
// row in the common case.
//
// Contract:
// - TessarUniverseBuild takes the reference matrix and IDs (ref keeps its
//   names and column counts) and frees the weights. The universe is
//   read-only afterwards; any number of threads may read it.
// - TessarTraitRead returns 0, or 1 after printing the reader's
//   "Error: ..." message (or holding it in *held when held is given). It
//   touches only its own trait and scratch, so traits may be read on
//   several threads at once.
// - The gathers fill caller-owned records, replacing their rows; they print
//   and log nothing.
#ifndef VARNEL_TESSAR_RUNS_TRAIT_STORE_H_
#define VARNEL_TESSAR_RUNS_TRAIT_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessar/common/options.h"
#include "tessar/common/id_map.h"
#include "tessar/readers/ldscore.h"
#include "tessar/readers/sumstats.h"

namespace varnel2 {

constexpr uint32_t kTessarNoRow = 0xffffffffu;

struct TessarUniverseStruct {
  uint32_t annot_ct = 0;
  uint32_t row_ct = 0;
  std::vector<double> ld_scores;  // row_ct x annot_ct, row-major
  std::vector<double> ld_tot;     // sum of the row's LD Scores, from 0 in order
  std::vector<double> w_ld;
  // ID -> first universe row with it; next_same[r] is the next row with the
  // ID of row r (kTessarNoRow at the end), empty when every ID is distinct.
  TessarIdMapStruct<uint32_t> ids;
  std::vector<uint32_t> next_same;
};

void TessarUniverseBuild(TessarScoresStruct* ref, TessarWeightMap* weights,
                         TessarUniverseStruct* u);

// Allele codes: 0 absent; 1 + 4 * a1 + a2 for alleles from A, C, G, T
// (0 to 3 in that order); kTessarOtherAlleles for present with any other
// alleles (or alleles not read).
constexpr uint8_t kTessarOtherAlleles = 17;
constexpr uint32_t kTessarAlleleCodes = 18;

struct TessarTraitStruct {
  std::string path;
  std::string name;
  size_t id_ct = 0;            // distinct IDs read from the file
  uint32_t incomplete_ct = 0;  // rows dropped while reading
  uint32_t present_ct = 0;     // universe rows where the trait is present
  uint32_t valid_ct = 0;       // of them, with a valid (unambiguous SNP) allele pair
  std::vector<uint8_t> code;   // per universe row
  // Z: milli_z when z_is_milli (value * 1e-3), else z.
  bool z_is_milli = false;
  std::vector<int32_t> milli_z;
  std::vector<double> z;
  // N: n_const when n_kind is 0, n_float when 1, n_double when 2.
  uint32_t n_kind = 0;
  double n_const = 0;
  std::vector<float> n_float;
  std::vector<double> n_double;
};

// Bytes the trait holds (its vectors' capacity).
size_t TessarTraitBytes(const TessarTraitStruct& t);

inline double TessarTraitZ(const TessarTraitStruct& t, uint32_t r) {
  if (t.z_is_milli) {
    const int32_t k = t.milli_z[r];
    return k == 0 ? 0.0 : static_cast<double>(k) * 1e-3;
  }
  return t.z[r];
}

inline double TessarTraitN(const TessarTraitStruct& t, uint32_t r) {
  return t.n_kind == 0 ? t.n_const
                       : (t.n_kind == 1 ? static_cast<double>(t.n_float[r]) : t.n_double[r]);
}

// Reads t->path against the universe (alleles_required as for
// TessarReadSumstats: the --rg-all run requires them, --h2-list does not).
int TessarTraitRead(const TessarUniverseStruct& u, uint32_t alleles_required,
                    TessarTraitStruct* t, std::string* held);

// The sign that aligns the second trait's Z to the first trait's alleles at
// a row where both are present (TessarAlignAlleles on the decoded codes): 1,
// -1, or 0 when the row is dropped.
int TessarAlleleSign(uint8_t first, uint8_t second);

// One trait's merged rows, as TessarMerge gives them without alleles (ids
// not filled).
void TessarTraitGather(const TessarUniverseStruct& u, const TessarTraitStruct& t,
                       TessarDataStruct* out);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RUNS_TRAIT_STORE_H_

// The outputs of the all-pairs genetic correlation run and of its tiles:
// the .rg table of every pair, one square labelled matrix per quantity,
// the per-trait table, the tile file a --rg-tile run leaves, and the merge
// of tiles (--rg-merge) into the files one whole run writes.
//
// Files (tab-separated; "%.9g" numbers, "NA" when not available, except in
// .rg, which keeps the --rg format):
// - <prefix>.rg: the --rg header, then one row per pair i < j, in order of
//   i, then j.
// - <prefix>.rg.matrix, .rg_se.matrix, .rg_p.matrix, .gcov_int.matrix: the
//   line "trait" and the trait names, then per trait its name and one value
//   per trait; symmetric; the diagonal holds rg 1, rg_se and rg_p NA, and
//   gcov_int the trait's own heritability intercept.
// - <prefix>.rg.traits: "trait file h2 h2_se intercept intercept_se", one
//   row per trait.
// - <prefix>.rg.tile: the first line "#tessar-rg-tile", the trait count and
//   the tile; "trait" lines (index from 1, name, file, then the four
//   per-trait cells) for the traits the tile read; "pair" lines (i, j, the
//   rg, rg_se, rg_p and gcov_int cells, then the pair's .rg row).
// Every file is written from the same text cells, so tiles merged give the
// whole run's files byte for byte.
//
// Contract: single-threaded. Writers and the merge return 0, or 1 after
// printing one "Error: ..." message; they log what they wrote (TessarLog).
#ifndef VARNEL_TESSAR_RUNS_RG_MATRIX_H_
#define VARNEL_TESSAR_RUNS_RG_MATRIX_H_

#include <cstdint>
#include <string>
#include <vector>

namespace varnel2 {

struct TessarRgTraitCellsStruct {
  bool have = false;
  std::string name;
  std::string path;
  std::string h2, h2_se, intercept, intercept_se;
};

struct TessarRgPairCellsStruct {
  bool have = false;
  std::string rg, rg_se, rg_p, gcov_int;
  std::string row;  // the .rg row, with its line feed
};

struct TessarRgTableStruct {
  uint32_t trait_ct = 0;
  std::vector<TessarRgTraitCellsStruct> traits;  // trait_ct
  std::vector<TessarRgPairCellsStruct> pairs;    // per pair i < j, TessarRgPairIndex
};

// Index of pair (i, j), 0 <= i < j < n, in order of i, then j.
size_t TessarRgPairIndex(uint32_t n, uint32_t i, uint32_t j);

// A value as a matrix cell: "%.9g", or "NA" when not available.
std::string TessarRgCell(double v);

// Sizes an empty table for n traits.
void TessarRgTableInit(uint32_t n, TessarRgTableStruct* t);

// Writes <prefix>.rg with the pairs the table has.
int TessarRgWriteTable(const std::string& prefix, const TessarRgTableStruct& t);

// Writes the four matrices and <prefix>.rg.traits; every pair and trait
// must be in the table.
int TessarRgWriteMatrices(const std::string& prefix, const TessarRgTableStruct& t);

// Writes <prefix>.rg.tile with the traits and pairs the table has.
int TessarRgWriteTile(const std::string& prefix, const std::string& tile_text,
                      const TessarRgTableStruct& t);

// Reads the tiles (comma-separated; each a tile file or the --out prefix
// of a --rg-tile run), checks that they belong to one trait list and
// together hold every pair, and writes <prefix>.rg, the matrices and
// <prefix>.rg.traits.
int TessarRgMerge(const char* tiles, const char* out_prefix);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RUNS_RG_MATRIX_H_

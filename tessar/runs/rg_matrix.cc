// Outputs of the all-pairs run, its tiles and their merge (see rg_matrix.h).
#include "tessar/runs/rg_matrix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/table_rows.h"
#include "tessar/common/options.h"
#include "tessar/common/out_file.h"
#include "tessar/runs/rg_pair.h"

namespace varnel2 {

namespace {

const char kTileMagic[] = "#tessar-rg-tile";

// The four matrices: file suffix and the cell of pair or diagonal.
enum MatrixKind { kRg, kRgSe, kRgP, kGcovInt };

// Returns a reference into p, so the c_str() WriteMatrix takes from it stays valid while the table
// is unchanged. The default branch serves kGcovInt.
const std::string& PairCell(const TessarRgPairCellsStruct& p, MatrixKind k) {
  switch (k) {
    case kRg: return p.rg;
    case kRgSe: return p.rg_se;
    case kRgP: return p.rg_p;
    default: return p.gcov_int;
  }
}

int WriteMatrix(const std::string& path, const TessarRgTableStruct& t, MatrixKind k) {
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  const uint32_t n = t.trait_ct;
  fputs("trait", out);
  for (uint32_t i = 0; i < n; ++i) fprintf(out, "\t%s", t.traits[i].name.c_str());
  fputc('\n', out);
  for (uint32_t i = 0; i < n; ++i) {
    fputs(t.traits[i].name.c_str(), out);
    for (uint32_t j = 0; j < n; ++j) {
      const char* cell;
      if (i == j) {
        cell = k == kRg ? "1" : (k == kGcovInt ? t.traits[i].intercept.c_str() : "NA");
      } else {
        // The table holds each pair once, with the smaller index first, so cells below the
        // diagonal swap i and j. Unswapped, the unsigned j - i - 1 in TessarRgPairIndex would
        // wrap.
        const size_t at = i < j ? TessarRgPairIndex(n, i, j) : TessarRgPairIndex(n, j, i);
        cell = PairCell(t.pairs[at], k).c_str();
      }
      fputc('\t', out);
      fputs(cell, out);
    }
    fputc('\n', out);
  }
  return TessarCloseOutput(out, path);
}

int WriteTraits(const std::string& path, const TessarRgTableStruct& t) {
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fputs("trait\tfile\th2\th2_se\tintercept\tintercept_se\n", out);
  for (const TessarRgTraitCellsStruct& c : t.traits) {
    fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\n", c.name.c_str(), c.path.c_str(), c.h2.c_str(),
            c.h2_se.c_str(), c.intercept.c_str(), c.intercept_se.c_str());
  }
  return TessarCloseOutput(out, path);
}

// The tab-separated fields of a line (without its line feed).
std::vector<std::string> SplitTabs(const char* p, const char* end) {
  // Empty fields are kept, so a cell's position never shifts: k tabs give k + 1 fields, and an
  // empty line gives one empty field.
  std::vector<std::string> fields;
  for (;;) {
    const char* tab = static_cast<const char*>(memchr(p, '\t', static_cast<size_t>(end - p)));
    if (!tab) {
      fields.emplace_back(p, end);
      return fields;
    }
    fields.emplace_back(p, tab);
    p = tab + 1;
  }
}

// A trait number of a tile line (1 to n), or 0.
uint32_t TileIndex(const std::string& text, uint32_t n) {
  char* end = nullptr;
  const unsigned long v = strtoul(text.c_str(), &end, 10);
  // 0 can mean failure because trait numbers start at 1. The test of *end refuses trailing
  // characters such as "3x", and a number too large for strtoul comes back as its maximum, which
  // is above n.
  if (text.empty() || *end || v < 1 || v > n) return 0;
  return static_cast<uint32_t>(v);
}

// State of one merge. trait_from runs parallel to table.traits and pair_from to table.pairs, so
// that a disagreement can name both tiles. An empty first_tile means that no head has been
// accepted yet and the table has no size.
struct MergeStruct {
  TessarRgTableStruct table;
  std::vector<std::string> trait_from;  // the tile each trait came from
  std::vector<std::string> pair_from;
  std::string first_tile;
};

// Takes one line of a tile; 1 after printing when it does not fit.
int TakeTileLine(const std::vector<std::string>& f, const std::string& path, size_t line_no,
                 MergeStruct* m) {
  TessarRgTableStruct& t = m->table;
  const uint32_t n = t.trait_ct;
  // Eight fields are the keyword, the number and the six cells that TessarRgWriteTile prints for a
  // trait.
  if (f.size() == 8 && f[0] == "trait" && TileIndex(f[1], n)) {
    const uint32_t i = TileIndex(f[1], n) - 1;
    TessarRgTraitCellsStruct c;
    c.have = true;
    c.name = f[2];
    c.path = f[3];
    c.h2 = f[4];
    c.h2_se = f[5];
    c.intercept = f[6];
    c.intercept_se = f[7];
    TessarRgTraitCellsStruct& have = t.traits[i];
    // Tiles with different pairs can share a trait: pairs 1-2 and 1-3 both need trait 1. The first
    // tile fills the entry, and later ones must repeat it exactly.
    if (!have.have) {
      have = c;
      m->trait_from[i] = path;
      return 0;
    }
    // Compared as text, so "0.1" and "0.10" count as a disagreement.
    if (have.name == c.name && have.path == c.path && have.h2 == c.h2 &&
        have.h2_se == c.h2_se && have.intercept == c.intercept &&
        have.intercept_se == c.intercept_se) {
      return 0;
    }
    fprintf(stderr, "Error: %s and %s disagree on trait %u.\n", m->trait_from[i].c_str(),
            path.c_str(), i + 1);
    return 1;
  }
  // Three leading fields and four cells come before the pair's row, which has tabs of its own;
  // hence a minimum of nine fields, not an exact count.
  if (f.size() >= 9 && f[0] == "pair" && TileIndex(f[1], n) && TileIndex(f[2], n) &&
      TileIndex(f[1], n) < TileIndex(f[2], n)) {
    const uint32_t i = TileIndex(f[1], n) - 1;
    const uint32_t j = TileIndex(f[2], n) - 1;
    TessarRgPairCellsStruct c;
    c.have = true;
    c.rg = f[3];
    c.rg_se = f[4];
    c.rg_p = f[5];
    c.gcov_int = f[6];
    // Puts the row back together from field 7 on: "a" and "b" become "a\tb" plus the line feed
    // that ReadTile cut off. The result must match the written row, as TessarRgWriteTable prints
    // it unchanged.
    for (size_t k = 7; k < f.size(); ++k) {
      if (k > 7) c.row += '\t';
      c.row += f[k];
    }
    c.row += '\n';
    const size_t at = TessarRgPairIndex(n, i, j);
    TessarRgPairCellsStruct& have = t.pairs[at];
    if (!have.have) {
      // Moving from c is fine here only because this branch returns; the comparison below needs c
      // whole.
      have = std::move(c);
      m->pair_from[at] = path;
      return 0;
    }
    if (have.rg == c.rg && have.rg_se == c.rg_se && have.rg_p == c.rg_p &&
        have.gcov_int == c.gcov_int && have.row == c.row) {
      return 0;
    }
    fprintf(stderr, "Error: %s and %s disagree on pair %u-%u.\n", m->pair_from[at].c_str(),
            path.c_str(), i + 1, j + 1);
    return 1;
  }
  fprintf(stderr, "Error: Line %lu of %s is not a line of a tile.\n",
          static_cast<unsigned long>(line_no), path.c_str());
  return 1;
}

// Checks a tile's first line and sizes the table by it; 1 after printing.
int TakeTileHead(const std::vector<std::string>& f, const std::string& path, MergeStruct* m) {
  char* end = nullptr;
  const unsigned long n = f.size() == 3 && f[0] == kTileMagic
                              ? strtoul(f[1].c_str(), &end, 10) : 0;
  // The order of the tests matters: when the fields don't fit, n is 0 and end is still null, so n
  // < 2 has to stop the evaluation before *end is read. The upper bound also keeps the cast to
  // uint32_t below exact.
  if (n < 2 || n > 0xffffffu || *end) {
    fprintf(stderr, "Error: %s is not a tile written by tessar --rg-tile.\n", path.c_str());
    return 1;
  }
  if (m->first_tile.empty()) {
    m->first_tile = path;
    TessarRgTableInit(static_cast<uint32_t>(n), &m->table);
    m->trait_from.assign(n, std::string());
    m->pair_from.assign(m->table.pairs.size(), std::string());
    return 0;
  }
  // Only the counts are compared here. Names and files are compared in TakeTileLine, for traits
  // that more than one tile holds.
  if (n != m->table.trait_ct) {
    fprintf(stderr, "Error: %s and %s are tiles of different trait lists.\n",
            m->first_tile.c_str(), path.c_str());
    return 1;
  }
  return 0;
}

int ReadTile(const std::string& path, MergeStruct* m) {
  TessarStreamGuard guard;
  TextStreamStruct* txs = &guard.txs;
  if (TextStreamOpen(path.c_str(), txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", path.c_str());
    return 1;
  }
  size_t line_no = 0;
  for (;;) {
    // The buffered lines are used up, so the stream must load more before p is read.
    if (txs->line_iter == txs->line_stop) {
      const CrxErr err = TextAdvance(txs);
      if (err == kCrxRetEof) break;
      if (err != kCrxRetSuccess) {
        fprintf(stderr, "Error: Failed to read %s.\n", path.c_str());
        return 1;
      }
    }
    const char* p = txs->line_iter;
    // Rawmemchr takes no length: it relies on a line feed being in the buffer at or after p.
    const char* end = Rawmemchr(p, '\n');
    txs->line_iter = const_cast<char*>(end) + 1;
    ++line_no;
    // The fields are copies, so nothing points into the stream's buffer when the next TextAdvance
    // changes it.
    const std::vector<std::string> f = SplitTabs(p, end);
    if (line_no == 1 ? TakeTileHead(f, path, m) : TakeTileLine(f, path, line_no, m)) return 1;
  }
  if (guard.Close()) {
    fprintf(stderr, "Error: Failed to read %s.\n", path.c_str());
    return 1;
  }
  // A file without lines never reaches TakeTileHead. Were it accepted as the only tile, the table
  // would have no traits and CheckComplete would pass it.
  if (line_no == 0) {
    fprintf(stderr, "Error: %s is empty.\n", path.c_str());
    return 1;
  }
  return 0;
}

// 1 after printing when a pair (or a trait) is in no tile.
int CheckComplete(const TessarRgTableStruct& t) {
  const uint32_t n = t.trait_ct;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      if (t.pairs[TessarRgPairIndex(n, i, j)].have) continue;
      fprintf(stderr, "Error: No tile holds pair %u-%u; --rg-merge needs every pair.\n",
              i + 1, j + 1);
      return 1;
    }
  }
  // Needed besides the pair check, because a pair line doesn't set have for its two traits.
  for (uint32_t i = 0; i < n; ++i) {
    if (t.traits[i].have) continue;
    fprintf(stderr, "Error: No tile holds trait %u; --rg-merge needs every trait.\n", i + 1);
    return 1;
  }
  return 0;
}

}  // namespace

size_t TessarRgPairIndex(uint32_t n, uint32_t i, uint32_t j) {
  // Pairs of rows before i: i (n - 1) - i (i - 1) / 2.
  const size_t si = i;
  // With n = 4, pair (2, 3) gives 2 * 3 - 2 * 1 / 2 + 0 = 5, the last of six. For i = 0 the factor
  // si - 1 wraps, but it is multiplied by 0.
  return si * (n - 1) - si * (si - 1) / 2 + (j - i - 1);
}

std::string TessarRgCell(double v) {
  if (std::isnan(v)) return "NA";
  char buf[40];
  snprintf(buf, sizeof(buf), "%.9g", v);
  return buf;
}

void TessarRgTableInit(uint32_t n, TessarRgTableStruct* t) {
  t->trait_ct = n;
  t->traits.assign(n, TessarRgTraitCellsStruct());
  // Widened before multiplying: 100000 traits make 4999950000 pairs, more than 32 bits hold.
  t->pairs.assign(static_cast<size_t>(n) * (n - 1) / 2, TessarRgPairCellsStruct());
}

int TessarRgWriteTable(const std::string& prefix, const TessarRgTableStruct& t) {
  const std::string path = prefix + ".rg";
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fputs(kTessarRgHeader, out);
  // The vector is already in order of i, then j, so no sorting is needed. Each row brings its own
  // line feed.
  for (const TessarRgPairCellsStruct& p : t.pairs) {
    if (p.have) fputs(p.row.c_str(), out);
  }
  if (TessarCloseOutput(out, path)) return 1;
  TessarLog("\nResults written to %s .\n", path.c_str());
  return 0;
}

int TessarRgWriteMatrices(const std::string& prefix, const TessarRgTableStruct& t) {
  static const struct {
    const char* suffix;
    MatrixKind kind;
  } kFiles[] = {{".rg.matrix", kRg},
                {".rg_se.matrix", kRgSe},
                {".rg_p.matrix", kRgP},
                {".gcov_int.matrix", kGcovInt}};
  for (const auto& f : kFiles) {
    if (WriteMatrix(prefix + f.suffix, t, f.kind)) return 1;
  }
  if (WriteTraits(prefix + ".rg.traits", t)) return 1;
  TessarLog("Matrices written to %s.{rg,rg_se,rg_p,gcov_int}.matrix, per-trait results to\n"
            "%s.rg.traits .\n",
            prefix.c_str(), prefix.c_str());
  return 0;
}

int TessarRgWriteTile(const std::string& prefix, const std::string& tile_text,
                      const TessarRgTableStruct& t) {
  const std::string path = prefix + ".rg.tile";
  FILE* out = TessarOpenOutput(path);
  if (!out) return 1;
  fprintf(out, "%s\t%u\t%s\n", kTileMagic, t.trait_ct, tile_text.c_str());
  for (uint32_t i = 0; i < t.trait_ct; ++i) {
    const TessarRgTraitCellsStruct& c = t.traits[i];
    if (!c.have) continue;
    fprintf(out, "trait\t%u\t%s\t%s\t%s\t%s\t%s\t%s\n", i + 1, c.name.c_str(), c.path.c_str(),
            c.h2.c_str(), c.h2_se.c_str(), c.intercept.c_str(), c.intercept_se.c_str());
  }
  for (uint32_t i = 0; i < t.trait_ct; ++i) {
    for (uint32_t j = i + 1; j < t.trait_ct; ++j) {
      const TessarRgPairCellsStruct& p = t.pairs[TessarRgPairIndex(t.trait_ct, i, j)];
      if (!p.have) continue;
      // The format has no line feed at its end because p.row supplies it; adding one would leave a
      // blank line, which TakeTileLine refuses.
      fprintf(out, "pair\t%u\t%u\t%s\t%s\t%s\t%s\t%s", i + 1, j + 1, p.rg.c_str(),
              p.rg_se.c_str(), p.rg_p.c_str(), p.gcov_int.c_str(), p.row.c_str());
    }
  }
  if (TessarCloseOutput(out, path)) return 1;
  TessarLog("Tile written to %s .\n", path.c_str());
  return 0;
}

int TessarRgMerge(const char* tiles, const char* out_prefix) {
  std::vector<std::string> paths;
  TessarSplitComma(tiles, &paths);
  MergeStruct m;
  const std::string suffix = ".rg.tile";
  for (std::string& p : paths) {
    // The size test comes first, as the subtraction would wrap for a shorter name. "out/t1"
    // becomes "out/t1.rg.tile", while a name that already ends so is kept.
    const bool is_tile =
        p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!is_tile) p += suffix;
    if (ReadTile(p, &m)) return 1;
  }
  // Checked before the first output is opened, so an incomplete set of tiles writes no files.
  if (CheckComplete(m.table)) return 1;
  TessarLog("Merged %lu tiles: %u traits, %lu pairs.\n", static_cast<unsigned long>(paths.size()),
            m.table.trait_ct, static_cast<unsigned long>(m.table.pairs.size()));
  const std::string prefix(out_prefix);
  if (TessarRgWriteTable(prefix, m.table)) return 1;
  return TessarRgWriteMatrices(prefix, m.table);
}

}  // namespace varnel2

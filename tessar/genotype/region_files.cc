// Readers of BED, gene-coordinate and gene-set files; see region_files.h.
#include "tessar/genotype/region_files.h"

#include <cstring>
#include <unordered_set>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/table_rows.h"
#include "foundation/text_stream.h"
#include "tessar/common/table_stream.h"

namespace varnel2 {

namespace {

// Turns region and gene files into entries of a region set. ForEachLine drives the three readers:
// it owns the stream, skips blank lines and counts the rest, while each reader passes a callback
// that parses one line and stops the walk by returning 1 with its message already held. BED rows
// go straight into the set, whereas genes take two steps: coordinates are loaded into a map by
// name, then TessarAddGeneRegions looks up the names of a gene set in it. The region set uses
// 1-based inclusive positions, so BED starts are shifted and gene coordinates are not.
typedef unsigned long long Ull;
typedef long long Ll;

// A field's text in messages is cut to this many bytes.
constexpr int kShownField = 40;

// Calls row(line, line_no) for every line of path that is not blank, line
// at its first field and line_no counting every line from 1; row returns 0
// to go on or 1 after holding its message in *err. Blank lines are skipped.
template <class Row>
int ForEachLine(const char* path, std::string* err, Row row) {
  TessarStreamGuard guard;
  TextStreamStruct* txs = &guard.txs;
  if (TextStreamOpen(path, txs) != kCrxRetSuccess) {
    TessarFailMessage(err, "Error: Failed to open %s.\n", path);
    return 1;
  }
  uint64_t line_no = 0;
  for (;;) {
    const CrxErr ret = TextAdvance(txs);
    if (ret == kCrxRetEof) break;
    if (ret != kCrxRetSuccess) {
      TessarFailMessage(err, "Error: Failed to read %s.\n", path);
      return 1;
    }
    // TextAdvance delivers a block of whole lines, each ending in a newline. That is what lets the
    // newline search run without a bound and lets p land exactly on line_stop.
    for (const char* p = txs->line_iter; p != txs->line_stop;) {
      // The next line's start is fixed before p moves past leading blanks, so the callback may
      // stop reading anywhere in its line.
      const char* next = Rawmemchr(p, '\n') + 1;
      ++line_no;
      p = SkipBlanks(p);
      // After the blanks, a byte that belongs to no field means the line is blank. Callbacks can
      // therefore rely on at least one field being present, but the line was still counted, so
      // reported numbers match the file.
      if (IsFieldByte(*p) && row(p, line_no)) return 1;
      p = next;
    }
    // Marks the whole block as consumed before the next TextAdvance call.
    txs->line_iter = txs->line_stop;
  }
  if (guard.Close()) {
    TessarFailMessage(err, "Error: Failed to read %s.\n", path);
    return 1;
  }
  return 0;
}

// Splits the line's fields into [starts[i], ends[i]) up to max_ct of them;
// returns how many there were (at most max_ct).
uint32_t SplitFields(const char* p, uint32_t max_ct, const char** starts,
                     const char** ends) {
  uint32_t ct = 0;
  p = SkipBlanks(p);
  // Stops once max_ct fields are found, so a result equal to max_ct means "at least that many" and
  // trailing fields are ignored.
  while (ct < max_ct && IsFieldByte(*p)) {
    starts[ct] = p;
    p = FieldEnd(p);
    ends[ct++] = p;
    p = SkipBlanks(p);
  }
  return ct;
}

// A whole number of 1 to 18 digits and nothing else.
bool ScanWhole(const char* start, const char* end, int64_t* out) {
  // The 18-digit limit keeps the value below 10^18, so the loop cannot overflow. No sign is
  // accepted, which makes a negative coordinate an error.
  if (start == end || end - start > 18) return false;
  int64_t v = 0;
  for (const char* p = start; p != end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - 48u;
    if (d >= 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Scans a coordinate field; 1 after holding "Error: Line <n> of <path>:
// <what> '<text>' is not a whole number." in *err.
int ScanCoord(const char* start, const char* end, const char* what, uint64_t line_no,
              const char* path, int64_t* out, std::string* err) {
  if (ScanWhole(start, end, out)) return 0;
  // The field is not null-terminated, so its length is passed to the format explicitly, capped at
  // kShownField.
  const int len = end - start > kShownField ? kShownField : static_cast<int>(end - start);
  TessarFailMessage(err, "Error: Line %llu of %s: %s '%.*s' is not a whole number.\n",
                    static_cast<Ull>(line_no), path, what, len, start);
  return 1;
}

// Scans both coordinates and checks their order.
int ScanRange(const char* const* starts, const char* const* ends, uint32_t first,
              uint32_t last, const char* const* what, uint64_t line_no,
              const char* path, int64_t* lo, int64_t* hi, std::string* err) {
  // first and last are column indices into starts and ends, while what[0] and what[1] are the
  // labels used in messages. The end is scanned only if the start was valid, so one message is
  // held.
  if (ScanCoord(starts[first], ends[first], what[0], line_no, path, lo, err) ||
      ScanCoord(starts[last], ends[last], what[1], line_no, path, hi, err)) {
    return 1;
  }
  if (*lo <= *hi) return 0;
  TessarFailMessage(err, "Error: Line %llu of %s: %s %lld is after %s %lld.\n",
                    static_cast<Ull>(line_no), path, what[0], static_cast<Ll>(*lo),
                    what[1], static_cast<Ll>(*hi));
  return 1;
}

// Only a whole first field equal to "track" or "browser" counts, so a chromosome called "track1"
// is still data. A leading '#' is enough on its own.
bool IsBedHeader(const char* p, const char* end) {
  const size_t len = static_cast<size_t>(end - p);
  return *p == '#' || (len == 5 && memcmp(p, "track", 5) == 0) ||
         (len == 7 && memcmp(p, "browser", 7) == 0);
}

}  // namespace

int TessarReadBedFile(const char* path, int64_t window, TessarRegionSetStruct* set,
                      uint64_t* region_ct, std::string* err) {
  static const char* const kWhat[] = {"start", "end"};
  uint64_t ct = 0;
  const int rc = ForEachLine(path, err, [&](const char* line, uint64_t line_no) {
    const char* starts[3];
    const char* ends[3];
    const uint32_t field_ct = SplitFields(line, 3, starts, ends);
    // Tested before the field count, because a header line may have fewer than three fields.
    if (IsBedHeader(starts[0], ends[0])) return 0;
    if (field_ct < 3) {
      TessarFailMessage(err,
                        "Error: Line %llu of %s has fewer than 3 fields; a BED line is\n"
                        "<chromosome> <start> <end>.\n",
                        static_cast<Ull>(line_no), path);
      return 1;
    }
    int64_t start, end;
    // A row "chr1 99 200" passes as 99 and 200 and is added as positions 100 to 200.
    if (ScanRange(starts, ends, 1, 2, kWhat, line_no, path, &start, &end, err)) return 1;
    // [start, end) 0-based holds the 1-based positions start + 1 .. end.
    TessarAddRegion(TessarChromKey(starts[0], static_cast<size_t>(ends[0] - starts[0])),
                    start + 1, end, window, set);
    ++ct;
    return 0;
  });
  if (rc) return 1;
  // Header lines are not counted, so a file with nothing else is reported as having no regions.
  // The caller's region_ct is written only on success.
  if (!ct) {
    TessarFailMessage(err, "Error: %s holds no regions.\n", path);
    return 1;
  }
  *region_ct = ct;
  return 0;
}

namespace {

// Column indices of a gene-coordinate header: GENE, CHR, START, END.
int GeneCoordColumns(const char* path, const char* header, uint32_t* cols,
                     std::string* err) {
  static const char* const kGene[] = {"GENE", "GENE_ID", "GENE_NAME", nullptr};
  static const char* const kChrom[] = {"CHR", "CHROM", nullptr};
  static const char* const kStart[] = {"START", nullptr};
  static const char* const kEnd[] = {"END", nullptr};
  static const char* const* const kNames[] = {kGene, kChrom, kStart, kEnd};
  // UINT32_MAX marks a column as not found yet.
  for (uint32_t k = 0; k < 4; ++k) cols[k] = UINT32_MAX;
  const char* p = header + (*header == '#');
  for (uint32_t idx = 0; IsFieldByte(*p); ++idx) {
    const char* end = FieldEnd(p);
    for (uint32_t k = 0; k < 4; ++k) {
      // The first matching column wins. With the header "GENE GENE_ID CHR START END", GENE takes
      // index 0, GENE_ID is passed over, and the others get 2, 3 and 4.
      if (cols[k] == UINT32_MAX &&
          TessarMatchCol(p, static_cast<uint32_t>(end - p), kNames[k])) {
        cols[k] = idx;
        break;
      }
    }
    p = SkipBlanks(end);
  }
  for (uint32_t k = 0; k < 4; ++k) {
    if (cols[k] != UINT32_MAX) continue;
    TessarFailMessage(err,
                      "Error: %s must have GENE, CHR, START and END columns; %s is "
                      "missing.\n",
                      path, kNames[k][0]);
    return 1;
  }
  return 0;
}

}  // namespace

int TessarReadGeneCoords(const char* path, TessarGeneCoordMap* genes, std::string* err) {
  static const char* const kWhat[] = {"START", "END"};
  uint32_t cols[4];
  uint32_t need = 0;  // fields a row must have
  bool header_seen = false;
  uint64_t row_ct = 0;
  std::vector<const char*> starts, ends;
  const int rc = ForEachLine(path, err, [&](const char* line, uint64_t line_no) {
    // The first line that is not blank is the header, even when it starts with '#'; later lines
    // starting with '#' are comments.
    if (!header_seen) {
      header_seen = true;
      if (GeneCoordColumns(path, line, cols, err)) return 1;
      // A row must reach the rightmost column in use. For indices 0, 2, 3 and 4 need becomes 5,
      // and columns beyond that are never split.
      for (uint32_t k = 0; k < 4; ++k) need = cols[k] + 1 > need ? cols[k] + 1 : need;
      starts.resize(need);
      ends.resize(need);
      return 0;
    }
    if (*line == '#') return 0;
    // The two vectors are reused for every row and point into the current line, so whatever is
    // kept has to be copied out before the callback returns.
    const uint32_t field_ct = SplitFields(line, need, starts.data(), ends.data());
    if (field_ct < need) {
      TessarFailMessage(err, "Error: Line %llu of %s has %u fields; its columns need %u.\n",
                        static_cast<Ull>(line_no), path, field_ct, need);
      return 1;
    }
    TessarGeneLocusStruct locus;
    if (ScanRange(starts.data(), ends.data(), cols[2], cols[3], kWhat, line_no, path, &locus.start,
                  &locus.end, err)) {
      return 1;
    }
    // A gene listed on several rows keeps one locus per row under its name, as the map entry is
    // appended to and not replaced. Genes already in the map from an earlier call stay there.
    locus.chrom = TessarChromKey(starts[cols[1]],
                                 static_cast<size_t>(ends[cols[1]] - starts[cols[1]]));
    (*genes)[std::string(starts[cols[0]], ends[cols[0]])].push_back(std::move(locus));
    ++row_ct;
    return 0;
  });
  if (rc) return 1;
  if (!header_seen) {
    TessarFailMessage(err, "Error: %s is empty.\n", path);
    return 1;
  }
  if (!row_ct) {
    TessarFailMessage(err, "Error: %s lists no genes.\n", path);
    return 1;
  }
  return 0;
}

int TessarReadGeneSet(const char* path, std::vector<std::string>* genes,
                      std::string* err) {
  std::unordered_set<std::string> seen;
  // The vector is appended to, so emptiness is judged by growth since this point and not by its
  // total size.
  const size_t before = genes->size();
  const int rc = ForEachLine(path, err, [&](const char* line, uint64_t) {
    if (*line == '#') return 0;
    std::string name(line, FieldEnd(line));
    // Only the first field of a line is used. Repeats within this file are dropped and the first
    // occurrence sets the order; names that were in the vector before the call are not compared.
    if (seen.insert(name).second) genes->push_back(std::move(name));
    return 0;
  });
  if (rc) return 1;
  if (genes->size() == before) {
    TessarFailMessage(err, "Error: %s lists no genes.\n", path);
    return 1;
  }
  return 0;
}

size_t TessarAddGeneRegions(const std::vector<std::string>& names,
                            const TessarGeneCoordMap& genes, int64_t window,
                            TessarRegionSetStruct* set) {
  size_t found = 0;
  for (const std::string& name : names) {
    const auto it = genes.find(name);
    // A name without coordinates is skipped, not treated as an error; the caller can detect it by
    // comparing the result with names.size().
    if (it == genes.end()) continue;
    // Counts names, not loci: a gene with two loci adds two regions but raises the result by one.
    ++found;
    // START..END is already 1-based and inclusive.
    for (const TessarGeneLocusStruct& locus : it->second) {
      TessarAddRegion(locus.chrom, locus.start, locus.end, window, set);
    }
  }
  return found;
}

// Drops the directory, then one compression suffix, then one extension: "sets/T.cell.bed.gz"
// becomes "T.cell.bed" and then "T.cell".
std::string TessarNameFromPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static const char* const kCompressed[] = {".gz", ".bgz", ".zst"};
  for (const char* suffix : kCompressed) {
    const size_t len = strlen(suffix);
    // The strict comparison keeps a file called just ".gz" from ending up with an empty name.
    if (name.size() > len && name.compare(name.size() - len, len, suffix) == 0) {
      name.resize(name.size() - len);
      break;
    }
  }
  const size_t dot = name.find_last_of('.');
  // A dot in first place is not an extension, so ".genes" keeps its full name.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace varnel2

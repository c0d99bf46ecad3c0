// LD Score file names and variant-count files; see ld_score_files.h.
#include "foundation/ld_score_files.h"

#include <cstdio>
#include <cstring>

#include "foundation/fields.h"

namespace varnel2 {

namespace {

const char* const kLdScoreSuffixes[] = {".l2.ldscore", ".l2.ldscore.gz", ".l2.ldscore.zst",
                                        ".l2.ldscore.bz2",
                                        ".ldscore",    ".ldscore.gz",    ".ldscore.zst",
                                        ".ldscore.bz2"};

// Bytes of one variant-count first line read, plus the terminating zero.
constexpr int kMLineBufSize = 16384;

}  // namespace

std::string LdScoreSubChr(const std::string& prefix, uint32_t chrom) {
  const std::string num = std::to_string(chrom);
  const size_t at = prefix.find('@');
  if (at == std::string::npos) return prefix + num;
  return prefix.substr(0, at) + num + prefix.substr(at + 1);
}

bool LdScoreFileExists(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) return false;
  fclose(f);
  return true;
}

int LdScoreFindPath(const std::string& prefix, uint32_t bare_ok, std::string* path) {
  for (const char* suffix : kLdScoreSuffixes) {
    std::string cand = prefix + suffix;
    if (LdScoreFileExists(cand.c_str())) {
      *path = std::move(cand);
      return 0;
    }
  }
  if (bare_ok && LdScoreFileExists(prefix.c_str())) {
    *path = prefix;
    return 0;
  }
  return 1;
}

LdScoreMFileOutcome LdScoreReadMFile(const char* path, std::vector<double>* out) {
  out->clear();
  FILE* f = fopen(path, "r");
  if (!f) return kLdScoreMFileAbsent;
  char buf[kMLineBufSize];
  const char* line = fgets(buf, kMLineBufSize, f);
  // A first line longer than the buffer would lose its end, perhaps in the
  // middle of the last count: an over-long line, which no reader takes.
  bool over_long = false;
  if (line && strlen(buf) == kMLineBufSize - 1 && buf[kMLineBufSize - 2] != '\n') {
    const int next = fgetc(f);
    over_long = next != EOF && next != '\n';
  }
  const bool failed = ferror(f) != 0;
  if (fclose(f) != 0 || failed) return kLdScoreMFileUnreadable;
  if (!line) return kLdScoreMFileAbsent;
  // A blank line holds nothing but spaces and tabs. Any other byte starts a
  // field that must be a number, so binary content (a compressed file) is
  // malformed rather than absent.
  const char* p = SkipBlanks(line);
  if (*p == '\n' || *p == '\r' || *p == '\0') return kLdScoreMFileAbsent;
  do {
    double v;
    const char* end = ScanadvDouble(p, &v);
    if (!end) {
      out->clear();
      return kLdScoreMFileMalformed;
    }
    out->push_back(v);
    p = SkipBlanks(FieldEnd(end));
  } while (IsFieldByte(*p));
  if (over_long) {
    out->clear();
    return kLdScoreMFileUnreadable;
  }
  return kLdScoreMFileRead;
}

LdScoreMSumOutcome LdScoreSumM(const std::string& fileset, uint32_t per_chrom,
                               uint32_t all_variants, LdScoreMSumStruct* sum) {
  sum->counts.clear();
  const char* const suffixes[2] = {LdScoreMSuffix(all_variants),
                                   all_variants ? ".M" : ".M_5_50"};
  std::vector<double> vals;
  std::string ld_path;
  bool found = false;
  uint32_t missing_chrom = 0;
  const uint32_t chrom_ct = per_chrom ? kLdScoreChromCt : 1;
  for (uint32_t chrom = 1; chrom <= chrom_ct; ++chrom) {
    const std::string prefix = per_chrom ? LdScoreSubChr(fileset, chrom) : fileset;
    LdScoreMFileOutcome res = kLdScoreMFileAbsent;
    for (const char* suffix : suffixes) {
      sum->path = prefix + suffix;
      res = LdScoreReadMFile(sum->path.c_str(), &vals);
      if (res != kLdScoreMFileAbsent) break;
    }
    if (res == kLdScoreMFileMalformed) return kLdScoreMSumMalformed;
    if (res == kLdScoreMFileUnreadable) return kLdScoreMSumUnreadable;
    if (res == kLdScoreMFileAbsent) {
      if (per_chrom && !missing_chrom && !LdScoreFindPath(prefix, 0, &ld_path)) {
        missing_chrom = chrom;
      }
      continue;
    }
    if (!found) {
      sum->counts = vals;
      found = true;
    } else if (vals.size() != sum->counts.size()) {
      sum->path = prefix;
      sum->entry_ct = vals.size();
      return kLdScoreMSumMismatch;
    } else {
      for (size_t i = 0; i < vals.size(); ++i) sum->counts[i] += vals[i];
    }
  }
  if (!found) return kLdScoreMSumNone;
  if (missing_chrom) {
    sum->chrom = missing_chrom;
    return kLdScoreMSumMissing;
  }
  return kLdScoreMSumRead;
}

}  // namespace varnel2

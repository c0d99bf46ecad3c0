// Trait lists and names (see trait_list.h).
#include "tessar/runs/trait_list.h"

#include <cstdio>
#include <unordered_map>

#include "foundation/fields.h"
#include "foundation/table_rows.h"
#include "tessar/common/text_lines.h"

namespace varnel2 {

// Turns a list file into parallel vectors of paths and names, then makes sure that each trait ends
// up with a usable, distinct name. The reader stores an empty name where a line gives none, and
// TessarTraitNames later fills those gaps from the paths, so it runs after the reader. Names given
// and names derived pass the same checks.
int TessarReadTraitList(const char* list_path, std::vector<std::string>* paths,
                        std::vector<std::string>* names) {
  TessarStreamGuard guard;
  TextStreamStruct* txs = &guard.txs;
  if (TextStreamOpen(list_path, txs) != kCrxRetSuccess) {
    fprintf(stderr, "Error: Failed to open %s.\n", list_path);
    return 1;
  }
  const char* p = nullptr;
  TessarLineResult got;
  while ((got = TessarNextLine(txs, &p)) == kTessarLineOk) {  // to the first empty line
    if (*p == '#') continue;
    const char* path_end = FieldEnd(p);
    const char* name = SkipBlanks(path_end);
    // Without a second field the range is empty, which stores an empty name and keeps both vectors
    // the same length.
    const char* name_end = IsFieldByte(*name) ? FieldEnd(name) : name;
    if (IsFieldByte(*SkipBlanks(name_end))) {
      fprintf(stderr,
              "Error: Each line of %s holds a summary statistics path and, optionally,\n"
              "the trait's name; '%s' has more fields.\n",
              list_path, std::string(p, FieldEnd(SkipBlanks(name_end))).c_str());
      return 1;
    }
    paths->emplace_back(p, path_end);
    names->emplace_back(name, name_end);
  }
  // The loop ends on any result other than a good line, so a read failure has to be told apart
  // from a normal end here.
  if (got == kTessarLineFail || guard.Close()) {
    fprintf(stderr, "Error: Failed to read %s.\n", list_path);
    return 1;
  }
  return 0;
}

// Drops the directories and at most one known ending: "data/height.sumstats.gz" becomes "height",
// while "height.txt" is kept whole.
std::string TessarTraitNameFromPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const char* ending : {".sumstats.gz", ".sumstats.zst", ".sumstats"}) {
    const std::string e(ending);
    // The strict size test keeps a file called just ".sumstats" from being reduced to an empty
    // name.
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
      name.resize(name.size() - e.size());
      break;
    }
  }
  return name;
}

int TessarTraitNames(const std::vector<std::string>& paths, const char* source,
                     std::vector<std::string>* names) {
  // Accepts an empty vector too: the added entries are empty strings, so every name is then
  // derived from its path.
  names->resize(paths.size());
  std::unordered_map<std::string, size_t> seen;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string& name = (*names)[i];
    if (name.empty()) name = TessarTraitNameFromPath(paths[i]);
    if (name.empty() || name.find('/') != std::string::npos || name == "trait") {
      fprintf(stderr,
              "Error: '%s' (from %s) cannot name a trait: a name must be non-empty,\n"
              "hold no '/', and not be \"trait\".\n",
              name.c_str(), source);
      return 1;
    }
    // A failed insertion leaves the earlier entry in place, which supplies the first trait's
    // position for the message. "a/bmi.sumstats" and "b/bmi.sumstats.gz" both give "bmi" and are
    // reported as traits 1 and 2.
    const auto ins = seen.emplace(name, i);
    if (!ins.second) {
      fprintf(stderr,
              "Error: Traits %lu and %lu of %s would both be named '%s'; name them in\n"
              "a list file's second column.\n",
              static_cast<unsigned long>(ins.first->second + 1),
              static_cast<unsigned long>(i + 1), source, name.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace varnel2

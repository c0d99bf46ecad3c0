// The trait lists of the many-trait runs: --rg-list and --h2-list files
// (one summary-statistics path per line, optionally followed by the
// trait's name), the paths of --rg, and the trait names.
//
// Contract: TessarReadTraitList returns 0, or 1 after printing one
// "Error: ..." message (a list the line reader cannot read is "Failed to
// read"); TessarTraitNames returns 1 after printing when two traits would
// share a name or a name is unusable. Single-threaded; the caller owns the
// vectors.
#ifndef VARNEL_TESSAR_RUNS_TRAIT_LIST_H_
#define VARNEL_TESSAR_RUNS_TRAIT_LIST_H_

#include <string>
#include <vector>

namespace varnel2 {

// Reads the list file: fields separated by spaces or tabs; the first field
// is the path, the optional second one the name (empty when not given).
// Lines whose first field starts with '#' are skipped; the first empty line
// ends the list.
int TessarReadTraitList(const char* list_path, std::vector<std::string>* paths,
                        std::vector<std::string>* names);

// The name of a trait read from path: the file name without its directory
// and without a ".sumstats", ".sumstats.gz" or ".sumstats.zst" ending.
std::string TessarTraitNameFromPath(const std::string& path);

// Fills the empty names from the paths and checks that the names are
// distinct and usable in file names and table labels (no '/', not "trait");
// source names where the traits came from, for the messages.
int TessarTraitNames(const std::vector<std::string>& paths, const char* source,
                     std::vector<std::string>* names);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_RUNS_TRAIT_LIST_H_

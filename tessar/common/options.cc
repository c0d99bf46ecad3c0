// The option parsers shared by the command line and the runs.
#include "tessar/common/options.h"

#include <cmath>
#include <cstdio>

#include "foundation/errors.h"
#include "foundation/fields.h"

namespace varnel2 {

// The terminating NUL closes the last piece just as a comma does, so "a,,b" gives "a", "" and "b",
// and a trailing comma adds a final empty piece.
void TessarSplitComma(const char* text, std::vector<std::string>* out) {
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      out->emplace_back(start, static_cast<size_t>(p - start));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
}

int TessarParseNumList(const char* text, const char* option_name,
                       std::vector<double>* out) {
  std::vector<std::string> pieces;
  TessarSplitComma(text, &pieces);
  for (const std::string& piece : pieces) {
    // A placeholder still takes an element, so later values keep their phenotype's index:
    // "0.1,N,0.3" parsed into an empty list leaves 0.3 at index 2.
    if (piece.empty() || piece == "N" || piece == "n") {
      out->push_back(NotAvailable());
      continue;
    }
    double val;
    if (!ScanadvDouble(piece.c_str(), &val)) {
      fprintf(stderr, "Error: Invalid %s value '%s'.\n", option_name, piece.c_str());
      return 1;
    }
    out->push_back(val);
  }
  return 0;
}

const double* TessarOptAt(const std::vector<double>& list, uint32_t index) {
  // The bound is tested first, so isnan never reads past the end.
  if (index >= list.size() || std::isnan(list[index])) return nullptr;
  return &list[index];
}

}  // namespace varnel2

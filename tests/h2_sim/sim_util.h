// Helpers of the simulation tests: the paths of the built programs, running
// one quietly, reading truth.json and tab-separated result files, and
// checking an estimate against the truth in standard errors.
#ifndef VARNEL_TESTS_H2_SIM_SIM_UTIL_H_
#define VARNEL_TESTS_H2_SIM_SIM_UTIL_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varnel2 {

const char kTessar[] = VARNEL_BINARY_DIR "/tessar/tessar";
const char kSimgwas[] = VARNEL_BINARY_DIR "/tools/simgwas/simgwas";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- a purpose-built reader of truth.json --------------------------------
// The simulator writes flat objects (no object inside another except in the
// top-level lists), so the object holding a given text is found by scanning
// back to the nearest '{' and forward to the nearest '}'.

inline std::string JsonObjectWith(const std::string& json, const std::string& needle) {
  const size_t at = json.find(needle);
  if (at == std::string::npos) return "";
  const size_t open = json.rfind('{', at);
  const size_t close = json.find('}', at);
  if (open == std::string::npos || close == std::string::npos) return "";
  return json.substr(open, close - open + 1);
}

// The number under "key" in obj; with index >= 0, element index of the list
// under "key". NaN when absent.
inline double JsonNumber(const std::string& obj, const std::string& key, int index = -1) {
  size_t at = obj.find("\"" + key + "\":");
  if (at == std::string::npos) return NAN;
  at += key.size() + 3;
  if (index >= 0) {
    at = obj.find('[', at);
    for (int i = 0; i < index && at != std::string::npos; ++i) at = obj.find(',', at + 1);
    if (at == std::string::npos) return NAN;
    ++at;
  }
  const char* start = obj.c_str() + at;
  char* end = nullptr;
  const double v = strtod(start, &end);
  return end == start ? NAN : v;
}

// ---- tab-separated result files ------------------------------------------

struct TableStruct {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  std::string x;
  while (std::getline(in, x, '\t')) f.push_back(x);
  return f;
}

inline TableStruct ReadTable(const std::string& path) {
  TableStruct t;
  std::istringstream in(ReadFile(path));
  std::string line;
  if (std::getline(in, line)) t.header = SplitTabs(line);
  while (std::getline(in, line)) t.rows.push_back(SplitTabs(line));
  return t;
}

// Value of column `col` in row `row`; NaN when absent ("-nan" parses as NaN).
inline double Cell(const TableStruct& t, size_t row, const std::string& col) {
  for (size_t c = 0; c < t.header.size(); ++c) {
    if (t.header[c] != col) continue;
    if (row >= t.rows.size() || c >= t.rows[row].size()) return NAN;
    return strtod(t.rows[row][c].c_str(), nullptr);
  }
  return NAN;
}

// Runs cmd with its output in log; a failure is a test failure.
inline bool RunQuiet(const std::string& cmd, const std::string& log) {
  const std::string full = cmd + " >'" + log + "' 2>&1";
  const int rc = std::system(full.c_str());
  EXPECT_EQ(rc, 0) << full << "\n" << ReadFile(log);
  return rc == 0;
}

// ---- checks against the truth ---------------------------------------------

// Allowed distance from the truth, in standard errors.
constexpr double kSigmas = 3.0;

inline std::string TraitJson(const std::string& json, int t) {
  return JsonObjectWith(json, "\"name\": \"trait" + std::to_string(t) + "\"");
}

inline double Z(double est, double se, double truth) { return (est - truth) / se; }

// Expects est within kSigmas standard errors of truth.
inline void ExpectNear(double est, double se, double truth, const std::string& what) {
  ASSERT_TRUE(std::isfinite(est) && std::isfinite(truth)) << what;
  ASSERT_GT(se, 0.0) << what;
  EXPECT_LE(std::fabs(Z(est, se, truth)), kSigmas)
      << what << ": estimate " << est << " (se " << se << "), truth " << truth;
}

}  // namespace varnel2

#endif  // VARNEL_TESTS_H2_SIM_SIM_UTIL_H_

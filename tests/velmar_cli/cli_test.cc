// velmar's command line: every option check and message, the usage
// conditions, --version, the thread count, and the driver's own checks on
// the inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "tests/tessar_cli/capture.h"
#include "velmar/cli.h"

namespace varnel2 {
namespace {

// Runs the whole program in-process and returns its exit status and both output streams. The
// program name goes in first because argv[0] is not an option, and the pointers are taken only
// after that insert, since inserting moves the strings.
Captured RunVelmar(std::vector<std::string> args) {
  args.insert(args.begin(), "velmar");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  return CaptureOutput(
      [&] { return VelmarMain(static_cast<int>(argv.size()), argv.data()); });
}

// The option record borrows its strings from args, which the caller keeps.
VelmarParseResult Parse(std::vector<std::string>* args, VelmarOptsStruct* opts) {
  // This changes the caller's vector: after the call it starts with the program name, so passing
  // the same vector again would put the name in as an argument.
  args->insert(args->begin(), "velmar");
  std::vector<char*> argv;
  for (std::string& a : *args) argv.push_back(&a[0]);
  VelmarParseResult r = kVelmarParseFail;
  // The lambda's 0 is only the status CaptureOutput expects; the parse result leaves through r,
  // and any message printed is dropped.
  CaptureOutput([&] {
    r = VelmarParseArgs(static_cast<int>(argv.size()), argv.data(), opts);
    return 0;
  });
  return r;
}

struct ErrorCase {
  std::vector<std::string> args;
  const char* err;
};

// Each bad argument stops the run with its message and status 1, before any
// input is opened (the inputs named here do not exist).
TEST(VelmarCli, OptionErrors) {
  // Arguments are handled left to right and the first bad one ends the run, so --n 1 is reported
  // although --version follows. 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits,
  // and nan fails every ordered comparison, so both need a check that still rejects them. An
  // option that lacks its value, such as a trailing --out, is reported as unrecognized.
  const std::vector<ErrorCase> cases = {
      {{"--n", "2.5"}, "Error: --n must be at least 3.\n"},
      {{"--n", "abc"}, "Error: --n must be at least 3.\n"},
      {{"--n", "1", "--version"}, "Error: --n must be at least 3.\n"},
      {{"--m", "0"}, "Error: --m argument '0' is not a positive number.\n"},
      {{"--m", "x1"}, "Error: --m argument 'x1' is not a positive number.\n"},
      {{"--intervals", "1"}, "Error: --intervals must be at least 2.\n"},
      {{"--intervals", "abc"}, "Error: --intervals must be at least 2.\n"},
      {{"--intervals", "4294967297"}, "Error: --intervals must be at least 2.\n"},
      {{"--p-sig", "1"}, "Error: --p-sig must be in (0, 1).\n"},
      {{"--p-sig", "0"}, "Error: --p-sig must be in (0, 1).\n"},
      {{"--p-sig", "nan"}, "Error: --p-sig must be in (0, 1).\n"},
      {{"--sumstats", "a,b", "--out"}, "Error: unrecognized argument '--out'.\n"},
      {{"--threads"}, "Error: unrecognized argument '--threads'.\n"},
      {{"--Out", "x"}, "Error: unrecognized argument '--Out'.\n"},
      {{"--bogus", "--n", "1"}, "Error: unrecognized argument '--bogus'.\n"},
  };
  for (const ErrorCase& c : cases) {
    Captured got = RunVelmar(c.args);
    EXPECT_EQ(got.status, 1) << c.args[0];
    EXPECT_EQ(got.err, c.err) << c.args[0];
    EXPECT_EQ(got.out, "") << c.args[0];
  }
}

TEST(VelmarCli, AcceptedValues) {
  VelmarOptsStruct o;
  // 3 and 2 are the smallest values allowed for --n and --intervals. Numbers are read from the
  // front of the text, so 1e6x gives 1e6 and " -3junk" gives -3. The word after --out is its value
  // even when it looks like an option, and a repeated --zn keeps the last value.
  std::vector<std::string> args = {"--n", "3", "--intervals", "2", "--p-sig", "0.5",
                                   "--m", "1e6x", "--threads", " -3junk", "--out",
                                   "--threads", "--keep-palindromic", "--no-maxfdr",
                                   "--zn", "z", "--zn", "z2"};
  ASSERT_EQ(Parse(&args, &o), kVelmarParseOk);
  EXPECT_EQ(o.n, 3);
  EXPECT_EQ(o.intervals, 2u);
  EXPECT_EQ(o.p_sig, 0.5);
  EXPECT_EQ(o.m, 1e6);
  EXPECT_EQ(o.threads, -3);
  EXPECT_STREQ(o.out, "--threads");
  EXPECT_STREQ(o.zn, "z2");
  EXPECT_EQ(o.keep_palindromic, 1u);
  EXPECT_EQ(o.no_maxfdr, 1u);
  VelmarOptsStruct d;
  std::vector<std::string> none;
  ASSERT_EQ(Parse(&none, &d), kVelmarParseOk);
  EXPECT_EQ(d.intervals, 10u);
  EXPECT_EQ(d.p_sig, 5e-8);
  EXPECT_EQ(d.threads, 1);
  // With --version first, the bad --n 1 after it is not reached, the reverse of the order in
  // OptionErrors.
  std::vector<std::string> version = {"--version", "--n", "1"};
  EXPECT_EQ(Parse(&version, &d), kVelmarParseVersion);
}

TEST(VelmarCli, ThreadCount) {
  EXPECT_EQ(VelmarThreadCt(1), 1u);
  EXPECT_EQ(VelmarThreadCt(0), 1u);
  EXPECT_EQ(VelmarThreadCt(4), 4u);
  // Holds whatever the processor count of the test machine, so -1 has to give at least two threads
  // even on a single processor.
  EXPECT_GE(VelmarThreadCt(-1), 2u);
}

TEST(VelmarCli, VersionAndUsage) {
  Captured v = RunVelmar({"--out", "x", "--version", "--bogus"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string(kVelmarVersion) + "\n");
  EXPECT_EQ(v.err, "");
  // Each set parses without error but is incomplete: nothing at all, no --out, no input list, and
  // --zn without --sigma.
  const std::vector<std::vector<std::string>> usage_cases = {
      {},
      {"--sumstats", "a,b", "--sigma", "s"},
      {"--out", "x", "--sigma", "s"},
      {"--zn", "z", "--out", "x"},
  };
  for (const auto& args : usage_cases) {
    Captured u = RunVelmar(args);
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.out, "");
    // rfind with position 0 can match only at the start, so this checks that the version line
    // comes first.
    EXPECT_EQ(u.err.rfind(std::string(kVelmarVersion) + "\n", 0), 0u);
    EXPECT_NE(u.err.find("Usage: velmar --sumstats <file1,file2,...> --ldscore <file>\n"),
              std::string::npos);
  }
}

// The trait count checks come before any file is read; 64 names pass them.
TEST(VelmarCli, TraitCount) {
  // Joins ct copies of one name with commas; names(64) has 63 commas.
  auto names = [](int ct) {
    std::string list = "nosuch";
    for (int i = 1; i < ct; ++i) list += ",nosuch";
    return list;
  };
  Captured c65 = RunVelmar({"--sumstats", names(65), "--sigma", "s", "--out", "x"});
  EXPECT_EQ(c65.err, "Error: at most 64 traits.\n");
  Captured c1 = RunVelmar({"--sumstats", "a", "--sigma", "s", "--out", "x"});
  EXPECT_EQ(c1.err, "Error: VELMAR needs at least two traits.\n");
  Captured c64 = RunVelmar({"--sumstats", names(64), "--sigma", "s", "--out", "x"});
  // The heading is already on standard output when the first open fails, which shows that 64
  // traits passed the count check.
  EXPECT_EQ(c64.out, std::string(kVelmarVersion) +
                         "\nReading 64 summary statistics files:\n");
  EXPECT_EQ(c64.err, "Error: Failed to open nosuch.\n");
  // An empty name stays in the list and fails when opened.
  Captured empty = RunVelmar({"--sumstats", ",b", "--sigma", "s", "--out", "x"});
  EXPECT_EQ(empty.err, "Error: Failed to open .\n");
  // --sumstats wins over --zn, whose file is never opened.
  Captured both = RunVelmar({"--zn", "z", "--sumstats", "a,b", "--sigma", "s",
                             "--out", "x"});
  EXPECT_EQ(both.err, "Error: Failed to open a.\n");
}

}  // namespace
}  // namespace varnel2

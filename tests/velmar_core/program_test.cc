// Runs the built velmar program: the .velmar file does not depend on the
// thread count, and a write that fails or stops short is reported and
// leaves no file that could pass for a complete one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/tessar_cli/capture.h"

namespace {

std::string ReadWhole(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s = varnel2::SlurpFile(f);
  fclose(f);
  return s;
}

struct Result {
  int status;
  std::string out, err;
};

// Runs "<prelude> velmar <args>" through the shell in dir.
Result RunVelmar(const std::string& dir, const std::string& args,
                 const std::string& prelude = "") {
  const std::string cmd = "cd '" + dir + "' && " + prelude + " '" +
                          VARNEL_BINARY_DIR "/velmar/velmar' " + args +
                          " >stdout.txt 2>stderr.txt";
  const int raw = system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadWhole(dir + "/stdout.txt");
  r.err = ReadWhole(dir + "/stderr.txt");
  return r;
}

// A --zn table of 6001 variants and three correlated traits, and a Sigma.
// With long_id, variant 3000's ID is 200,000 bytes long.
std::string MakeInputs(bool long_id = false) {
  char tmpl[] = "/tmp/velmar_program_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::mt19937_64 rng(77);
  std::normal_distribution<double> nd;
  FILE* f = fopen((dir + "/zn.txt").c_str(), "w");
  fprintf(f, "ID Z1 N1 Z2 N2 Z3 N3\n");
  for (int v = 0; v < 6001; ++v) {
    const double g = nd(rng);
    fprintf(f, "var%d_%s", v, (v % 7) ? "x" : "a_longer_identifier");
    if (long_id && v == 3000) fputs(std::string(200000, 'L').c_str(), f);
    for (int t = 0; t < 3; ++t) {
      fprintf(f, " %.6f %d", 1.2 * g + nd(rng), 20000 + 37 * ((v * (t + 3)) % 101));
    }
    fputc('\n', f);
  }
  fclose(f);
  f = fopen((dir + "/sigma.txt").c_str(), "w");
  fprintf(f, "1 0.2 0.1\n0.2 1 0.3\n0.1 0.3 1\n");
  fclose(f);
  return dir;
}

const char kArgs[] = "--zn zn.txt --sigma sigma.txt --no-maxfdr";

TEST(VelmarProgram, OutputIndependentOfThreads) {
  const std::string dir = MakeInputs();
  std::string first;
  for (const char* threads : {"1", "2", "4"}) {
    Result r = RunVelmar(dir, std::string(kArgs) + " --out o" + threads +
                                  " --threads " + threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string file = ReadWhole(dir + "/o" + threads + ".velmar");
    EXPECT_EQ(file.substr(0, 55),
              "ID\tBETA1\tSE1\tZ1\tBETA2\tSE2\tZ2\tBETA3\tSE3\tZ3\nvar0_a_longer");
    if (first.empty()) {
      first = file;
      EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 6002);
    } else {
      EXPECT_TRUE(file == first) << "threads " << threads;
    }
  }
  system(("rm -rf '" + dir + "'").c_str());
}

// Rows are formatted and written in rounds of about 8 MiB of buffer at the
// row bound: with one 200,000-byte ID that is about 40 rows per round, so
// 6001 rows take about 150 rounds, against one without it. Every other row
// must be the same, whatever the thread count.
TEST(VelmarProgram, RoundsOfRowsWriteTheSameFile) {
  const std::string dir = MakeInputs();
  Result r = RunVelmar(dir, std::string(kArgs) + " --out one --threads 2");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = ReadWhole(dir + "/one.velmar");
  const size_t at = want.find("\nvar3000_x\t");
  ASSERT_NE(at, std::string::npos);
  want.insert(at + 10, std::string(200000, 'L'));
  system(("rm -rf '" + dir + "'").c_str());
  const std::string long_dir = MakeInputs(true);
  for (const char* threads : {"1", "2", "3"}) {
    r = RunVelmar(long_dir, std::string(kArgs) + " --out many --threads " +
                                threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadWhole(long_dir + "/many.velmar") == want)
        << "threads " << threads;
  }
  system(("rm -rf '" + long_dir + "'").c_str());
}

TEST(VelmarProgram, FailedWritesLeaveNoCompleteLookingFile) {
  const std::string dir = MakeInputs();
  // A device that takes nothing: the write fails; the device stays.
  ASSERT_EQ(symlink("/dev/full", (dir + "/full.velmar").c_str()), 0);
  Result r = RunVelmar(dir, std::string(kArgs) + " --out full --threads 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Failed to write full.velmar.\n");
  EXPECT_EQ(r.out.find("results written"), std::string::npos);
  struct stat st;
  EXPECT_EQ(stat("/dev/full", &st), 0);
  // A file-size limit stops the write part way: the partial file is removed.
  r = RunVelmar(dir, std::string(kArgs) + " --out cut --threads 2",
                "trap '' XFSZ; ulimit -f 64;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Failed to write cut.velmar.\n");
  EXPECT_EQ(ReadWhole(dir + "/cut.velmar"), "<missing>");
  system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

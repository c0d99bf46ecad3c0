// Runs the built tessar program: exit status, standard output, standard
// error and which files exist afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace {

std::string ReadWhole(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

bool Exists(const std::string& path) { return ReadWhole(path) != "<missing>"; }

struct Result {
  int status;
  std::string out, err;
};

// Runs tessar with args (already shell-quoted where needed) in dir.
Result RunTessar(const std::string& dir, const std::string& args) {
  std::string cmd = "cd '" + dir + "' && '" VARNEL_BINARY_DIR "/tessar/tessar' " +
                    args + " >stdout.txt 2>stderr.txt";
  int raw = system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadWhole(dir + "/stdout.txt");
  r.err = ReadWhole(dir + "/stderr.txt");
  return r;
}

// A directory of this process's own for a case: several copies of the
// suite (other build trees) may run at once on one machine.
std::string CaseDir(const char* name) {
  static std::string base;
  if (base.empty()) {
    std::string templ = ::testing::TempDir() + "tessar_prog_XXXXXX";
    if (!mkdtemp(&templ[0])) abort();
    base = templ;
    varnel2::RemoveTreeAtExit(base);
  }
  return base + "/" + name;
}

const char kBanner[] = "tessar (varnel-ng) v0.1\n";

TEST(TessarProgram, CommandLineEdgeCases) {
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string out;  // "USAGE": starts with the banner and the title
    std::string err;  // likewise
    std::vector<std::string> files_made;
    std::vector<std::string> files_absent;
  } cases[] = {
      {"noargs", "", 1, "", "USAGE", {}, {}},
      {"version", "--version", 0, kBanner, "", {}, {}},
      {"version_after_args", "--n-blocks 5 --version --nonsense", 0, kBanner, "", {}, {}},
      {"bad_before_version", "--N 0 --version", 1, "", "Error: --N must be positive.\n", {}, {}},
      {"out_last", "--h2 a --out", 1, "", "Error: unrecognized argument '--out'.\n", {}, {}},
      {"help", "--help", 0, "USAGE", "", {}, {}},
      {"help_short", "--n-blocks 5 -h", 0, "USAGE", "", {}, {}},
      {"no_wld", "--h2 a --ref-ld x --out o", 1, "", "USAGE", {}, {"o.log"}},
      {"munge_conflict", "--munge a --rg b,c --out d", 1, "",
       "Error: --munge cannot be combined with --h2 or --rg.  Munge first, then\n"
       "run the regression on the .sumstats file.\n", {}, {"d.log"}},
      {"log_unwritable", "--h2 a --ref-ld x --w-ld y --out no/such/dir/o", 1, "",
       "Error: Failed to open no/such/dir/o.log.\n", {}, {}},
      {"n_blocks_2_9", "--n-blocks 2.9 --version", 0, kBanner, "", {}, {}},
      {"n_blocks_1", "--n-blocks 1", 1, "", "Error: --n-blocks must be at least 2.\n", {}, {}},
  };
  for (const Case& c : cases) {
    std::string dir = CaseDir(c.name);
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    Result r = RunTessar(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.out == "USAGE") {
      EXPECT_EQ(r.out.rfind(std::string(kBanner) + "LD Score regression", 0), 0u) << c.name;
    } else {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    if (c.err == "USAGE") {
      EXPECT_EQ(r.err.rfind(std::string(kBanner) + "LD Score regression", 0), 0u) << c.name;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    for (const std::string& f : c.files_made) EXPECT_TRUE(Exists(dir + "/" + f)) << c.name << f;
    for (const std::string& f : c.files_absent) EXPECT_FALSE(Exists(dir + "/" + f)) << c.name << f;
  }
}

}  // namespace

namespace {

// Output files that cannot be written (a link to /dev/full): the run fails
// with one message naming the file, never with a file that looks complete.
TEST(TessarProgram, UnwritableOutputsFailOnce) {
  const std::string ex = VARNEL_SOURCE_DIR "/examples/simdata/";
  const std::string h2 = "--h2 " + ex + "sumstats/trait1.sumstats.gz --ref-ld-chr " + ex +
                         "ld/ref. --w-ld-chr " + ex + "ld/weights. --out o";
  struct Case {
    const char* name;
    const char* full_file;
    std::string args;
    std::string err;
  } cases[] = {
      {"full_log", "o.log", h2, "Error: Failed to write o.log.\n"},
      {"full_h2", "o.h2", h2, "Error: Failed to write o.h2.\n"},
      {"full_cov", "o.cov", h2 + " --print-cov", "Error: Failed to write o.cov.\n"},
      // The run's own failure is the only message, even though the log
      // cannot be written either.
      {"full_log_failed_run", "o.log",
       "--h2 nosuch --ref-ld-chr " + ex + "ld/ref. --w-ld-chr " + ex + "ld/weights. --out o",
       "Error: Failed to open nosuch.\n"},
  };
  for (const Case& c : cases) {
    std::string dir = CaseDir(c.name);
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && ln -s /dev/full '" +
                      dir + "/" + c.full_file + "'")
                         .c_str()),
              0);
    Result r = RunTessar(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace

namespace {

// A disk that fills up mid-way (a file size limit of 8 KiB, under which the
// log and the .delete file fit but the .part_delete file does not): the
// run fails naming that file, and what was written of it is removed rather
// than left looking complete.
TEST(TessarProgram, PartlyWrittenOutputIsRemoved) {
  const std::string ex = VARNEL_SOURCE_DIR "/examples/simdata/";
  const std::string dir = CaseDir("file_size_limit");
  ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  const std::string cmd =
      "cd '" + dir + "' && bash -c \"trap '' XFSZ; ulimit -f 8; exec '" VARNEL_BINARY_DIR
      "/tessar/tessar' --h2 " + ex + "sumstats/trait1.sumstats.gz --ref-ld-chr " + ex +
      "baseline/baseline. --w-ld-chr " + ex + "ld/weights. --print-delete-vals --out o\" "
      ">stdout.txt 2>stderr.txt";
  const int raw = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(ReadWhole(dir + "/stderr.txt"), "Error: Failed to write o.part_delete.\n");
  EXPECT_TRUE(Exists(dir + "/o.delete"));
  EXPECT_FALSE(Exists(dir + "/o.part_delete"));
}

}  // namespace

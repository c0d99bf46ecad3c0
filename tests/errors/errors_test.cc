// Log writer, number formatter and aligned allocation.
#include "foundation/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

// Checks number formatting, log output and aligned allocation by comparing results with printf
// text, captured stdout or pointer arithmetic. The log tests share the global g_tessar_logfile:
// the first needs it null, and the second points it at a temporary file and then resets it.
template <class Fn>
std::string CaptureStdout(Fn fn) {
  return CaptureOutput([&] {
           fn();
           return 0;
         }).out;
}

TEST(TessarFmt, MatchesPrintfAndWritesNaAsNA) {
  const double cases[] = {0.0,     1.0,     -1.5,    0.12345,  123456.0,
                          1e-5,    1e-4,    9999.5,  12345.0,  -0.000123456,
                          1e300,   2.5e-310, 0.5,    1234.0,   HUGE_VAL};
  char buf[64], want[64];
  for (double x : cases) {
    snprintf(want, sizeof(want), "%.4g", x);
    EXPECT_STREQ(TessarFmt(x, buf, sizeof(buf)), want) << x;
  }
  EXPECT_STREQ(TessarFmt(std::nan(""), buf, sizeof(buf)), "NA");
  EXPECT_STREQ(TessarFmt(0.0 / 0.0 * -1, buf, sizeof(buf)), "NA");
  // Four bytes hold three characters and the terminator, so "1.235e+05" is cut to "1.2".
  char small[4];
  EXPECT_STREQ(TessarFmt(123456.0, small, sizeof(small)), "1.2");
}

TEST(TessarLog, WritesStdoutOnlyBeforeTheLogOpens) {
  ASSERT_EQ(g_tessar_logfile, nullptr);
  std::string out = CaptureStdout([] { TessarLog("x=%d", 5); });
  EXPECT_EQ(out, "x=5");
}

TEST(TessarLog, CutsLongMessagesAt4095BytesOnBothOutputs) {
  std::string big(5000, 'a');
  // Index 4094 is the last byte kept and 4095 the first dropped, so a limit off by one in either
  // direction changes the output.
  big[4094] = 'b';
  big[4095] = 'c';
  FILE* log = tmpfile();
  g_tessar_logfile = log;
  std::string out =
      CaptureStdout([&] { TessarLog("%s", big.c_str()); TessarLog("!\n"); });
  // Reset before fclose so that no later TessarLog call can reach a closed stream.
  g_tessar_logfile = nullptr;
  std::string want = big.substr(0, 4095) + "!\n";
  EXPECT_EQ(out, want);
  fflush(log);
  EXPECT_EQ(SlurpFile(log), want);
  fclose(log);
}

TEST(AlignedMalloc, AlignsAndFrees) {
  for (size_t align : {16u, 64u, 4096u}) {
    for (size_t size : {0u, 1u, 1000u, 1u << 20}) {
      void* p = nullptr;
      ASSERT_EQ(aligned_malloc(size, align, &p), 0);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
      memset(p, 0x5a, size);
      aligned_free(p);
    }
  }
  // Holding its own address gives the pointer a recognisable non-null value, which the failed
  // oversized request must leave in place.
  void* untouched = &untouched;
  EXPECT_EQ(aligned_malloc(SIZE_MAX - 8, 64, &untouched), 1);
  EXPECT_EQ(untouched, &untouched);
}

}  // namespace
}  // namespace varnel2

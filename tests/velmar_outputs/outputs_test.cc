// The pieces of velmar's extra outputs: two-sided p-values against the
// normal tail evaluated in extended precision, the Sigma / Omega files read
// back bit for bit, the GWAS-equivalent N against its definition, and the
// per-trait files' CHR, BP and FRQ values: positions read and written
// back, the chromosome pool, and 1 - FRQ against the decimal complement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"
#include "velmar/run_summary.h"
#include "velmar/sigma_inputs.h"
#include "velmar/trait_extras.h"
#include "velmar/two_sided_p.h"

namespace varnel2 {
namespace {

// log10 P(|Z| > |z|) = log10 erfc(|z| / sqrt 2) in long double, whose
// range (down to about 1e-4950) holds the tail up to |z| near 150.
long double Log10TailLong(long double z) {
  return std::log10(std::erfc(std::fabs(z) / std::sqrt(2.0L)));
}

std::string PText(double z) {
  char buf[64];
  char* end = VelmarWriteTwoSidedP(z, buf);
  return std::string(buf, end);
}

// The value of a p text as log10, read by hand so that exponents far
// below the double range are kept: "m[.ddd]e-x" or a plain double.
double TextLog10(const std::string& s) {
  const size_t e = s.find('e');
  if (e == std::string::npos) return std::log10(std::stod(s));
  return std::log10(std::stod(s.substr(0, e))) + std::stod(s.substr(e + 1));
}

TEST(TwoSidedP, KnownQuantiles) {
  const struct {
    double z;
    const char* text;
  } cases[] = {
      {0.0, "1"},
      {1.959963984540054, "0.05"},
      {-1.959963984540054, "0.05"},
      {2.5758293035489004, "0.01"},
      {NAN, "nan"},
      {INFINITY, "0"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.z);
    EXPECT_EQ(PText(tc.z), tc.text);
  }
}

// Across the switch from the direct tail to the series and far past the
// double range, the written p agrees with the extended-precision tail to
// the eight digits written.
TEST(TwoSidedP, MatchesExtendedPrecisionTail) {
  for (double z = 0.25; z < 140; z += (z < 30 ? 0.25 : 1.37)) {
    SCOPED_TRACE(z);
    const long double want = Log10TailLong(z);
    EXPECT_NEAR(VelmarTwoSidedLog10P(z), static_cast<double>(want),
                1e-12 * (1 + std::fabs(static_cast<double>(want))));
    EXPECT_NEAR(TextLog10(PText(z)), static_cast<double>(want), 3e-8);
    EXPECT_EQ(PText(z), PText(-z));
  }
  // The two sides of the switch agree; twice the upper tail at 40, 3.6558935e-350.
  const double above = std::nextafter(kVelmarDirectPMaxZ, 100.0);
  EXPECT_NEAR(TextLog10(PText(kVelmarDirectPMaxZ)), TextLog10(PText(above)), 1e-12);
  EXPECT_NEAR(VelmarTwoSidedLog10P(kVelmarDirectPMaxZ), VelmarTwoSidedLog10P(above), 1e-12);
  EXPECT_EQ(PText(40.0), "7.3117871e-350");
  EXPECT_EQ(PText(100.0).substr(PText(100.0).find('e')), "e-2174");
}

TEST(MatrixFile, ReadsBackBitForBit) {
  char tmpl[] = "/tmp/velmar_outputs_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  RemoveTreeAtExit(dir);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  const uint32_t ct = 6;
  std::vector<double> m(ct * ct);
  for (uint32_t trial = 0; trial < 50; ++trial) {
    for (double& x : m) x = u(rng) * std::pow(10.0, static_cast<int>(u(rng) * 12));
    m[0] = 1.0 / 3.0;
    m[1] = 5e-324;  // the smallest subnormal
    const std::string prefix = dir + "/t";
    testing::internal::CaptureStdout();
    ASSERT_EQ(VelmarWriteMatrixFile(prefix.c_str(), ".sigma", "Sigma", ct, m.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sigma written to " + prefix + ".sigma .\n");
    std::vector<double> back(ct * ct);
    ASSERT_EQ(VelmarReadMatrix((prefix + ".sigma").c_str(), ct, back.data()), 0);
    for (uint32_t i = 0; i < ct * ct; ++i) {
      EXPECT_EQ(std::memcmp(&back[i], &m[i], sizeof(double)), 0) << m[i];
    }
  }
}

TEST(MatrixFile, UnwritableFolderFails) {
  const double m[1] = {1};
  testing::internal::CaptureStderr();
  EXPECT_EQ(VelmarWriteMatrixFile("/nonexistent/x", ".omega", "Omega", 1, m), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Failed to open /nonexistent/x.omega for writing.\n");
}

// Two traits, four variants: the means and the N of the definition, and a
// variant without an estimate left out of the multi-trait mean only.
TEST(Gain, MeansAndGwasEquivalentN) {
  char* ids[4] = {nullptr, nullptr, nullptr, nullptr};
  double z[8] = {1, 0, 2, 0, 3, 0, 0.5, 0};
  double n[8] = {1000, 10, 2000, 10, 3000, 10, 2000, 10};
  const double beta[8] = {2, 1, 4, 1, 6, 1, 1, 1};
  const double se[8] = {1, 1, 1, 1, 2, 1, NAN, 1};
  VelmarDataStruct d = {ids, z, n, 4, 2, nullptr, nullptr, nullptr};
  const VelmarGainStruct g = VelmarTraitGain(&d, beta, se, 0);
  EXPECT_DOUBLE_EQ(g.mean_chisq_in, (1 + 4 + 9 + 0.25) / 4);
  EXPECT_DOUBLE_EQ(g.mean_chisq_out, (4 + 16 + 9) / 3.0);
  EXPECT_DOUBLE_EQ(g.mean_n, 2000);
  EXPECT_DOUBLE_EQ(g.gwas_n, 2000 * (29 / 3.0 - 1) / (14.25 / 4 - 1));
  // Trait 2's input has no signal: not defined.
  EXPECT_TRUE(std::isnan(VelmarTraitGain(&d, beta, se, 1).gwas_n));
}

// A frequency as the files show it, read from its text and written back;
// its complement against the decimal one written by hand.
TEST(TraitExtras, FrequencyAsReadAndComplemented) {
  const struct {
    const char* in;
    const char* written;
    const char* complement;
  } cases[] = {
      {"0.3", "0.3", "0.7"},
      {"0.2500", "0.25", "0.75"},
      {"0.9999", "0.9999", "0.0001"},
      {"0.0001", "0.0001", "0.9999"},
      {"1.5e-05", "1.5e-05", "0.999985"},
      {"0.0865", "0.0865", "0.9135"},
      {"0.12345678901234", "0.12345678901234", "0.87654321098766"},
      {"0", "0", "1"},
      {"1", "1", "0"},
      {"1.25", "1.25", "-0.25"},  // out of range: complemented all the same
      // More than 15 places: the general path.
      {"0.1234567890123456", "0.1234567890123456", "0.8765432109876544"},
      {"1e-20", "1e-20", "1"},
  };
  for (const auto& c : cases) {
    const double x = strtod(c.in, nullptr);
    char buf[32];
    EXPECT_EQ(std::string(buf, VelmarWriteFrq(x, buf)), c.written) << c.in;
    const double y = VelmarComplementFrq(x);
    EXPECT_EQ(std::string(buf, VelmarWriteFrq(y, buf)), c.complement) << c.in;
    EXPECT_EQ(y, strtod(c.complement, nullptr)) << c.in;
  }
  char buf[32];
  EXPECT_EQ(std::string(buf, VelmarWriteFrq(VelmarComplementFrq(NAN), buf)), "NA");
}

// Against the standard library's shortest form and the decimal complement
// done in whole numbers: random frequencies of 1 to 15 decimal places (the
// short cut for these) and random doubles (mostly the general path).
TEST(TraitExtras, FrequencyAgainstShortestForm) {
  std::mt19937_64 rng(27);
  for (int i = 0; i < 200000; ++i) {
    const int places = 1 + static_cast<int>(rng() % 15);
    uint64_t scale = 1;
    for (int k = 0; k < places; ++k) scale *= 10;
    const uint64_t whole = rng() % scale;
    char text[40];
    snprintf(text, sizeof(text), "0.%0*llu", places, static_cast<unsigned long long>(whole));
    const double x =
        i % 2 ? strtod(text, nullptr) : std::ldexp(static_cast<double>(rng() >> 11), -53);
    char want[40], got[40];
    char* want_end =
        std::to_chars(want, want + sizeof(want), x, std::chars_format::general).ptr;
    char* got_end = VelmarWriteFrq(x, got);
    ASSERT_EQ(std::string(got, got_end), std::string(want, want_end)) << text;
    if (i % 2) {
      // 1 - whole / scale, written as a decimal of as many places.
      snprintf(text, sizeof(text), "%d.%0*llu", whole == 0 ? 1 : 0, places,
               static_cast<unsigned long long>(whole ? scale - whole : 0));
      ASSERT_EQ(VelmarComplementFrq(x), strtod(text, nullptr)) << text;
    }
  }
}

TEST(TraitExtras, Positions) {
  const struct {
    const char* field;
    uint32_t bp;
  } cases[] = {
      {"123\t", 123},       {"0 ", 0},          {"4294967294", 4294967294u},
      {"4294967295", kVelmarNoBp}, {"99999999999999999999", kVelmarNoBp},
      {"1e6", kVelmarNoBp},  {"12.0", kVelmarNoBp}, {"-5", kVelmarNoBp},
      {"NA", kVelmarNoBp},   {"", kVelmarNoBp},
  };
  for (const auto& c : cases) EXPECT_EQ(VelmarParseBp(c.field), c.bp) << c.field;
  char buf[16];
  EXPECT_EQ(std::string(buf, VelmarWriteBp(4294967294u, buf)), "4294967294");
  EXPECT_EQ(std::string(buf, VelmarWriteBp(0, buf)), "0");
  EXPECT_EQ(std::string(buf, VelmarWriteBp(kVelmarNoBp, buf)), "NA");
}

// Names keep one code each whatever order they come in (past the hash's
// growth), read back as written, and the pool stops at 65535 names.
TEST(TraitExtras, ChromosomePool) {
  VelmarTraitExtrasStruct x;
  VelmarTraitExtrasPreinit(&x);
  std::vector<uint16_t> codes;
  for (uint32_t i = 0; i < 65535; ++i) {
    const std::string name = "contig" + std::to_string(i);
    uint16_t code = 0;
    ASSERT_EQ(VelmarChromCode(&x.pool, name.data(), static_cast<uint32_t>(name.size()), &code),
              0);
    codes.push_back(code);
  }
  for (uint32_t i = 0; i < 65535; i += 997) {
    const std::string name = "contig" + std::to_string(i) + "\tmore";
    uint16_t code = 0;
    ASSERT_EQ(VelmarChromCode(&x.pool, name.data(), static_cast<uint32_t>(name.size() - 5),
                              &code),
              0);
    EXPECT_EQ(code, codes[i]);
    char buf[32];
    EXPECT_EQ(std::string(buf, VelmarWriteChr(&x.pool, code, buf)),
              name.substr(0, name.size() - 5));
  }
  EXPECT_EQ(x.pool.longest, 11u);
  uint16_t code = 0;
  EXPECT_EQ(VelmarChromCode(&x.pool, "chrX", 4, &code), 2);
  char buf[8];
  EXPECT_EQ(std::string(buf, VelmarWriteChr(&x.pool, 0, buf)), "NA");
  VelmarTraitExtrasCleanup(&x);
  VelmarTraitExtrasCleanup(&x);
}

}  // namespace
}  // namespace varnel2

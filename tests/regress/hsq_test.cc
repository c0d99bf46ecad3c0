// Heritability model, its log summary, the chi-square filter and the matrix
// writer.
#include "tessar/regress/hsq.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "tests/tessar_cli/capture.h"

namespace varnel2 {
namespace {

using Vec = std::vector<double>;

// Inputs for one fit, held as flat vectors so that data() can go straight to TessarHsqFit. ld is
// row-major with a values per variant, so annotation k of variant i sits at ld[i * a + k]; the
// other three vectors hold one value per variant.
struct Data {
  uint32_t n, a;
  Vec ld, ld_tot, w_ld, nn;
};

// Builds the regression inputs from one seeded generator, so a given n, a and seed repeat the same
// data within a build. The order of the draws is part of the result: adding or moving one changes
// every value after it.
Data MakeData(uint32_t n, uint32_t a, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> ld(0.0, 20.0), wl(1.0, 30.0),
      ns(5e4, 1e5);
  Data d{n, a, {}, {}, {}, {}};
  for (uint32_t i = 0; i < n; ++i) {
    double tot = 0;
    for (uint32_t k = 0; k < a; ++k) {
      // Annotation k covers about half of the variants.
      d.ld.push_back((k == 0 || rng() % 2) ? ld(rng) : 0.0);
      // ld_tot must be the row sum of ld, zeros included, because the tests pass both to the same
      // fit.
      tot += d.ld.back();
    }
    d.ld_tot.push_back(tot);
    d.w_ld.push_back(wl(rng));
    d.nn.push_back(ns(rng));
  }
  return d;
}

// Expects at least one value: an empty vector divides zero by zero and gives NaN.
double Mean(const Vec& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / v.size();
}

// The vector is taken by value, so the sort reorders a copy and the caller's rows stay aligned
// with their other columns. It must not be empty, since v[h - 1] would then index before the
// start.
double SortedMedian(Vec v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// chi^2 = intercept + N sum_k tau_k ld_k exactly: per-variant heritabilities
// tau_k, category heritabilities m_k tau_k.
TEST(HsqFit, ExactModelGivesPerAnnotationAndTotalHeritability) {
  const Data d = MakeData(2000, 2, 1);  // even count: median of two middles
  const Vec tau{1.5e-7, 4e-7};
  // The category heritabilities are 6e5 * 1.5e-7 = 0.09 and 2e5 * 4e-7 = 0.08, so the total is
  // 0.17 and the proportions are about 0.529 and 0.471.
  const Vec m{6e5, 2e5};
  Vec chisq(d.n, 1.0);
  for (uint32_t i = 0; i < d.n; ++i) {
    for (uint32_t k = 0; k < 2; ++k) chisq[i] += d.nn[i] * tau[k] * d.ld[i * 2 + k];
  }
  TessarHsqResultStruct r;
  ASSERT_EQ(TessarHsqFit(chisq.data(), d.ld.data(), d.ld_tot.data(),
                         d.w_ld.data(), d.nn.data(), d.n, 2, m.data(), 50,
                         nullptr, nullptr, &r),
            0);
  const double tot = m[0] * tau[0] + m[1] * tau[1];
  EXPECT_EQ(r.n_annot, 2u);
  EXPECT_EQ(r.n_blocks, 50u);
  EXPECT_EQ(r.constrain_intercept, 0u);
  EXPECT_NEAR(r.tot, tot, 1e-9 * tot);
  // Without noise, leaving out any block gives the same fit, so the standard error is rounding
  // error alone and only an upper bound can be checked.
  EXPECT_LT(r.tot_se, 1e-9 * tot);
  EXPECT_NEAR(r.intercept, 1.0, 1e-10);
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(r.coef[k], tau[k], 1e-9 * tau[k]);
    EXPECT_NEAR(r.cat[k], m[k] * tau[k], 1e-9 * m[k] * tau[k]);
    EXPECT_NEAR(r.prop[k], m[k] * tau[k] / tot, 1e-9);
    // Enrichment is the share of heritability over the share of variants. The category size
    // cancels, leaving tau_k over the average per-variant heritability: 1.5e-7 / (0.17 / 8e5) is
    // about 0.706, and 4e-7 gives about 1.88.
    EXPECT_NEAR(r.enrichment[k], tau[k] / (tot / 8e5), 1e-8);
    EXPECT_DOUBLE_EQ(r.m_prop[k], m[k] / 8e5);
  }
  // One total per block, but one value per block and annotation in the partial delete values: 50 *
  // 2 = 100.
  ASSERT_EQ(r.tot_delete_values.size(), 50u);
  ASSERT_EQ(r.part_delete_values.size(), 100u);
  for (double v : r.tot_delete_values) EXPECT_NEAR(v, tot, 1e-9 * tot);
  EXPECT_NEAR(r.mean_chisq, Mean(chisq), 1e-12);
  EXPECT_NEAR(r.lambda_gc, SortedMedian(chisq) / 0.4549, 1e-12);
  EXPECT_EQ(r.ratio_valid, 1u);
  // An intercept of 1 makes the expected ratio zero, so the tolerance has to be absolute; one
  // scaled by the expected value would be zero too.
  EXPECT_NEAR(r.ratio, 0.0, 1e-9);
}

// Noisy data: the proportion SEs are the textbook jackknife of the ratios
// formed from each block's category and total delete values.
TEST(HsqFit, ProportionStandardErrorsAreTheJackknifeOfTheRatios) {
  const Data d = MakeData(3000, 3, 2);
  const Vec m{5e5, 2e5, 1e5};
  // The noise has its own generator, so changing it leaves the LD Scores and sample sizes from
  // MakeData as they were.
  std::mt19937_64 rng(3);
  std::chi_squared_distribution<double> noise(1.0);
  Vec chisq(d.n);
  for (uint32_t i = 0; i < d.n; ++i) {
    // The noise has mean 1, which plays the part of the intercept. The third annotation adds
    // nothing, so its true coefficient is zero and its estimate is noise.
    chisq[i] = noise(rng) + d.nn[i] * (2e-7 * d.ld[i * 3] + 3e-7 * d.ld[i * 3 + 1]);
  }
  TessarHsqResultStruct r;
  const uint32_t nb = 40;
  ASSERT_EQ(TessarHsqFit(chisq.data(), d.ld.data(), d.ld_tot.data(),
                         d.w_ld.data(), d.nn.data(), d.n, 3, m.data(), nb,
                         nullptr, nullptr, &r),
            0);
  for (uint32_t k = 0; k < 3; ++k) {
    double mean = 0;
    Vec pv(nb);
    for (uint32_t b = 0; b < nb; ++b) {
      // The partial delete values are per-variant coefficients, so each needs the factor m[k]
      // before it is divided by the block's total heritability.
      const double del =
          m[k] * r.part_delete_values[b * 3 + k] / r.tot_delete_values[b];
      // The pseudo-value of block b: nb times the full estimate less nb - 1 times the estimate
      // without the block. Here that is 40 * prop - 39 * del.
      pv[b] = nb * r.prop[k] - (nb - 1.0) * del;
      mean += pv[b] / nb;
    }
    double var = 0;
    for (double v : pv) var += (v - mean) * (v - mean);
    // Dividing by nb - 1 gives the variance of the pseudo-values, and by nb again the variance of
    // their mean: 40 * 39 = 1560 in all.
    var /= nb * (nb - 1.0);
    EXPECT_NEAR(r.prop_se[k], sqrt(var), 1e-9 * sqrt(var)) << k;
    EXPECT_NEAR(r.prop_cov[k * 3 + k], var, 1e-9 * var) << k;
    // A category heritability is its coefficient times the constant m[k], so its standard error
    // scales by the same factor.
    EXPECT_NEAR(r.cat_se[k], m[k] * r.coef_se[k], 1e-12 * r.cat_se[k]);
  }
  // The total is a weighted sum of correlated coefficients, so its variance is the full quadratic
  // form in m. Summing the diagonal alone would drop the covariances.
  double tot_var = 0;
  for (uint32_t j = 0; j < 3; ++j) {
    for (uint32_t k = 0; k < 3; ++k) tot_var += m[j] * m[k] * r.coef_cov[j * 3 + k];
  }
  EXPECT_NEAR(r.tot_se, sqrt(tot_var), 1e-9 * r.tot_se);
}

TEST(HsqFit, OneAnnotationWithFixedInterceptLeavesProportionsMissing) {
  const Data d = MakeData(500, 1, 4);
  const double m = 1e6, fixed = 1.0;
  Vec chisq(d.n);
  // The total is m times the slope, 1e6 * 3e-7 = 0.3, with an intercept of exactly the fixed
  // value.
  for (uint32_t i = 0; i < d.n; ++i) chisq[i] = 1.0 + d.nn[i] * 3e-7 * d.ld[i];
  TessarHsqResultStruct r;
  ASSERT_EQ(TessarHsqFit(chisq.data(), d.ld.data(), d.ld_tot.data(),
                         d.w_ld.data(), d.nn.data(), d.n, 1, &m, 10, &fixed,
                         nullptr, &r),
            0);
  EXPECT_NEAR(r.tot, 0.3, 1e-9);
  // Compared exactly, since a fixed intercept has to come back as it was passed and not as an
  // estimate.
  EXPECT_EQ(r.intercept, 1.0);
  EXPECT_TRUE(std::isnan(r.intercept_se));
  EXPECT_TRUE(std::signbit(r.intercept_se));  // prints as -nan
  EXPECT_EQ(r.constrain_intercept, 1u);
  // The mean chi^2 is above 1 in these data, so it is the fixed intercept that rules the ratio
  // out.
  EXPECT_EQ(r.ratio_valid, 0u);
  EXPECT_TRUE(std::isnan(r.ratio) && std::isnan(r.ratio_se));
  // A single annotation would hold all the heritability by definition, so its proportion, standard
  // error and enrichment are reported as missing and the covariance stays empty.
  EXPECT_TRUE(std::isnan(r.prop[0]) && std::isnan(r.prop_se[0]) &&
              std::isnan(r.enrichment[0]));
  EXPECT_TRUE(r.prop_cov.empty());
  EXPECT_EQ(r.m_prop, Vec{1.0});
  ASSERT_EQ(r.part_delete_values.size(), 10u);
}

TEST(HsqFit, NoRatioWhenTheMeanChisqIsExactlyOne) {
  const Data d = MakeData(400, 1, 6);
  const double m = 1e6;
  Vec chisq(d.n);
  // 200 values of each kind, both exact in binary, sum to exactly 400, so the mean is 1.0 with no
  // rounding and the exact comparisons below hold.
  for (uint32_t i = 0; i < d.n; ++i) chisq[i] = i % 2 ? 0.5 : 1.5;
  TessarHsqResultStruct r;
  ASSERT_EQ(TessarHsqFit(chisq.data(), d.ld.data(), d.ld_tot.data(),
                         d.w_ld.data(), d.nn.data(), d.n, 1, &m, 10, nullptr,
                         nullptr, &r),
            0);
  EXPECT_EQ(r.mean_chisq, 1.0);
  EXPECT_EQ(r.lambda_gc, 1.0 / 0.4549);  // mean of the middle 0.5 and 1.5
  EXPECT_EQ(r.ratio_valid, 0u);
  EXPECT_TRUE(std::isnan(r.ratio) && std::isnan(r.ratio_se));
  // Only the ratio is missing: the intercept is still free and keeps its standard error.
  EXPECT_FALSE(std::isnan(r.intercept_se));
}

TEST(HsqFit, FailsWhenTheRegressionFails) {
  const Data d = MakeData(100, 1, 5);
  // With all LD Scores zero and the intercept fixed, the only regressor is a zero column, so no
  // slope can be solved for.
  const Vec zero(d.n, 0.0), chisq(d.n, 1.2);
  const double m = 1e5, fixed = 1.0;
  TessarHsqResultStruct r;
  EXPECT_EQ(TessarHsqFit(chisq.data(), zero.data(), zero.data(), d.w_ld.data(),
                         d.nn.data(), d.n, 1, &m, 10, &fixed, nullptr, &r),
            1);
}

// Fills the fields the printing cases need without running a fit. A constrained intercept and an
// invalid ratio get NaN standard errors, matching what the fit tests expect.
TessarHsqResultStruct Summary(uint32_t n_annot, uint32_t constrained,
                              uint32_t ratio_valid, double ratio) {
  TessarHsqResultStruct r;
  r.tot = 0.2;
  r.tot_se = 0.02;
  r.lambda_gc = 1.0512345;
  r.mean_chisq = 1.1;
  r.intercept = constrained ? 1.0 : 1.0234567;
  r.intercept_se = constrained ? std::nan("") : 0.0051;
  r.constrain_intercept = constrained;
  r.ratio_valid = ratio_valid;
  r.ratio = ratio;
  r.ratio_se = ratio_valid ? 0.051 : std::nan("");
  r.n_annot = n_annot;
  return r;
}

TEST(PrintHsq, WritesTheSummaryByteForByte) {
  const double samp = 0.5, pop = 0.01;
  // Numbers print with four significant digits, so 1.0512345 becomes 1.051. A null title drops
  // both the blank line and the title, and the Categories line appears only with several
  // annotations. The NA ratio follows ratio_valid and not the mean, which is 1.1 in every case. In
  // the liability case the factor is about 0.552, so 0.2 becomes 0.1104 and 0.02 becomes 0.01104.
  struct Case {
    TessarHsqResultStruct r;
    const char* title;
    bool liability;
    const char* want;
  } cases[] = {
      {Summary(1, 0, 1, 0.21345), "Heritability of phenotype 1", false,
       "\nHeritability of phenotype 1\n"
       "Total Observed scale h2: 0.2 (0.02)\n"
       "Lambda GC: 1.051\n"
       "Mean Chi^2: 1.1\n"
       "Intercept: 1.023 (0.0051)\n"
       "Ratio: 0.2135 (0.051)\n"},
      {Summary(3, 1, 0, std::nan("")), nullptr, false,
       "Total Observed scale h2: 0.2 (0.02)\n"
       "Categories: 3 (see the .results file for the per-category estimates)\n"
       "Lambda GC: 1.051\n"
       "Mean Chi^2: 1.1\n"
       "Intercept: constrained to 1\n"},
      {Summary(1, 0, 0, std::nan("")), nullptr, false,
       "Total Observed scale h2: 0.2 (0.02)\n"
       "Lambda GC: 1.051\n"
       "Mean Chi^2: 1.1\n"
       "Intercept: 1.023 (0.0051)\n"
       "Ratio: NA (mean chi^2 < 1)\n"},
      {Summary(2, 0, 1, -0.3), "T", true,
       "\nT\n"
       "Total Liability scale h2: 0.1104 (0.01104)\n"
       "Categories: 2 (see the .results file for the per-category estimates)\n"
       "Lambda GC: 1.051\n"
       "Mean Chi^2: 1.1\n"
       "Intercept: 1.023 (0.0051)\n"
       "Ratio < 0 (usually indicates GC correction).\n"},
  };
  for (const Case& c : cases) {
    const Captured got = CaptureOutput([&] {
      TessarPrintHsq(c.r, c.title, c.liability ? &samp : nullptr,
                     c.liability ? &pop : nullptr);
      return 0;
    });
    EXPECT_EQ(got.out, c.want);
    EXPECT_EQ(got.err, "");
  }
  // A missing standard error prints as NA; one prevalence alone is observed.
  TessarHsqResultStruct r = Summary(1, 0, 1, 0.5);
  r.tot_se = std::nan("");
  const Captured got = CaptureOutput([&] {
    TessarPrintHsq(r, nullptr, &samp, nullptr);
    return 0;
  });
  // Only the first line is compared, as the cases above cover the rest.
  EXPECT_EQ(got.out.substr(0, got.out.find('\n')),
            "Total Observed scale h2: 0.2 (NA)");
}

TEST(LiabilityFactor, MatchesTheThresholdModel) {
  // z = Phi^-1(0.99); factor = K^2 (1 - K)^2 / (P (1 - P) phi(z)^2).
  const double z = 2.3263478740408408;
  const double phi = exp(-z * z / 2) / sqrt(2 * M_PI);
  const double want = 0.01 * 0.01 * 0.99 * 0.99 / (0.25 * phi * phi);
  EXPECT_NEAR(TessarLiabilityFactor(0.5, 0.01), want, 1e-12 * want);
  // Checks the expected value itself against a rounded constant, so a slip in the formula above
  // would show.
  EXPECT_NEAR(want, 0.552, 1e-3);
  // At 0 or 1 the threshold is infinite and outside that range it does not exist, so the result
  // must not be a finite number that could pass for a factor.
  for (double k : {0.0, 1.0, -0.2, 1.5}) {
    EXPECT_FALSE(std::isfinite(TessarLiabilityFactor(0.5, k))) << k;
  }
}

// Six rows whose LD Scores, weights, sample sizes and ids differ from row to row, so a vector
// filtered out of step with the others shows up. Rows 1 and 3 hold the edge cases: a z of exactly
// 2 and a NaN.
TessarDataStruct FilterFixture(bool two_trait) {
  TessarDataStruct d;
  d.annot_ct = 2;
  d.z = {1.9999, 2.0, -1.0, std::nan(""), 3.0, 0.5};
  for (size_t i = 0; i < d.z.size(); ++i) {
    d.ld_scores.insert(d.ld_scores.end(), {10.0 * i, 10.0 * i + 1});
    d.ld_tot.push_back(20.0 * i + 1);
    d.w_ld.push_back(i + 0.5);
    d.n.push_back(1000.0 + i);
    d.ids.push_back("rs" + std::to_string(i));
    d.a1.push_back("ACGTAC"[i]);
    d.a2.push_back("GTACGT"[i]);
  }
  // With one trait these vectors stay empty, and the filter has to leave them so.
  if (two_trait) {
    d.second_z = {1.0, 1.0, 1.99, 1.0, 0.5, 4.0};
    d.second_n = {1, 2, 3, 4, 5, 6};
  }
  return d;
}

TEST(FilterChisq, KeepsRowsBelowTheCeilingInOrderInEveryVector) {
  // The comparison is strict, so a value equal to the ceiling goes. A NaN compares false with
  // everything and is removed under any ceiling. With two traits the squared product is held
  // against the squared ceiling.
  struct Case {
    bool two_trait;
    double ceiling;
    std::vector<size_t> kept;
    const char* log;
  } cases[] = {
      // z^2: 3.9996 kept, 4 removed, 1 kept, NaN removed, 9 removed, 0.25.
      {false, 4.0, {0, 2, 5}, "Removed 3 variants with chi^2 > 4 (3 remain).\n"},
      {false, 100.0, {0, 1, 2, 4, 5}, "Removed 1 variants with chi^2 > 100 (5 remain).\n"},
      // (z1 z2)^2 against 16: 3.9996, 4, 3.96, NaN, 2.25, 4 -> all but NaN.
      {true, 4.0, {0, 1, 2, 4, 5}, "Removed 1 variants with chi^2 > 4 (5 remain).\n"},
      // ... against 4: 3.9996, 3.96 and 2.25 stay; the two at 4 go.
      {true, 2.0, {0, 2, 4}, "Removed 3 variants with chi^2 > 2 (3 remain).\n"},
  };
  for (const Case& c : cases) {
    const TessarDataStruct before = FilterFixture(c.two_trait);
    TessarDataStruct d = before;
    const Captured got = CaptureOutput([&] {
      TessarFilterChisq(c.ceiling, &d, c.two_trait);
      return 0;
    });
    EXPECT_EQ(got.out, c.log);
    // The expected rows are copied by index from the untouched fixture, which checks both their
    // order and their alignment. annot_ct is not set here because it is not compared.
    TessarDataStruct want;
    for (size_t i : c.kept) {
      // Each variant owns two adjacent LD Scores, so row i is the range from 2i up to but not
      // including 2i + 2; row 2 takes elements 4 and 5.
      want.ld_scores.insert(want.ld_scores.end(), before.ld_scores.begin() + 2 * i,
                            before.ld_scores.begin() + 2 * i + 2);
      want.ld_tot.push_back(before.ld_tot[i]);
      want.w_ld.push_back(before.w_ld[i]);
      want.z.push_back(before.z[i]);
      want.n.push_back(before.n[i]);
      want.ids.push_back(before.ids[i]);
      want.a1.push_back(before.a1[i]);
      want.a2.push_back(before.a2[i]);
      if (c.two_trait) {
        want.second_z.push_back(before.second_z[i]);
        want.second_n.push_back(before.second_n[i]);
      }
    }
    EXPECT_EQ(d.ld_scores, want.ld_scores);
    EXPECT_EQ(d.ld_tot, want.ld_tot);
    EXPECT_EQ(d.w_ld, want.w_ld);
    EXPECT_EQ(d.z, want.z);
    EXPECT_EQ(d.n, want.n);
    EXPECT_EQ(d.ids, want.ids);
    EXPECT_EQ(d.a1, want.a1);
    EXPECT_EQ(d.a2, want.a2);
    EXPECT_EQ(d.second_z, want.second_z);
    EXPECT_EQ(d.second_n, want.second_n);
  }
}

// A file that cannot be opened yields a marker string, so the comparison fails with readable text.
// Binary mode keeps the newline bytes as written.
std::string ReadFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s = SlurpFile(f);
  fclose(f);
  return s;
}

TEST(WriteMatrix, WritesEighteenDigitRowsAndLogsThePath) {
  const std::string path = testing::TempDir() + "regress_matrix.txt";
  // Three rows of two, row by row. 0.1 has no exact binary form, so its digits end in 56 and show
  // that the full precision is written.
  const double v[] = {1.0, -2.5, 0.0, 0.1, std::nan(""), 123456789.0};
  const Captured got = CaptureOutput(
      [&] { return TessarWriteMatrix(path, v, 3, 2, "the test matrix"); });
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "Printing the test matrix to " + path + " .\n");
  EXPECT_EQ(ReadFile(path),
            "1.000000000000000000e+00 -2.500000000000000000e+00\n"
            "0.000000000000000000e+00 1.000000000000000056e-01\n"
            "nan 1.234567890000000000e+08\n");
  // Rows of zero columns are empty lines.
  ASSERT_EQ(TessarWriteMatrix(path, v, 2, 0, "x"), 0);
  EXPECT_EQ(ReadFile(path), "\n\n");
  remove(path.c_str());
}

TEST(WriteMatrix, ReportsOpenAndWriteFailuresWithoutLogging) {
  const double v[] = {1.0};
  const std::string bad = testing::TempDir() + "no_such_dir/m.txt";
  Captured got = CaptureOutput([&] { return TessarWriteMatrix(bad, v, 1, 1, "m"); });
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "Error: Failed to open " + bad + ".\n");
  // A full device: the data never reach the file.
  got = CaptureOutput([&] { return TessarWriteMatrix("/dev/full", v, 1, 1, "m"); });
  // Opening /dev/full succeeds and the write fails for lack of space, so this reaches the write
  // error and not the open error above. The path is logged in neither case.
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "Error: Failed to write /dev/full.\n");
  // The failed file is removed, but a device never is (as root it could be).
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(Median, MiddleValueOrMeanOfTheTwoMiddlesInputUntouched) {
  struct Case {
    Vec v;
    double want;
  } cases[] = {{{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{7, 7, 1, 9, 7, 0}, 7}};
  for (const Case& c : cases) {
    // The copy is compared afterwards because selecting a median in place would reorder the
    // caller's data.
    const Vec copy = c.v;
    EXPECT_EQ(TessarMedian(c.v.data(), c.v.size()), c.want);
    EXPECT_EQ(c.v, copy);
  }
}

// Long inputs (the counted-bucket path for values >= 0, the plain selection
// otherwise) against a full sort: odd and even counts, ties, the two middle
// values in different buckets or the same one, zeros, infinities, and a
// negative value or a NaN, which the bucket path must leave to the plain
// selection.
TEST(Median, LongInputsEqualTheMiddleOfTheSortedValues) {
  std::mt19937_64 rng(3);
  std::chi_squared_distribution<double> chisq(1.0);
  auto sorted_median = [](Vec v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  };
  for (size_t n : {4096, 4097, 50000, 50001}) {
    Vec v(n);
    for (double& x : v) x = chisq(rng);
    Vec ties(n);
    // Seven distinct values repeated throughout, so many elements tie with the median.
    for (size_t i = 0; i < n; ++i) ties[i] = static_cast<double>(i % 7);
    Vec split(n, 1.0);  // lower half 1.0, upper half 1e6: buckets apart
    // Even positions are raised. For even n the halves are equal and the median is (1 + 1e6) / 2 =
    // 500000.5; for odd n there is one more 1e6, which becomes the median.
    for (size_t i = 0; i < n; i += 2) split[i] = 1e6;
    Vec zeros(n, 0.0);
    // Two thirds of the values stay zero, so the median is 0 and the infinities must count as
    // large values without disturbing it.
    for (size_t i = 0; i < n / 3; ++i) zeros[i] = INFINITY;
    for (const Vec& c : {v, ties, split, zeros}) {
      EXPECT_EQ(TessarMedian(c.data(), n), sorted_median(c)) << n;
    }
    Vec neg = v;
    neg[n / 2] = -0.5;
    EXPECT_EQ(TessarMedian(neg.data(), n), sorted_median(neg)) << n;
    Vec with_nan = v;
    // std::sort needs a consistent order, which NaN breaks, so the reference puts 2e9 in its
    // place: larger than every other value, it takes the last position that NaN is meant to have.
    // The extra 1e9 makes the length n + 1, so each size is also tried with the other parity.
    with_nan[7] = NAN;  // sorts last
    with_nan.push_back(1e9);
    Vec finite = v;
    finite.push_back(1e9);
    finite[7] = 2e9;
    EXPECT_EQ(TessarMedian(with_nan.data(), n + 1), sorted_median(finite)) << n;
  }
}

}  // namespace
}  // namespace varnel2

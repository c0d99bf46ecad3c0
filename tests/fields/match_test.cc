// Header-name matching, one-byte upper-casing and header clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/fields.h"

namespace varnel2 {
namespace {

// Checks column-name matching against null-terminated name lists, then the upper-casing and
// clean-up of header text. Each matching case goes through Both, which runs two matchers on the
// same token and requires them to agree, so one expected value covers both.
const char* const kNames[] = {"SNP", "RSID", "A1", "P_VALUE", nullptr};

bool Both(const char* token, uint32_t len, const char* const* names) {
  const bool t = TessarMatchCol(token, len, names);
  EXPECT_EQ(t, VelmarMatchCol(token, len, names)) << std::string(token, len);
  return t;
}

TEST(MatchCol, WholeNamesCaseInsensitively) {
  struct Case {
    const char* token;
    bool match;
  };
  // Matching folds case but does not turn '-' into '_', so "p-value" misses P_VALUE;
  // TessarCleanHeader does make that replacement.
  const Case cases[] = {
      {"snp", true},   {"SNP", true},    {"sNp", true},  {"rsid", true},
      {"a1", true},    {"p_value", true}, {"SN", false},  {"SNPS", false},
      {"A2", false},   {"p-value", false}, {"", false},   {"snp ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(Both(c.token, strlen(c.token), kNames), c.match);
  }
  // The token is measured by its length, not by a terminator.
  EXPECT_TRUE(Both("SNP\tA1", 3, kNames));
  EXPECT_TRUE(Both("A1 SNP", 2, kNames));
  EXPECT_FALSE(Both("SNPX", 4, kNames));
  // A list holding only the terminator matches nothing.
  const char* const kEmpty[] = {nullptr};
  EXPECT_FALSE(Both("SNP", 3, kEmpty));
}

TEST(MatchCol, OnlyAsciiLettersAreFolded) {
  // Upper-casing bytes other than a-z (here 0xE9 against 0xC9) would make
  // these match.
  const char* const kAccent[] = {"P\xC9", "A_1", nullptr};
  EXPECT_FALSE(Both("p\xE9", 2, kAccent));
  EXPECT_TRUE(Both("P\xC9", 2, kAccent));
  // Subtracting 32 from 0x7F gives 0x5F, the underscore, so careless folding would match "A_1".
  // The literal is split because "\x7f1" would be read as one hex escape.
  EXPECT_FALSE(Both("a\x7f" "1", 3, kAccent));
}

TEST(MatchCol, TokensOver31BytesNeverMatch) {
  const std::string name31(31, 'X');
  const std::string name32(32, 'X');
  // The list borrows its pointers from name31 and name32, so both strings must outlive it
  // unchanged.
  const char* const kLong[] = {name31.c_str(), name32.c_str(), nullptr};
  const std::string tok31(31, 'x');
  const std::string tok32(32, 'x');
  EXPECT_TRUE(Both(tok31.data(), 31, kLong));
  // Neither the list's 32-byte name nor its 31-byte prefix.
  EXPECT_FALSE(Both(tok32.data(), 32, kLong));
  const std::string tok40(40, 'x');
  EXPECT_FALSE(Both(tok40.data(), 40, kLong));
}

TEST(TessarUpcase, OnlyLowercaseAsciiChanges) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const char want = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : ch;
    EXPECT_EQ(TessarUpcase(ch), want) << c;
  }
}

TEST(TessarCleanHeader, UpcasesAndReplacesSeparators) {
  EXPECT_EQ(TessarCleanHeader("p-value.gc", 10), "P_VALUE_GC");
  EXPECT_EQ(TessarCleanHeader("Beta_1(se)", 10), "BETA_1(SE)");
  EXPECT_EQ(TessarCleanHeader("..--", 4), "____");
  EXPECT_EQ(TessarCleanHeader("z\xE9", 2), "Z\xE9");
  // The length of 3 ends the input before the tab, so nothing after it is copied.
  EXPECT_EQ(TessarCleanHeader("snp\tp", 3), "SNP");
  EXPECT_EQ(TessarCleanHeader("", 0), "");
}

}  // namespace
}  // namespace varnel2

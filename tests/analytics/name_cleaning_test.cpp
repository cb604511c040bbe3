/*
 * Checks how a bank's transaction text is reduced to a merchant key, and two helpers for title
 * case and date-like words. Text with an ACH descriptor takes a short path that keeps the
 * originator and removes a few suffixes; other text goes through prefix, domain, character, star
 * and word rules. Aliases such as WMT to WALMART apply on both paths. The grouped tables below
 * feed one parameterized test, so a new example needs a new row and no new test.
 */
#include "analytics/name_cleaning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiru::analytics {
namespace {

// Serves both as the parameter of the merchant tests and as a plain table row for
// title_case_words.
struct Case {
  std::string input;
  std::string expected;
};

// GoogleTest finds this function through the namespace of Case, so it must stay beside the struct;
// otherwise failures would show a dump of the object's bytes. The quotes make blank and empty
// inputs visible.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.input << '"'; }

// Has no state of its own and exists to carry the parameter type. Each group of examples is
// instantiated under its own prefix, which must be unique within this suite and appears in the
// test's full name, as in Descriptor/NormalizeMerchantName.GivesTheStoredKey/0. The number is the
// row's position, so inserting a row renumbers those after it.
class NormalizeMerchantName : public ::testing::TestWithParam<Case> {};

// An empty result is a valid outcome, as for "12345" or "SQ *", so callers must be ready for a
// name with no key. Aliases do not match on a mere beginning: NFLX becomes NETFLIX but NFLXX
// stays. They may also replace one word of several, as in WHOLEFDS MKT, which gives WHOLE FOODS
// MKT.
TEST_P(NormalizeMerchantName, GivesTheStoredKey) {
  EXPECT_EQ(normalize_merchant_name(GetParam().input), GetParam().expected);
}

// Empty input, blanks and texts that clean down to nothing.
INSTANTIATE_TEST_SUITE_P(Empty, NormalizeMerchantName,
                         ::testing::Values(Case{"", ""}, Case{"   \t \n", ""},
                                           Case{"\u3000 \u00a0\u3000", ""}, Case{"X", ""},
                                           Case{"SQ *", ""}, Case{" DES:PAYMENT", ""},
                                           Case{"  DES:PAYMENT", ""}, Case{"12345", ""},
                                           Case{"CO", ""}));

// ACH descriptors: the originator before " DES:" or before DES + an entry word.
INSTANTIATE_TEST_SUITE_P(
    Descriptor, NormalizeMerchantName,
    ::testing::Values(
        Case{"CITI CARD ONLINE DES:PAYMENT ID:123456 INDN:ACCOUNT HOLDER CO ID:CITICTP WEB",
             "CITI CARD ONLINE"},
        Case{"ZELLE DES:TRANSFER", "ZELLE"}, Case{"ACME CORP INC DES:PAYROLL", "ACME"},
        Case{"NETFLIX.COM DES:X", "NETFLIX.COM"},
        Case{"COMCAST CABLE DESPAYMENT 12", "COMCAST CABLE"}, Case{"GEICO DES PAYMENT", "GEICO"},
        Case{"geico des payroll 99", "GEICO"}, Case{"CAFÉ DES:X", "CAFÉ"},
        Case{"école DES:X", "ÉCOLE"},
        // Only the descriptor suffix list applies; THE and digits stay.
        Case{"ACME THE DES:X", "ACME THE"}, Case{"ACH 123 DES:X", "ACH 123"},
        Case{"CORP DES:X", "CORP"},
        // Aliases apply on this path too.
        Case{"WMT DES:X", "WALMART"},
        // Unicode white space separates words of the originator.
        Case{"ACME\u3000CORP DES:X", "ACME"},
        // A first character whose capital is two characters.
        Case{"ßeta DES:X", "SSETA"},
        // DES at position zero is no hit; the full path cleans the text.
        Case{"DESPAYMENT ACME", "DESPAYMENT ACME"}));

// Processor prefixes and markers, domains and the character filter.
INSTANTIATE_TEST_SUITE_P(
    Processors, NormalizeMerchantName,
    ::testing::Values(Case{"SQ *BLUE BOTTLE COFFEE", "BLUE BOTTLE COFFEE"},
                      Case{"PAYPAL *NETFLIX", "NETFLIX"}, Case{"ONLINE PMT ATT", "ATT"},
                      Case{"XYZ TST* JOES DINER", "JOES DINER"}, Case{"ACME SQ *", "ACME SQ"},
                      Case{"NETFLIX.COM", "NETFLIX"},
                      Case{"APPLE.COM/BILL 866-712-7753 CA", "APPLE /BILL"},
                      Case{"WWW.EXAMPLE.COM", "EXAMPLE"}, Case{"ACME.CO.UK", "ACME"},
                      Case{"ACME ID:123", "ACME"}, Case{"ACME TRACE 123", "ACME"},
                      Case{"Joe's Café & Bar", "JOE'S CAF & BAR"}, Case{"ACME\tBAR", "ACME BAR"},
                      // Ill-formed UTF-8 bytes separate words like any other character.
                      Case{"ACME\xff\xfe"
                           "BAR",
                           "ACME BAR"},
                      Case{"ACME\x80"
                           "BAR",
                           "ACME BAR"}));

// The star rule, with its left-part length oddity.
INSTANTIATE_TEST_SUITE_P(
    Star, NormalizeMerchantName,
    ::testing::Values(Case{"AMZN Mktp US*2K4AB1CD0", "AMAZON"},
                      Case{"ABCDEFGH*PREMIUM", "ABCDEFGH"}, Case{"ABCDEFGH*MONTHLY", "ABCDEFG"},
                      Case{"NETFLIX.COM*MONTHLY", "NETFLI"}, Case{"ABCDEFGH*SUBWAY", "ABCDEFG"},
                      Case{"ACME*MONTHLY", "ACME"}, Case{"*ABC*DEF", "ABC DEF"}));

// Word filter and trailing words.
INSTANTIATE_TEST_SUITE_P(
    Words, NormalizeMerchantName,
    ::testing::Values(Case{"CHECKCARD 0115 WALMART STORE 1234 AUSTIN TX 12345678901", "WALMART"},
                      Case{"Target 00012345 Minneapolis MN", "TARGET"},
                      Case{"Starbucks Store 12345 Seattle WA", "STARBUCKS SEATTLE"},
                      Case{"HOME DEPOT 4502 ATLANTA GA", "HOME DEPOT"},
                      Case{"WALMART SUPERCENTER AUSTIN TX", "WALMART SUPERCENTER"},
                      Case{"WHOLEFDS MKT 10234 AUSTIN TX", "WHOLE FOODS MKT"},
                      Case{"LOWE'S #1234 RALEIGH NC", "LOWE'S"},
                      Case{"WALMART AUSTIN", "WALMART AUSTIN"}, Case{"TARGET TX", "TARGET"},
                      // The city rule sees the chain's own second word as the city.
                      Case{"HOME DEPOT GA", "HOME"}, Case{"ACME NY US", "ACME"},
                      Case{"2024-01-15 RENT", "RENT"}, Case{"1/5 GALLON", "1/5 GALLON"},
                      Case{"ACME 01/15", "ACME"}, Case{"ACME 2024/01", "ACME"},
                      Case{"ACME 01/15/2024", "ACME"}, Case{"ACME 1/15", "ACME 1/15"},
                      Case{"ACME 12-345", "ACME 12-345"}, Case{"ACME 1-2-3-4", "ACME 1-2-3-4"},
                      Case{"ACME 12-", "ACME 12-"}, Case{"ACME 1234567890AB", "ACME"},
                      Case{"ACME 123", "ACME 123"}, Case{"ACME 5", "ACME 5"},
                      Case{"ACME CORP INC", "ACME"}, Case{"THE HOME DEPOT", "THE HOME DEPOT"},
                      Case{"INC", "INC"}, Case{"TGT", "TARGET"}, Case{"AMZN MKTP", "AMAZON"},
                      Case{"NFLX", "NETFLIX"}, Case{"NFLXX", "NFLXX"}));

// A refund or return is cleaned to its purchase's merchant.
INSTANTIATE_TEST_SUITE_P(
    Refunds, NormalizeMerchantName,
    ::testing::Values(Case{"RETURN WHOLEFDS MKT 10234 AUSTIN TX", "WHOLE FOODS MKT"},
                      Case{"RETURN HOME DEPOT 4502 ATLANTA GA", "HOME DEPOT"},
                      Case{"RETURN DEBIT CARD PURCHASE TARGET 00012345 MINNEAPOLIS MN", "TARGET"},
                      Case{"REFUND TST* URBAN BUTCHER CHICAGO IL", "URBAN BUTCHER CHICAGO"},
                      Case{"Refund Lowe's #1234 Raleigh NC", "LOWE'S"}));

// Holds for the names listed, not for every key. The descriptor path keeps the domain in
// "NETFLIX.COM DES:X", and cleaning the resulting "NETFLIX.COM" again would give "NETFLIX". Code
// that cleans a stored key a second time may therefore end up with a different one.
TEST(NormalizeMerchantNameProperties, CleaningACleanedNameKeepsIt) {
  for (const char* name : {"BLUE BOTTLE COFFEE", "WALMART", "APPLE /BILL", "JOE'S CAF & BAR"}) {
    EXPECT_EQ(normalize_merchant_name(name), name);
  }
}

// Words are split at white space alone, including the ideographic and no-break spaces, and joined
// again with single blanks. A hyphen or apostrophe starts no new word, hence "7-eleven" and
// "Mcdonald's". The first character gets its full Unicode capital, which may be two letters as for
// "ß", but the rest is lowered for ASCII letters alone, so the last letter of "CAFÉ" keeps its
// form.
TEST(TitleCaseWords, FollowsTheWordRule) {
  const std::vector<Case> cases = {
      {"  WHOLE  FOODS   MKT ", "Whole Foods Mkt"},
      {"7-ELEVEN", "7-eleven"},
      {"MCDONALD'S", "Mcdonald's"},
      {"CAFÉ", "CafÉ"},
      {"école", "École"},
      {"ßeta", "SSeta"},
      {"\u3000ACME\u00a0CORP", "Acme Corp"},
      {" \t\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_case_words(c.input), c.expected) << c.input;
}

// A separator at either end leaves an empty piece, so "12-" gives two pieces and can be told apart
// from a bare number. Text without a separator comes back as one piece.
TEST(SplitDateToken, KeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  // The pieces are views and own no characters. The literals used here live for the whole program;
  // with a temporary string the views could dangle before the comparison.
  EXPECT_EQ(split_date_token("2024-01/15"), (Pieces{"2024", "01", "15"}));
  EXPECT_EQ(split_date_token("12-"), (Pieces{"12", ""}));
  EXPECT_EQ(split_date_token("/5"), (Pieces{"", "5"}));
  EXPECT_EQ(split_date_token("ACME"), (Pieces{"ACME"}));
}

}  // namespace
}  // namespace kiru::analytics

#include "analytics/bank_descriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace kiru::analytics {
namespace {

struct DescriptorCase {
  std::string input;
  std::string originator;
  std::string entry_description;
  std::string display;
};

TEST(ParseBankDescriptor, SplitsAchDescriptorsAndFallsBack) {
  const DescriptorCase cases[] = {
      {"CITI CARD ONLINE DES:PAYMENT ID:123456 INDN:ACCOUNT HOLDER CO ID:CITICTP WEB",
       "CITI CARD ONLINE", "PAYMENT ID:123456", "CITI CARD ONLINE --- PAYMENT ID:123456"},
      {"ZELLE DES:TRANSFER ID:ABC123", "ZELLE", "TRANSFER", "ZELLE --- TRANSFER"},
      {"ACME CORP DES:PAYROLL CO ID:99", "ACME CORP", "PAYROLL CO", "ACME CORP --- PAYROLL CO"},
      {"ACME CORP DES:PAYROLL CO 99", "ACME CORP", "PAYROLL", "ACME CORP --- PAYROLL"},
      // A marker right after "DES:" does not end the entry; the next marker may.
      {"ACME DES:ID:5 CO X", "ACME", "ID:5", "ACME --- ID:5"},
      // The display drops leading colons of the entry; the stored entry keeps them.
      {"ACME DES:: PAYROLL ID:1", "ACME", ": PAYROLL", "ACME --- PAYROLL"},
      {"  ACME DES:PAYROLL ID:1  ", "ACME", "PAYROLL", "ACME --- PAYROLL"},
      // No field marker after the entry description: the cleaned name.
      {"ACME DES:PAYMENT", "ACME", "", "ACME"},
      {"ACME DES :PAYMENT ID:1", "ACME", "", "ACME"},
      {"DES:PAYMENT INDN:X", "", "", "DES:PAYMENT INDN:X"},
      // The markers are case-sensitive; cleaning still finds the originator.
      {"Acme des:payroll id:1", "ACME", "", "ACME"},
      {"Online Banking transfer to CHK 1234", "Online Banking", "Transfer between accounts",
       "Transfer between your accounts"},
      {"ONLINE BANKING TRANSFER", "Online Banking", "Transfer between accounts",
       "Transfer between your accounts"},
      {"Online Banking payment", "", "", "Online Banking payment"},
      {"SQ *BLUE BOTTLE", "BLUE BOTTLE", "", "BLUE BOTTLE"},
      {"12345", "", "", "12345"},
      {" 12345\u3000", "", "", "12345"},
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"\u3000\t", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_bank_descriptor(c.input);
    EXPECT_EQ(parsed.originator, c.originator) << c.input;
    EXPECT_EQ(parsed.entry_description, c.entry_description) << c.input;
    EXPECT_EQ(parsed.display, c.display) << c.input;
  }
}

}  // namespace
}  // namespace kiru::analytics

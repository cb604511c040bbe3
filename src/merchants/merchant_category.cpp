/*
 * Derives a transaction's category from its merchant's profile and then lets the transaction's own
 * text overrule it. categorize_by_merchant looks up the profile, map_merchant_category turns its
 * fields into a category name, and adjust_category_by_description applies the text rules last. The
 * rules are tried in a fixed order and the first that fits decides, so moving one changes results.
 */
#include "merchants/merchant_category.h"

#include <array>

#include "analytics/flow.h"
#include "common/text.h"
#include "merchants/merchant_store.h"

namespace kiru::merchants {
namespace {

using namespace std::string_view_literals;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  for (std::string_view needle : needles) {
    if (contains(haystack, needle)) return true;
  }
  return false;
}

// Compared with upper-cased text, so entries must be upper case. The blanks around PAYROLL keep it
// a separate word, which is why the forms with DES need entries of their own.
constexpr std::array PAYROLL_PHRASES = {"DES:PAYROLL"sv, "DESPAYROLL"sv, "DIRECT DEP"sv, "DIR DEP"sv,
                                        " PAYROLL "sv,   " PAYROLL\t"sv};
constexpr std::array PAYMENT_PHRASES = {"E-PAYMENT"sv,    "DES:PAYMENT"sv,  "DESPAYMENT"sv,
                                        "CRCARDPMT"sv,    "CARD PAYMENT"sv, "BILL PAYMENT"sv,
                                        "ACH PMT"sv,      "PAYMENT TO CRD"sv, "DES:ACH PMT"sv};
constexpr std::array INVESTMENT_WORDS = {"brokerage"sv, "trading"sv, "investment"sv, "stock"sv, "charting"sv};

// The type must equal a listed word and is checked before the group, where a substring is enough.
// A "loan" type with an "investment" group gives "Loan & Debt"; an unlisted type with the group
// "investment loans" gives "Investments", since that test precedes the loan one.
std::string financial_category(std::string_view merchant_type, std::string_view functional_group) {
  const std::string type = text::ascii_lower(merchant_type);
  if (type == "fee") return "Transfers & Fees";
  if (type == "loan" || type == "credit" || type == "mortgage" || type == "auto_loan" ||
      type == "credit_card_payment") {
    return "Loan & Debt";
  }
  if (type == "income" || type == "payroll") return "Income";
  const std::string group = text::ascii_lower(functional_group);
  if (contains_any(group, INVESTMENT_WORDS)) return "Investments";
  if (contains(group, "insurance")) return "Insurance";
  if (contains(group, "loan") || contains(group, "debt")) return "Loan & Debt";
  return "Transfers & Fees";
}

}  // namespace

std::string map_merchant_category(std::string_view display_category, std::string_view merchant_type,
                                  std::string_view functional_group) {
  if (display_category == "Health") return "Health & Medical";
  if (display_category == "Charity") return "Charity & Gifts";
  if (display_category == "Government") return "Tax";
  if (display_category == "Software & Tech") return "Software & Subscriptions";
  if (display_category == "Auto & Transport") return "Transportation";
  if (display_category == "Financial") return financial_category(merchant_type, functional_group);
  // Names not listed above pass through unchanged, including an empty one. The comparisons are
  // case-sensitive, so "health" is not renamed.
  return std::string(display_category);
}

std::string adjust_category_by_description(std::string_view category, std::string_view description,
                                           std::string_view counterparty) {
  const std::string d = text::ascii_upper(description);
  const std::string p = text::ascii_upper(counterparty);
  // Collection comes before payroll: "DES:PAYROLL" with a counterparty containing "COLLECTION"
  // gives "Loan & Debt". The bare word counts only in the counterparty; the description needs the
  // DES form.
  if (contains(d, "DES:COLLECTION") || contains(d, "DESCOLLECTION") || contains(p, "COLLECTION")) {
    return "Loan & Debt";
  }
  // The suffix test catches "ACME PAYROLL", where no blank or tab follows the word.
  if (contains_any(d, PAYROLL_PHRASES) || d.ends_with(" PAYROLL")) return "Income";
  // Payment wording overrules only this category, so "BILL PAYMENT" leaves a category such as
  // "Insurance" alone here. It must precede the own-transfer test, which would otherwise claim
  // texts that fit both.
  if (category == "Transfers & Fees" &&
      (contains_any(d, PAYMENT_PHRASES) || (contains(d, "ACH HOLD") && contains(d, "PAYMENT")))) {
    return "Loan & Debt";
  }
  if (analytics::has_own_transfer_phrase(d)) return "Transfers & Fees";
  return std::string(category);
}

std::optional<std::string> categorize_by_merchant(MerchantStore& store, std::string_view merchant,
                                                  std::string_view description, std::string_view counterparty) {
  auto profile = store.lookup(merchant);
  // Without a profile the text rules are not tried, so even a payroll description gives no
  // category.
  if (!profile) return std::nullopt;
  return adjust_category_by_description(
      map_merchant_category(profile->display_category, profile->merchant_type, profile->functional_group),
      description, counterparty);
}

std::optional<std::string> categorize_by_merchant(std::string_view merchant, std::string_view description,
                                                  std::string_view counterparty) {
  return categorize_by_merchant(MerchantStore::instance(), merchant, description, counterparty);
}

}  // namespace kiru::merchants

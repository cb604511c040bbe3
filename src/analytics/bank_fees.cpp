/*
 * Finds the bank fees among posted transactions that took money out of an account, and reports
 * them with a label and a total. A row qualifies by its type or by wording in its description, and
 * only then is it labelled. Both public forms wrap their input in a RecordFieldsSource, so JSON
 * records and field records pass through the same rules.
 */
#include "analytics/bank_fees.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/flow.h"
#include "analytics/orderings.h"
#include "analytics/record_fields.h"
#include "analytics/report_helpers.h"
#include "common/numbers.h"
#include "common/text.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

// Matched against lowered descriptions, so a new phrase has to be in lower case.
constexpr std::array FEE_PHRASES = {
    "bank fee"sv,    "service fee"sv,     "overdraft"sv,
    "nsf fee"sv,     "wire fee"sv,        "atm fee"sv,
    "monthly fee"sv, "maintenance fee"sv, "foreign transaction fee"sv,
    "late fee"sv,    "returned item"sv,
};

struct FeeLabel {
  std::string_view phrase;
  std::string_view label;
};
// The first match wins, so order matters: "foreign atm fee" is labelled "ATM Fee". Single words
// are enough here because the row has already been accepted as a fee.
constexpr std::array<FeeLabel, 8> FEE_LABELS = {{
    {"overdraft", "Overdraft / NSF"},
    {"nsf", "Overdraft / NSF"},
    {"atm", "ATM Fee"},
    {"wire", "Wire Fee"},
    {"foreign", "Foreign Transaction"},
    {"late", "Late Fee"},
    {"monthly", "Account Maintenance"},
    {"maintenance", "Account Maintenance"},
}};

std::string_view fee_label(std::string_view lowered) {
  for (const auto& rule : FEE_LABELS) {
    if (text::contains(lowered, rule.phrase)) return rule.label;
  }
  return "Bank Fee";
}

// The size of the money leaving the account: spending, or a row typed "fee" whose
// amount leaves by the same sign rule (which the spending test refuses for fees).
std::optional<double> fee_outflow(const RecordFields& tx) {
  const FlowFields flow = tx.flow();
  if (const auto spent = is_spending_outflow(flow)) return spent;
  if (tx.tx_type != "fee" || !flow.amount) return std::nullopt;
  const double amount = *flow.amount;
  const bool credit = tx.account_type == "credit";
  // On a credit account a positive amount is the charge; elsewhere a negative one is. A "fee" row
  // of -35 on a checking account gives 35, while on a credit account it gives nothing.
  if (credit ? amount > 0.0 : amount < 0.0) return std::fabs(amount);
  return std::nullopt;
}

json::Value fee_report(const RecordFieldsSource& records) {
  ReportItems fees;
  double total = 0.0;
  // One buffer serves all rows; it is cleared before each use so that no earlier description can
  // match.
  std::string lowered;
  records.for_each([&](const RecordFields& tx, size_t) {
    if (tx.status == "pending") return;
    const auto size = fee_outflow(tx);
    if (!size) return;
    lowered.clear();
    push_ascii_lowercase(tx.description, lowered);
    bool is_fee = tx.tx_type == "service_charge" || tx.tx_type == "fee";
    // A row already typed as a fee needs no phrase, and once one phrase has matched the remaining
    // ones are not searched.
    for (auto phrase : FEE_PHRASES) is_fee = is_fee || text::contains(lowered, phrase);
    if (!is_fee) return;
    json::Value fee = json::Value::object();
    fee["amount"] = format_dollars(*size);
    fee["date"] = std::string(tx.date);
    fee["description"] = std::string(tx.description);
    fee["fee_type"] = std::string(fee_label(lowered));
    fees.push_back(std::move(fee));
    // The total adds the unformatted sizes, so formatting of single items does not affect it.
    total += *size;
  });
  sort_by_date_desc(fees);

  json::Value report = json::Value::object();
  // The count has to be read before the list is moved into the report below.
  report["summary"] = {{"count", static_cast<uint64_t>(fees.size())},
                       {"total_amount", format_dollars(total)}};
  report["fees"] = std::move(fees);
  return report;
}

}  // namespace

json::Value detect_bank_fees(std::span<const json::Value> transactions) {
  return fee_report(RecordFieldsSource(transactions));
}

json::Value detect_bank_fees(std::span<const RecordFields> transactions) {
  return fee_report(RecordFieldsSource(transactions));
}

}  // namespace kiru::analytics

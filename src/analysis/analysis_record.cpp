#include "analysis/analysis_record.h"

#include <utility>

#include "analytics/flow.h"
#include "categorize/categorizer_inputs.h"
#include "analytics/tx_members.h"
#include "analytics/money_text.h"
#include "common/numbers.h"
#include "common/text.h"

namespace kiru::analysis {

namespace {

// The account texts come from `account`, or are the defaults when it is null.
AnalysisTransaction analysis_transaction(const store::CachedTransaction& row, std::string category,
                                         const AccountFacts* account,
                                         std::string_view default_account_type) {
  AnalysisTransaction tx = json::Value::object();
  tx["id"] = row.id;
  tx["amount"] = row.amount;
  tx["date"] = row.date;
  tx["description"] = row.description;
  tx["category"] = std::move(category);
  tx["counterparty_name"] = row.counterparty;
  tx["tx_type"] = row.tx_type;
  tx["status"] = row.status;
  tx["account_id"] = row.account_id;
  if (account != nullptr) {
    tx["account_type"] = account->type;
    tx["account_name"] = account->name;
    tx["account_last_four"] = account->last_four;
    tx["institution"] = account->institution;
  } else {
    tx["account_type"] = std::string(default_account_type);
    tx["account_name"] = "";
    tx["account_last_four"] = "";
    tx["institution"] = "";
  }
  return tx;
}

}  // namespace

std::vector<AnalysisTransaction> transaction_to_analysis_json(
    const std::vector<store::CachedTransaction>& rows, const store::TxIntelligenceMap& intel,
    const AccountTable& accounts, std::string_view default_account_type) {
  std::vector<AnalysisTransaction> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    const auto it = accounts.find(row.account_id);
    out.push_back(analysis_transaction(row, analytics::tx_intel_category(intel, row.id),
                                       it == accounts.end() ? nullptr : &it->second,
                                       default_account_type));
  }
  return out;
}

std::vector<ClassificationInput> classification_input_json(
    const std::vector<size_t>& positions, const std::vector<AnalysisTransaction>& txs) {
  return categorize::categorizer_inputs_at(positions, txs, [](const AnalysisTransaction& tx) {
    return ClassificationInput{
        .description = std::string(analytics::tx_text(tx, "description")),
        .counterparty = std::string(analytics::tx_text(tx, "counterparty_name")),
        .category = std::string(analytics::tx_text(tx, "category")),
        .tx_type = std::string(analytics::tx_text(tx, "tx_type")),
        .account_type = std::string(analytics::tx_text(tx, "account_type")),
        .amount = analytics::tx_amount_or_number(tx),
    };
  });
}

void collect_uppercase_merchants(std::span<const json::Value> items,
                                 std::unordered_set<std::string>& merchants) {
  for (const auto& item : items) {
    const json::Value* merchant = json::find(item, "merchant");
    if (merchant == nullptr || !merchant->is_string()) continue;
    merchants.insert(text::ascii_upper(merchant->get_ref<const std::string&>()));
  }
}

double parse_money_text_or_zero(std::optional<std::string_view> text) {
  return analytics::parse_money_text(text);
}

}  // namespace kiru::analysis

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

// The record's category as analytics::tx_intel_category gives it, without a
// copy of the id or the category.
std::string_view record_category(const store::TxIntelligenceMap& intel, std::string_view tx_id) {
  thread_local std::string key;  // the map's look-up needs a std::string
  key.assign(tx_id);
  return analytics::tx_intel_category_view(intel, key);
}

// The account texts come from `account`, or are the defaults when it is null.
// Members go in at the end in key order, so each insertion finds its place at once.
AnalysisTransaction analysis_transaction(const store::CachedTransaction& row, std::string_view category,
                                         const AccountFacts* account,
                                         std::string_view default_account_type) {
  AnalysisTransaction tx(json::Value::value_t::object);
  auto& members = tx.get_ref<json::Value::object_t&>();
  const auto put = [&members](const char* key, std::string_view text) {
    members.emplace_hint(members.end(), key, text);
  };
  put("account_id", row.account_id);
  put("account_last_four", account != nullptr ? std::string_view(account->last_four) : "");
  put("account_name", account != nullptr ? std::string_view(account->name) : "");
  put("account_type", account != nullptr ? std::string_view(account->type) : default_account_type);
  put("amount", row.amount);
  put("category", category);
  put("counterparty_name", row.counterparty);
  put("date", row.date);
  put("description", row.description);
  put("id", row.id);
  put("institution", account != nullptr ? std::string_view(account->institution) : "");
  put("status", row.status);
  put("tx_type", row.tx_type);
  return tx;
}

}  // namespace

void set_record_categories(std::span<const store::CachedTransaction> rows, const store::TxIntelligenceMap& intel,
                           std::span<AnalysisTransaction> out) {
  for (size_t i = 0; i < rows.size() && i < out.size(); ++i) {
    if (!out[i].is_object()) continue;
    auto& members = out[i].get_ref<json::Value::object_t&>();
    if (const auto category = members.find(std::string_view("category")); category != members.end()) {
      category->second = record_category(intel, rows[i].id);
    }
  }
}

void fill_analysis_records(std::span<const store::CachedTransaction> rows, const AccountTable& accounts,
                           std::string_view default_account_type, std::span<AnalysisTransaction> out) {
  // Neighbouring rows often share an account: its look-up is kept for the next row.
  std::string account_id;
  const AccountFacts* account = nullptr;
  bool looked_up = false;
  for (size_t i = 0; i < rows.size() && i < out.size(); ++i) {
    const store::CachedTransaction& row = rows[i];
    if (!looked_up || account_id != row.account_id.view()) {
      account_id.assign(row.account_id.view());
      const auto it = accounts.find(account_id);
      account = it == accounts.end() ? nullptr : &it->second;
      looked_up = true;
    }
    out[i] = analysis_transaction(row, row.category, account, default_account_type);
  }
}

std::vector<AnalysisTransaction> transaction_to_analysis_json(
    const std::vector<store::CachedTransaction>& rows, const store::TxIntelligenceMap& intel,
    const AccountTable& accounts, std::string_view default_account_type) {
  std::vector<AnalysisTransaction> out(rows.size());
  fill_analysis_records(rows, accounts, default_account_type, out);
  set_record_categories(rows, intel, out);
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
        .bank_category = {},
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

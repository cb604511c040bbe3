#include "analysis/analysis_record.h"

#include <algorithm>
#include <utility>

#include "analysis/slices.h"
#include "analytics/flow.h"
#include "categorize/categorizer_inputs.h"
#include "analytics/tx_members.h"
#include "analytics/money_text.h"
#include "common/numbers.h"
#include "common/text.h"

namespace kiru::analysis {

namespace {

// Above this many rows per slice the records are built as slices on threads.
constexpr size_t RECORD_SLICE_ROWS = 16384;
constexpr size_t RECORD_MAX_THREADS = 4;

// The account texts come from `account`, or are the defaults when it is null.
AnalysisTransaction analysis_transaction(const store::CachedTransaction& row, std::string category,
                                         const AccountFacts* account,
                                         std::string_view default_account_type) {
  // Members go in already in key order, so each lands at the end.
  AnalysisTransaction tx = json::Value::object();
  auto& members = tx.get_ref<json::Value::object_t&>();
  const auto add = [&members](std::string_view key, json::Value value) {
    members.emplace_hint(members.end(), key, std::move(value));
  };
  const bool known = account != nullptr;
  add("account_id", row.account_id);
  add("account_last_four", known ? account->last_four : std::string());
  add("account_name", known ? account->name : std::string());
  add("account_type", known ? account->type : std::string(default_account_type));
  add("amount", row.amount);
  add("category", std::move(category));
  add("counterparty_name", row.counterparty);
  add("date", row.date);
  add("description", row.description);
  add("id", row.id);
  add("institution", known ? account->institution : std::string());
  add("status", row.status);
  add("tx_type", row.tx_type);
  return tx;
}

}  // namespace

std::vector<AnalysisTransaction> transaction_to_analysis_json(
    const std::vector<store::CachedTransaction>& rows, const store::TxIntelligenceMap& intel,
    const AccountTable& accounts, std::string_view default_account_type) {
  std::vector<AnalysisTransaction> out(rows.size());
  const size_t slices = std::min<size_t>(rows.size() / RECORD_SLICE_ROWS, RECORD_MAX_THREADS);
  for_each_slice(rows.size(), slices, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const auto& row = rows[i];
      const auto it = accounts.find(row.account_id);
      out[i] = analysis_transaction(row, analytics::tx_intel_category(intel, row.id),
                                    it == accounts.end() ? nullptr : &it->second, default_account_type);
    }
  });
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

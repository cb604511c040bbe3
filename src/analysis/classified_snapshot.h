// The classified snapshot: the planner's one document of the user's money flows
// (income streams, recurring charges and the subscriptions among them, every
// other transaction as one-time income or expense, the average monthly spending
// per category over the current and previous calendar month, and five monthly
// totals), which the financial plan reads back. Built, never stored, here: the
// caller stores it. Safe from any thread (the merchant store and the store lock
// themselves).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "analytics/intelligence_rows.h"
#include "analytics/orderings.h"
#include "analytics/record_fields.h"
#include "common/json.h"
#include "store/intelligence.h"

namespace kiru::analysis {

inline constexpr int SNAPSHOT_SCHEMA_VERSION = 1;

// True when the recurring item looks like a subscription: its merchant type
// (profile map first, the merchant store only for values still open) is
// "subscription", its category contains "subscription" or "software", or its
// functional group contains one of the subscription group words (ASCII case folded).
bool is_subscription_like_item(const json::Value& item, const json::Value& profiles);

// Copies of the items is_subscription_like_item accepts, in list order.
analytics::ReportItems collect_subscription_items(std::span<const json::Value> items,
                                                  const json::Value& profiles);

// {"category", "monthly_amount": total / month_count} per (category, total), in
// the given order, then ordered by "monthly_amount", largest first (stable).
analytics::ReportItems spending_category_entries(std::vector<analytics::TotalPair>&& totals,
                                                 double month_count);

// The snapshot with its two big groups ("one_time_income", "one_time_expense")
// kept as typed rows: tens of thousands of rows as JSON objects cost far more
// than their text. `doc` holds everything else, those two groups as empty arrays
// (the run reads its totals and subscriptions and re-stamps its metadata there).
// The rows view the records' texts: the records must outlive it.
struct TypedSnapshot {
  struct Row {
    double amount;
    uint32_t category;  // indexes into `texts`
    uint32_t subcategory;
    uint32_t merchant;
    uint32_t name;
    std::string_view date;
    std::string_view id;
    std::string_view tx_type;
  };
  json::Value doc;
  std::vector<std::string> texts;  // distinct texts of the rows
  std::vector<Row> one_time_income;
  std::vector<Row> one_time_expense;

  // The whole snapshot as a value.
  json::Value value() const;
  // Exactly json::dump(value()).
  std::string text() const;

  // text(), with where the "metadata" member's value lies in it, so that a
  // re-stamped metadata can take its place without the rest written again.
  struct Text {
    std::string text;
    size_t metadata_at = std::string::npos;
    size_t metadata_size = 0;
    // The text as text() gives it once doc's "metadata" is `metadata`. Without a
    // "metadata" member, a no-op.
    void restamp_metadata(const json::Value& metadata);
  };
  Text marked_text() const;
};

// The snapshot of `records` (analysis transactions, newest first) with the
// planner's income and recurring lists, as of the clock's local today and UTC
// now. The intelligence map gives the categories. Never fails.
TypedSnapshot classify_snapshot(std::span<const json::Value> records,
                                     const json::Value& profiles,
                                     std::span<const json::Value> income,
                                     std::span<const json::Value> recurring,
                                     const store::TxIntelligenceMap& intel);
// The same over typed records; the rows view the texts the fields view.
TypedSnapshot classify_snapshot(std::span<const analytics::RecordFields> records,
                                const json::Value& profiles,
                                std::span<const json::Value> income,
                                std::span<const json::Value> recurring,
                                const store::TxIntelligenceMap& intel);

// What the snapshot takes from each distinct description of some records: its
// cleaned merchant name and that name's display name. They need the profiles
// alone, so a caller can work them out while the recurring report that
// classify_snapshot also needs is still being made.
struct SnapshotNames {
  // The names of the records' descriptions, made from them in record order.
  std::shared_ptr<const analytics::CleanedDescriptions> cleaned;
  // The display name of each distinct description's cleaned name, index for
  // index (null for an empty name); they point into display_texts.
  std::vector<const std::string*> display;
  std::vector<std::string> display_texts;  // one per distinct cleaned name
  std::vector<std::string_view> merchants;  // those names, slot for slot; they view `cleaned`
};
// `cleaned` (may be null): the names of the records' descriptions that the
// merchant matching worked out, read instead of cleaning them again when they
// were made from these records' descriptions in record order; the caller keeps
// them while the names are read.
SnapshotNames prepare_snapshot_names(std::span<const analytics::RecordFields> records, const json::Value& profiles,
                                     const analytics::CleanedDescriptions* cleaned = nullptr);
// classify_snapshot over typed records with their names worked out ahead
// (`names` of the same records and profiles): the same snapshot. `intel_rows`
// (may be null): the records' rows of `intel`, looked up ahead.
TypedSnapshot classify_snapshot(std::span<const analytics::RecordFields> records,
                                const json::Value& profiles,
                                std::span<const json::Value> income,
                                std::span<const json::Value> recurring,
                                const store::TxIntelligenceMap& intel,
                                const SnapshotNames& names,
                                const analytics::IntelligenceRows* intel_rows = nullptr);

}  // namespace kiru::analysis

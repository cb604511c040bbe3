// Anomaly detection over the stored transactions: what stands out in the latest
// month of data (a category far above its recent average, a category that
// overtook its usual rival, a merchant back after months away, a large first
// charge, a burst of charges at one merchant on one day), topped up with plain
// facts about the month when fewer than three such findings exist. Pure
// functions over the caller's values; safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/anomaly_rules.h"
#include "common/json.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::analytics {

// One spending transaction as the detection keeps it.
struct SpendRecord {
  std::string date;
  std::string month;         // the first seven characters of the date
  std::string merchant_key;  // `merchant` with A to Z lowered
  std::string merchant;      // display text
  std::string category;
  double amount = 0.0;  // never negative
};

// The findings about the latest month present in `transactions` (newest first,
// as ensure_cached gives them), ranked by score and then amount, one per title,
// at most `limit`. Categories come from `intelligence`
// (analytics::tx_intel_category). Excluded rows, rows with
// an unreadable, zero or non-finite amount and rows with a date shorter than
// seven characters are left out. Never fails.
std::vector<Anomaly> detect_anomalies(std::span<const store::CachedTransaction> transactions,
                                      const store::TxIntelligenceMap& intelligence, size_t limit);
// The same with each row's own category, as ensure_cached gives it (the
// intelligence category by the rule above), so no second read of the store.
std::vector<Anomaly> detect_anomalies(std::span<const store::CachedTransaction> transactions, size_t limit);

// The pass over the rows the last form starts with (each row's merchant, cleaned
// once, and its own category), which depends on nothing else; its views point
// into the rows, so it lives no longer than they do.
struct SpendRows;
std::shared_ptr<const SpendRows> read_spend_rows_of(std::span<const store::CachedTransaction> transactions);
// The same, kept with a kept list (store/kept_reads.h) while that list is the one
// the store hands out, so a long-lived process reads the rows once.
std::shared_ptr<const SpendRows> kept_spend_rows(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& transactions);
// detect_anomalies(rows, limit) over what the pass gave.
std::vector<Anomaly> detect_anomalies(const std::shared_ptr<const SpendRows>& rows, size_t limit);

// The short name titles use ("Food & Dining" -> "Dining"); any other category is
// its own short name.
std::string_view short_category_name(std::string_view category);

// (year, month) of a "YYYY-MM..." text: the parts before the first "-" and
// between the first and the second, each a signed 32-bit decimal; nullopt when
// either is missing or not such a number.
std::optional<std::pair<int32_t, int32_t>> parse_year_month(std::string_view text);

// The display names of the up to `count` merchants with the largest sums among
// the records of `month` and `category`, largest first; a merchant shows the
// `merchant` of its first record.
std::vector<std::string> top_merchants_in_category(std::span<const SpendRecord> records,
                                                   std::string_view month,
                                                   std::string_view category, size_t count);

// The page's insight items, one per finding in order: "title", "description"
// and "detail" (both the detail text), "category" "", "type" (the kind),
// "confidence" ("high" from a score of 0.75, else "medium"), "amount_involved"
// (null when not finite), "severity" (the score) and both potential savings 0.
json::Value anomaly_to_insight_items(std::vector<Anomaly> findings);

}  // namespace kiru::analytics

/*
 * Finds the cached transactions that fit a merchant, a text or a least amount and lays them out as
 * a Markdown table with a total. Both searches collect pointers into the caller's rows and hand
 * them to one table writer. The merchant search goes through rows_naming_merchant, which can fall
 * back to loose matching, and then sorts by date; the text search takes plain containment only and
 * keeps the given order.
 */
#include "questions/search_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "analytics/month_keys.h"
#include "common/text.h"
#include "questions/answer_rows.h"
#include "questions/extractors.h"

namespace kiru::questions {

namespace {

// Limits the table alone; counts and totals cover every match, so 34 rows show 30 and a line
// saying +4 more.
constexpr size_t SEARCH_ROWS = 30;

using Refs = TransactionRefs;

void append_search_rows(std::string& out, const Refs& rows) {
  out += "| # | Date | Description | Amount | Category |\n";
  out += "|---|------|-------------|--------|----------|\n";
  for (size_t i = 0; i < rows.size() && i < SEARCH_ROWS; ++i) {
    const auto& tx = *rows[i];
    const double amount = amount_value(tx);
    out += fmt::format("| {} | {} | {} | {}{} | {} |\n", i + 1, tx.date.view(), tx.description.view(),
                       amount < 0 ? "-" : "+", dollars(std::fabs(amount)), category_cell(tx.category));
  }
  if (rows.size() > SEARCH_ROWS) out += fmt::format("| | | ... +{} more | | |\n", rows.size() - SEARCH_ROWS);
}

bool is_ascii_text(std::string_view s) {
  // The cast matters where char is signed: a byte above 0x7F would be negative there and pass as
  // ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `text` lower-cased contains `lowered_needle`; ASCII texts are compared
// in place, since the searches run over every cached transaction.
bool lower_contains(std::string_view text, std::string_view lowered_needle) {
  if (is_ascii_text(text)) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // An empty needle is found in a text that has characters but not in an empty one, where the
    // match at the start is also the end.
    return std::search(text.begin(), text.end(), lowered_needle.begin(), lowered_needle.end(),
                       [&](char a, char b) { return lower(a) == b; }) != text.end();
  }
  return text::to_lower(text).find(lowered_needle) != std::string::npos;
}

// fuzzy_text_match of one query against many texts, each distinct text decided once.
class FuzzyMatches {
 public:
  FuzzyMatches(std::string_view query, size_t texts) : query_(query), seen_(texts) {}
  bool operator()(std::string_view text) {
    // The result is looked up by number, so insert must number new texts 0, 1, 2 and on in order
    // of arrival, in step with decided_.
    const auto [number, inserted] = seen_.insert(text);
    if (inserted) decided_.push_back(fuzzy_text_match(query_, text));
    return decided_[number];
  }

 private:
  std::string_view query_;
  TextIndex seen_;
  std::vector<bool> decided_;
};

// `key` is compared as a prefix of a date; `label` must view text that lives on, as the literals
// below do.
struct SearchMonth {
  std::string key;
  std::string_view label;
};

std::optional<SearchMonth> search_month(std::optional<std::string_view> period) {
  if (!period) return std::nullopt;
  const std::string p = text::to_lower(text::trim(*period));
  if (p == "this_month" || p == "this month") return SearchMonth{analytics::current_month_key(), "This Month"};
  if (p == "last_month" || p == "last month") return SearchMonth{analytics::previous_month_key(), "Last Month"};
  // Any other period sets no limit at all, so the search covers every month.
  return std::nullopt;
}

}  // namespace

// Two passes over the rows: containment first, loose matching only if that kept none, so the two
// kinds of match are not mixed. `wanted` limits both passes, so a merchant contained only in
// unwanted rows still leads to the loose pass. The merchant must arrive lower-cased, and the
// result points into `transactions`, which must outlive it.
TransactionRefs rows_naming_merchant(std::span<const store::CachedTransaction> transactions,
                                     std::string_view lowered_merchant,
                                     const std::function<bool(const store::CachedTransaction&)>& wanted) {
  TransactionRefs kept;
  for (const auto& tx : transactions) {
    if (!wanted(tx)) continue;
    if (lower_contains(tx.description, lowered_merchant) || lower_contains(tx.counterparty, lowered_merchant) ||
        (!tx.merchant_override.empty() && lower_contains(tx.merchant_override, lowered_merchant))) {
      kept.push_back(&tx);
    }
  }
  if (!kept.empty()) return kept;
  FuzzyMatches matches(lowered_merchant, transactions.size());
  for (const auto& tx : transactions) {
    if (!wanted(tx)) continue;
    if (matches(tx.description) || (!tx.counterparty.empty() && matches(tx.counterparty)) ||
        (!tx.merchant_override.empty() && matches(tx.merchant_override))) {
      kept.push_back(&tx);
    }
  }
  return kept;
}

std::string merchant_search(std::span<const store::CachedTransaction> transactions, std::string_view merchant,
                            std::optional<std::string_view> period) {
  const std::optional<SearchMonth> month = search_month(period);
  const std::string m = text::to_lower(merchant);
  const auto in_month = [&](const store::CachedTransaction& tx) {
    return !month || tx.date.view().starts_with(month->key);
  };
  Refs kept = rows_naming_merchant(transactions, m, in_month);
  if (kept.empty()) {
    if (month) return fmt::format("No transactions found for \"{}\" in {}.", merchant, text::to_lower(month->label));
    return fmt::format("No transactions found for \"{}\".", merchant);
  }

  // Byte order is date order only for year-first dates; being stable, the sort leaves rows of one
  // day in list order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->date.view() > b->date.view(); });
  double spent = 0.0;
  for (const auto* tx : kept) {
    const double amount = amount_value(*tx);
    // Money received is listed and counted but not subtracted: -12, -8 and +5 give a total of 20
    // across 3 transactions.
    if (amount < 0) spent += std::fabs(amount);
  }
  std::string out = month ? fmt::format("**Transactions: {}** ({}, {} found)\n\n", merchant, month->label, kept.size())
                          : fmt::format("**Transactions: {}** ({} found)\n\n", merchant, kept.size());
  append_search_rows(out, kept);
  out += fmt::format("\n**Total:** {} across {} transactions", dollars(spent), kept.size());
  return out;
}

std::string search_transactions(std::span<const store::CachedTransaction> transactions,
                                std::optional<std::string_view> text, std::optional<double> minimum) {
  const std::string needle = text ? text::to_lower(*text) : std::string();
  Refs selected;
  double total = 0.0;
  for (const auto& tx : transactions) {
    const double size = std::fabs(amount_value(tx));
    // The least amount itself passes, so 50 meets a minimum of 50. Written as a negation, the test
    // also drops an amount that is not a number.
    if (minimum && !(size >= *minimum)) continue;
    if (text && !lower_contains(tx.description, needle) && !lower_contains(tx.counterparty, needle) &&
        !lower_contains(tx.category, needle)) {
      continue;
    }
    selected.push_back(&tx);
    // Sizes add up whatever their sign, unlike in merchant_search: -12 and +5 make 17.
    total += size;
  }
  const std::string over = minimum ? dollars(*minimum) : std::string();
  if (selected.empty()) {
    if (text && minimum) return fmt::format("No transactions found matching \"{}\" over {}.", *text, over);
    if (text) return fmt::format("No transactions found matching \"{}\".", *text);
    if (minimum) return fmt::format("No transactions found over {}.", over);
    return "No transactions found.";
  }

  std::string out;
  if (text && minimum) {
    out = fmt::format("**Search Results** for \"{}\" (over {}) \u2014 {} found\n\n", *text, over, selected.size());
  } else if (text) {
    out = fmt::format("**Search Results** for \"{}\" \u2014 {} found\n\n", *text, selected.size());
  } else if (minimum) {
    out = fmt::format("**Search Results** (over {}) \u2014 {} found\n\n", over, selected.size());
  } else {
    out = fmt::format("**Search Results** \u2014 {} found\n\n", selected.size());
  }
  append_search_rows(out, selected);
  out += "\n**Total:** " + dollars(total);
  return out;
}

}  // namespace kiru::questions

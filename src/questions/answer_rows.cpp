#include "questions/answer_rows.h"

#include <cmath>

#include "analytics/money_text.h"
#include "common/numbers.h"

namespace kiru::questions {

double amount_value(const store::CachedTransaction& tx) {
  const double v = numbers::parse_f64(tx.amount.view()).value_or(0.0);
  return std::isnan(v) ? 0.0 : v;
}

std::string_view category_cell(std::string_view category) { return category.empty() ? "\u2014" : category; }

std::string_view grouping_category(std::string_view category) {
  return category.empty() ? "Uncategorized" : category;
}

std::string dollars(double v) { return analytics::format_dollars(v); }

std::string percent(double v) { return numbers::format_fixed(v, 1); }

void LabelTotals::add(std::string_view label, double value) {
  auto [it, inserted] = index_.try_emplace(std::string(label), pairs_.size());
  if (inserted) {
    pairs_.emplace_back(std::string(label), value);
  } else {
    pairs_[it->second].second += value;
  }
}

double LabelTotals::total_of(std::string_view label) const {
  const auto it = index_.find(std::string(label));
  return it == index_.end() ? 0.0 : pairs_[it->second].second;
}

}  // namespace kiru::questions

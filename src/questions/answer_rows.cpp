/*
 * Turns the stored amount text into numbers the answers can add up, and supplies their shared cell
 * texts. TextIndex and LabelTotals both number labels by first appearance, so results never depend
 * on hash order.
 */
#include "questions/answer_rows.h"

#include <bit>
#include <cmath>
#include <functional>

#include "analytics/money_text.h"
#include "common/numbers.h"
#include "store/own_transfers.h"

namespace kiru::questions {

double amount_value(const store::CachedTransaction& tx) {
  // The stored reading, but answers add these up: a "nan" amount counts as nothing
  // rather than spoiling every sum and total it meets.
  const double v = numbers::read_amount(tx.amount.view());
  // Infinities pass through; only not-a-number becomes 0.
  return std::isnan(v) ? 0.0 : v;
}

double flow_value(const store::CachedTransaction& tx) {
  return store::is_transfer(tx) ? 0.0 : amount_value(tx);
}

// The result views either the argument's own text or a literal, so it must not outlive the
// argument's text.
std::string_view category_cell(std::string_view category) { return category.empty() ? "\u2014" : category; }

std::string_view grouping_category(std::string_view category) {
  return category.empty() ? "Uncategorized" : category;
}

std::string dollars(double v) { return analytics::format_dollars(v); }

std::string percent(double v) { return numbers::format_fixed(v, 1); }

TextIndex::TextIndex(size_t expected) {
  texts_.reserve(expected);
  hashes_.reserve(expected);
  // A power of two lets `hash & mask` replace a division: 100 expected texts give 256 slots.
  rehash(std::bit_ceil(std::max<size_t>(16, expected * 2)));
}

// Rebuilds the slots from the kept hashes alone, without reading the texts. `slots` must be a
// power of two larger than the number of texts, or probing would not end.
void TextIndex::rehash(size_t slots) {
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < hashes_.size(); ++i) {
    size_t at = hashes_[i] & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(i + 1);
  }
}

std::pair<size_t, bool> TextIndex::insert(std::string_view text) {
  const uint64_t hash = std::hash<std::string_view>{}(text);
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const size_t i = slots_[at] - 1;
    if (hashes_[i] == hash && texts_[i] == text) return {i, false};
  }
  const size_t number = texts_.size();
  texts_.emplace_back(text);
  hashes_.push_back(hash);
  slots_[at] = static_cast<uint32_t>(number + 1);
  // Keeps at least half the slots free, so a probe always meets an empty one. From 16 slots, the
  // ninth text grows the table to 32.
  if (texts_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
  return {number, true};
}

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

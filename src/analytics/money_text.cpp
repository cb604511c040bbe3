/*
 * Writes dollar texts and reads money and percent texts back into numbers that a sort can compare,
 * with unreadable input counting as 0.
 */
#include "analytics/money_text.h"

#include <cmath>

#include "common/numbers.h"

namespace kiru::analytics {

namespace {

// The member's text, or nullopt when it is missing or not a JSON text.
std::optional<std::string_view> text_of(const json::Value& item, std::string_view member) {
  const json::Value* v = json::find(item, member);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

}  // namespace

std::string format_dollars(double amount) { return "$" + numbers::money_text(amount); }

double parse_money_text(std::optional<std::string_view> text) {
  // For "$-3.00" the loop leaves "-3.00", which reads as -3, so texts from format_dollars come
  // back with their sign.
  std::string_view rest = text.value_or("0");
  while (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);
  return numbers::parse_f64(rest).value_or(0.0);
}

// Adding 0.0 turns -0 into +0 and leaves other numbers alone; a NaN would break the ordering a
// sort relies on.
double sort_key_value(double v) { return std::isnan(v) ? 0.0 : v + 0.0; }

double money_sort_key(const json::Value& item, std::string_view member) {
  return sort_key_value(parse_money_text(text_of(item, member)));
}

double percent_sort_key(const json::Value& item, std::string_view member) {
  std::string_view rest = text_of(item, member).value_or("0");
  while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
  return sort_key_value(numbers::parse_f64(rest).value_or(0.0));
}

}  // namespace kiru::analytics

/*
 * Looks up single members of a transaction object and turns a missing member or one of the wrong
 * type into an empty or default result.
 */
#include "analytics/tx_members.h"

#include "common/numbers.h"

namespace kiru::analytics {

std::string_view tx_text(const json::Value& tx, std::string_view key) {
  const json::Value* v = json::find(tx, key);
  if (v == nullptr || !v->is_string()) return {};
  return v->get_ref<const std::string&>();
}

std::optional<double> tx_amount(const json::Value& tx) {
  const json::Value* v = json::find(tx, "amount");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return numbers::parse_f64(v->get_ref<const std::string&>());
}

double tx_amount_or_number(const json::Value& tx) {
  // The text form goes first; a JSON number gives nullopt here and is read below.
  if (auto amount = tx_amount(tx)) return *amount;
  const json::Value* v = json::find(tx, "amount");
  if (v != nullptr && v->is_number()) return v->get<double>();
  return 0.0;
}

}  // namespace kiru::analytics

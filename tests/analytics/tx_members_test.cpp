/*
 * Runs small JSON transactions through the member readers to pin what they return for a missing
 * member, a value of the wrong type or a transaction that is not an object.
 */
#include "analytics/tx_members.h"

#include <gtest/gtest.h>

#include <optional>

namespace kiru::analytics {
namespace {

// The two amount rules side by side: the flow tests take only a text, the
// categoriser inputs also take a JSON number.
TEST(TxMembers, AmountRules) {
  struct Case {
    const char* tx;
    // An empty optional means unreadable; the other rule gives 0.0 there, so its caller cannot
    // tell that from a real zero.
    std::optional<double> text_rule;
    double text_or_number_rule;
  };
  const Case cases[] = {
      {R"({"amount":"-7"})", -7.0, -7.0},
      {R"({"amount":"12.50"})", 12.5, 12.5},
      {R"({"amount":"abc"})", std::nullopt, 0.0},
      {R"({"amount":" 5"})", std::nullopt, 0.0},
      {R"({"amount":12.5})", std::nullopt, 12.5},
      {R"({"amount":-3})", std::nullopt, -3.0},
      {R"({"amount":null})", std::nullopt, 0.0},
      {R"({"amount":true})", std::nullopt, 0.0},
      {R"({})", std::nullopt, 0.0},
      {R"([1])", std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    const json::Value tx = *json::parse(c.tx);
    // Exact comparison of doubles works because values such as 12.5 have an exact binary form.
    EXPECT_EQ(tx_amount(tx), c.text_rule) << c.tx;
    EXPECT_EQ(tx_amount_or_number(tx), c.text_or_number_rule) << c.tx;
  }
}

TEST(TxMembers, TextsOtherThanJsonTextsReadEmpty) {
  const json::Value tx = *json::parse(R"({"a":"x","b":1,"c":null,"d":["x"]})");
  EXPECT_EQ(tx_text(tx, "a"), "x");
  // A list holding a text is not unwrapped: it reads as empty too.
  for (const char* key : {"b", "c", "d", "missing"}) EXPECT_EQ(tx_text(tx, key), "") << key;
  EXPECT_EQ(tx_text(json::Value::array(), "a"), "");
}

}  // namespace
}  // namespace kiru::analytics

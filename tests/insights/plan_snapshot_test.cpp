// Reading the plan's members of a stored snapshot without parsing the one-time
// lists: every text gives what a whole parse, cut down to those members, gives.
#include "insights/plan_snapshot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kiru::insights {
namespace {

using json::Value;

// The whole parse kept to the members the plan reads.
std::optional<Value> parsed_then_cut(std::string_view text) {
  auto whole = json::parse(text);
  if (!whole || !whole->is_object()) return whole;
  Value out = Value::object();
  for (const char* key : {"metadata", "totals", "spending_categories"}) {
    if (whole->contains(key)) out[key] = (*whole)[key];
  }
  if (whole->contains("groups")) {
    const Value& groups = (*whole)["groups"];
    if (!groups.is_object()) {
      out["groups"] = groups;
    } else {
      out["groups"] = Value::object();
      for (const char* key : {"income_streams", "recurring_charges", "subscriptions"}) {
        if (groups.contains(key)) out["groups"][key] = groups[key];
      }
    }
  }
  return out;
}

Value tricky_snapshot() {
  // Texts that a bracket counter must step over: quotes, brackets, braces and
  // backslashes inside strings, and non-ASCII.
  const Value row = {{"name", R"(He said "}]" \ {[)"}, {"merchant", "CAFÉ \\\""}, {"amount", -12.5}, {"id", "t\n1"}};
  return {{"schema_version", 1},
          {"generated_at", "2026-01-15T10:00:00+00:00"},
          {"metadata", {{"merchant_revision", "m}"}, {"intelligence_revision", "i]"}, {"categorizer_version", "v"}}},
          {"spending_categories", {{{"category", "Dining \"{"}, {"monthly_amount", 10.0}}}},
          {"totals", {{"monthly_income_total", 5000.0}, {"estimated_free_cash", nullptr}}},
          {"groups",
           {{"income_streams", {{{"merchant", "ACME"}, {"amount", 1.0e300}}}},
            {"one_time_expense", {row, row, Value::array({Value::object(), Value::array()})}},
            {"one_time_income", Value::array()},
            {"recurring_charges", {{{"merchant", "[NET]"}, {"amount", 9.99}}}},
            {"subscriptions", Value::array()}}}};
}

TEST(PlanSnapshotReading, GivesTheWholeParseCutToThePlanMembers) {
  const std::vector<std::string> texts = {
      json::dump(tricky_snapshot()),
      json::dump_pretty(tricky_snapshot()),
      " \t\r\n{ } \n",
      "{}",
      R"({"total\u0073":{"a":1},"groups":{"subscription\u0073":[1],"one_time_income":[{"x":"\\"}]}})",
      R"({"totals":{"a":1},"groups":{"subscriptions":[1]},"totals":{"a":2},"groups":{"income_streams":[2]}})",
      R"({"groups":[1,2],"metadata":"text"})",
      R"({"groups":{"one_time_expense":[]} , "totals" : true , "extra": -1.5e3})",
      "[1,2]",
      R"("text")",
      "42",
      // Refused by both: cut short, trailing text, a bad member read, empty.
      R"({"totals":{"a":1})",
      R"({"totals":{"a":1}} x)",
      R"({"totals":{"a":}})",
      R"({"groups":{"subscriptions":[1,]}})",
      R"({"metadata":{"a":"unterminated}})",
      "",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(read_plan_snapshot(text), parsed_then_cut(text)) << text;
  }
}

}  // namespace
}  // namespace kiru::insights

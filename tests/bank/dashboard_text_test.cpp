// The dashboards' answers written straight to text must be the text json::dump
// gives for the same answers built as values, byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bank/cached_dashboard.h"
#include "bank/dashboard_rows.h"
#include "common/json.h"
#include "common/text.h"
#include "dashboard_fixture.h"
#include "store/accounts.h"
#include "store/intelligence.h"

namespace kiru::bank::testing {
namespace {

// Texts that the writer must escape or replace as dump() does.
const std::vector<std::string> AWKWARD_TEXTS = {
    "",
    "plain",
    "quote \" and backslash \\",
    std::string("nul \0 inside", 12),
    "\b\f\n\r\t\x01\x1f\x7f",
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // valid multi-byte UTF-8
    "bad \xff byte",
    "cut \xe2\x82",                               // truncated sequence
    "\xed\xa0\x80 surrogate, \xc0\xaf overlong",
    "</script>&<",
};

// Each text is paired with its mirror from the end of the list, so neighbouring fields hold
// different content and a writer that swapped two of them would be noticed. For example, i = 0
// pairs the empty text with the script tag. The views point into the constant list, which outlives
// them.
TEST(DashboardRowText, MatchesTheDumpedValues) {
  std::vector<BankTransaction> records;
  std::vector<std::string_view> categories;
  std::vector<std::optional<std::string_view>> names;
  for (size_t i = 0; i < AWKWARD_TEXTS.size(); ++i) {
    const std::string& t = AWKWARD_TEXTS[i];
    const std::string& u = AWKWARD_TEXTS[AWKWARD_TEXTS.size() - 1 - i];
    records.push_back(BankTransaction{.id = t, .amount = u, .date = t, .description = u, .category = t,
                                      .counterparty_name = u, .type = t, .status = u, .account_id = t});
    categories.push_back(u);
    // Even rows have a display name and odd rows have none, so both forms occur within one array.
    names.push_back(i % 2 == 0 ? std::optional<std::string_view>(t) : std::nullopt);
  }
  // Zero rows test the bare brackets, one row an array without a separator, and the full list the
  // commas between rows.
  for (size_t n : {size_t{0}, size_t{1}, records.size()}) {
    SCOPED_TRACE(n);
    // The records and both spans are cut to the same n because entry i of each describes the same
    // row.
    const DashboardRows rows = build_dashboard_transaction_rows(
        std::vector<BankTransaction>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n)),
        std::span(categories).first(n), std::span(names).first(n));
    std::string text;
    append_dashboard_rows(text, rows);
    EXPECT_EQ(text, json::dump(dashboard_rows_value(rows)));
  }
  // The cached dashboard's rows: no counterparty, no display name.
  for (const std::string& t : AWKWARD_TEXTS) {
    // One text fills every required field, so each field's escaping is tested with each awkward
    // text. The two absent names must be treated alike by the text writer and the value builder.
    const DashboardRowTexts row{.account_id = t, .amount = t, .category = t, .counterparty_name = std::nullopt,
                                .date = t, .description = t, .id = t, .merchant_display_name = std::nullopt,
                                .status = t};
    std::string text;
    append_dashboard_row(text, row);
    EXPECT_EQ(text, json::dump(dashboard_row_value(row)));
  }
  // The second object names b before a and nests an array with a null, so key order, numbers and
  // nesting must all agree with dump().
  std::vector<json::Value> values = {json::Value::object(), json::Value{{"b", 1.5}, {"a", {nullptr, "x"}}}};
  for (size_t n : {size_t{0}, size_t{1}, values.size()}) {
    std::vector<json::Value> some(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    std::string text;
    append_value_array(text, some);
    EXPECT_EQ(text, json::dump(json::Value(some)));
  }
}

class CachedDashboardText : public BankHome {};

TEST_F(CachedDashboardText, IsTheDumpOfTheCachedDashboard) {
  auto none = load_cached_dashboard_text();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no_cache");

  // The accounts bring in a quoted non-ASCII name, a numeric id and a fractional balance. With no
  // transactions stored yet, the next comparison covers the answer with an empty list.
  store::save_cached_accounts({json::Value{{"id", "a1"}, {"name", "Caf\xc3\xa9 \"main\""}, {"enrollment_id", "e"}},
                               json::Value{{"id", 7}, {"enrollment_id", "e"}},
                               json::Value{{"id", "a2"}, {"balance_ledger", 12.5}, {"enrollment_id", "e"}}});
  auto empty = load_cached_dashboard_text();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, json::dump(*load_cached_dashboard()));

  // The store reads back only UTF-8 texts.
  std::vector<store::CachedTransaction> txs;
  // Seven of the ten texts are valid UTF-8. The ids keep the original index, so there are gaps: t0
  // to t5 and then t9. Odd ones go to a1 and even ones to a2, spread over three dates.
  for (size_t i = 0; i < AWKWARD_TEXTS.size(); ++i) {
    if (!text::is_valid_utf8(AWKWARD_TEXTS[i])) continue;
    txs.push_back(stored_tx("t" + std::to_string(i), i % 2 ? "a1" : "a2", "-1.00",
                            "2024-03-0" + std::to_string(i % 3 + 1), AWKWARD_TEXTS[i]));
  }
  // A pending twin that goes, and rows of accounts not listed that stay out.
  txs.push_back(stored_tx("p", "a2", "1.00", "2024-03-01", "twin", "pending"));
  txs.push_back(stored_tx("q", "a2", "-1.00", "2024-03-01", "twin"));
  txs.push_back(stored_tx("x", "zz", "-9.00", "2024-03-09"));
  store::upsert_transactions(txs);
  // The saved categories need care as well: t1's has an arrow and quotes that must be escaped, and
  // t2's is empty.
  store::save_tx_intelligence({{"t1", "expense", "", "Travel \xe2\x86\x92 \"air\"", ""},
                               {"t2", "expense", "", "", ""}});
  auto text = load_cached_dashboard_text();
  ASSERT_TRUE(text.has_value());
  const json::Value value = *load_cached_dashboard();
  EXPECT_EQ(*text, json::dump(value));
  // Seven valid texts plus p, q and x make ten stored rows, of which eight remain. The fixed count
  // matters because the comparison above would also pass if both forms kept or lost the same wrong
  // rows.
  EXPECT_EQ(value["transactions"].size(), txs.size() - 2);  // the twin and the unlisted account's row
}

}  // namespace
}  // namespace kiru::bank::testing

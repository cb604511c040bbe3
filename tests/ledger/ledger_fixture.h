// A fresh HOME per test (the categorisation fixture's): the store opens a new
// database there, seeded through its own API, and the real program runs on the
// same HOME with `kiru invoke`.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "categorize/categorize_fixture.h"
#include "common/json.h"
#include "support/run_kiru.h"
#include "support/store_column.h"

namespace kiru::ledger::testing {

namespace fs = std::filesystem;

class LedgerTest : public categorize::testing::CategorizeTest {
 protected:
  static std::vector<std::string> column(std::string_view sql) { return test::column(sql); }

  static std::string first(std::string_view sql) {
    auto values = column(sql);
    return values.empty() ? "" : values.front();
  }

  // The ledger entries as "tx_id op_type payload", in insertion order.
  static std::vector<std::string> entries() {
    return column(
        "SELECT tx_id || ' ' || op_type || ' ' || op_payload_json FROM transaction_edits "
        "ORDER BY rowid");
  }

  static store::CachedTransaction priced(std::string id, std::string amount = "-10.00") {
    return tx(std::move(id), "2024-05-01", "SHOP", "", std::move(amount));
  }

  static void classify(const std::string& id, const std::string& category) {
    store::save_tx_intelligence({{id, "expense", "", category, ""}});
  }

  test::EnvChanges invoke_env() const override { return {{"KIRU_LOG", "info"}}; }
  // The rejection text: the last line of standard error, without its line feed.
  std::string rejected(const std::string& command, const json::Value& args) {
    auto r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.out;
    if (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
    const size_t cut = r.err.rfind('\n');
    return cut == std::string::npos ? r.err : r.err.substr(cut + 1);
  }
};

}  // namespace kiru::ledger::testing

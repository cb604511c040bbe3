// The simulator commands through `kiru invoke`, with HOME in a temporary folder,
// the store seeded through its API and balances from the fake bank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bank/bank_fixture.h"
#include "bank/records.h"
#include "common/base64.h"
#include "common/time.h"
#include "planning/commands.h"
#include "planning/simulator/simulator_inputs.h"
#include "platform/protect.h"
#include "merchants/merchant_store.h"
#include "store/cached_results.h"
#include "store/cached_results_testing.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "support/env.h"
#include "support/run_kiru.h"
#include "vault/vault_store.h"

namespace kiru::planning {
namespace {

using bank::testing::FakeTeller;
using fakes::FakeResponse;
using fakes::TestPki;

// Gives each test a connected bank: a client certificate and key in the vault, one enrollment with
// three accounts, and a fake server that answers for their balances. No transactions are stored,
// so a test that wants more than the refusal for an empty cache has to seed them first.
class SimulatorInvoke : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, and gtest then leaves out the test body, so nothing
    // below has to cope with a missing binary.
    if (!std::filesystem::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    ScratchHomeTest::SetUp();
    const auto& pki = TestPki::shared();
    // The certificate is stored as plain base64, while the key is protected first and encoded
    // afterwards. Both are written after the base SetUp, so that they land in the scratch home.
    ASSERT_TRUE(vault::vault_entry_set(bank::KEY_CERT_PEM, base64::encode(pki.client.cert_pem)));
    ASSERT_TRUE(vault::vault_entry_set(bank::KEY_KEY_PEM,
                                       base64::encode(*platform::dpapi_protect(pki.client.key_pem))));
    ASSERT_TRUE(bank::save_enrollments({enrollment()}));
    // These balances are the source of the starting figures in the tests: 1200.50 + 300.00 for the
    // two deposit accounts, less the 500.00 of the card, is 1000.50.
    for (auto [id, available] : {std::pair{"chk", "1200.50"}, {"sav", "300.00"}, {"card", "500.00"}}) {
      teller_.server().on("GET", std::string("/accounts/") + id + "/balances",
                          FakeResponse::json(200, json::dump(json::Value{{"available", available}})));
    }
  }
  // The child process gets the fake server's address and the CA file to verify it with. TZ is UTC
  // so that its current day is the one utc_day counts from.
  test::EnvChanges invoke_env() const override {
    return {{"KIRU_TELLER_API_URL", teller_.server().base_url()},
            {"KIRU_CA_FILE", TestPki::shared().ca_file()},
            {"TZ", "UTC"}};
  }

  // The account types matter as much as the ids: a credit account is subtracted from the starting
  // balance, a depository one is added.
  static json::Value enrollment() {
    auto account = [](std::string id, std::string type) {
      bank::TellerAccount a;
      a.id = std::move(id);
      a.type = std::move(type);
      return a;
    };
    return json::Value{{"enrollment_id", "enr"},
                       {"institution_name", "Test Bank"},
                       {"access_token_encrypted", base64::encode(*platform::dpapi_protect("token"))},
                       {"accounts", bank::accounts_to_json({account("chk", "depository"), account("sav", "depository"),
                                                            account("card", "credit")})}};
  }
  // One old row is enough to get past the refusal for an empty cache, and it does not change the
  // starting balance, which comes from the bank.
  static void seed_transactions() {
    store::CachedTransaction tx;
    tx.id = "t1";
    tx.account_id = "chk";
    tx.amount = "-12.00";
    tx.date = "2024-01-10";
    tx.description = "CORNER CAFE";
    tx.tx_type = "card_payment";
    tx.status = "posted";
    store::upsert_transactions({tx});
  }
  // Other lines may come before the error message on stderr, so just the last one is compared. One
  // closing newline is removed first, as the search would otherwise find it and return an empty
  // text: "a\nb\n" gives "b".
  static std::string last_line(const test::RunResult& r) {
    std::string err = r.err;
    if (err.ends_with('\n')) err.pop_back();
    size_t nl = err.rfind('\n');
    return nl == std::string::npos ? err : err.substr(nl + 1);
  }
  // Counts from the real current day, as the child process runs on the real clock. The step
  // through the day number carries offsets over month and year ends.
  static std::string utc_day(int64_t offset) {
    test::EnvVar tz("TZ", "UTC");
    return time::format_ymd(time::civil_from_days(time::days_from_civil(time::today()) + offset));
  }

  FakeTeller teller_;
};

TEST_F(SimulatorInvoke, NothingCachedAnswersBeforeAnyBankRequest) {
  const std::vector<std::pair<std::string, json::Value>> calls = {
      {"simulator_forecast", json::Value::object()},
      {"simulator_forecast_at", {{"date", utc_day(5)}}},
      {"simulator_scenarios", json::Value::object()},
      {"simulator_decide", {{"amount", 10}}},
      {"simulator_what_if", {{"scenario", {{"direction", "Backward"}, {"scenario_type", "AddExpense"}}}}},
  };
  for (const auto& [command, args] : calls) {
    auto r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(last_line(r), "No cached transactions. Connect a bank account first.") << command;
  }
  // The bank is fully set up here, so the empty request list shows that the cache is checked
  // before balances are fetched, not that a connection was lacking.
  EXPECT_TRUE(teller_.server().requests().empty());
}

TEST_F(SimulatorInvoke, ForecastHorizonAndBalances) {
  seed_transactions();
  struct Case {
    json::Value args;
    size_t points;
    double starting;
  };
  // The horizon is 90 days when absent and is otherwise held between 1 and 365. Leaving out the
  // account list means all accounts, but an empty list means none and starts at 0. With the
  // checking account and the card the start is 1200.50 - 500.00 = 700.50.
  const std::vector<Case> cases = {
      {json::Value::object(), 90, 1000.5},
      {{{"horizon_days", 0}}, 1, 1000.5},
      {{{"horizon_days", 1000}}, 365, 1000.5},
      {{{"account_ids", json::Value::array({"chk"})}}, 90, 1200.5},
      {{{"account_ids", json::Value::array()}}, 90, 0.0},
      {{{"account_ids", json::Value::array({"chk", "card"})}}, 90, 700.5},
  };
  for (const auto& c : cases) {
    json::Value f = resolved("simulator_forecast", c.args);
    ASSERT_TRUE(f.is_object()) << c.args.dump() << f.dump();
    EXPECT_EQ(f["timeline"].size(), c.points) << c.args.dump();
    EXPECT_DOUBLE_EQ(f["starting_balance"].get<double>(), c.starting) << c.args.dump();
  }
  // A negative horizon is not clamped like 0 is: it is refused as a bad argument, with a message
  // that names the argument and the command.
  auto bad = invoke("simulator_forecast", {{"horizon_days", -1}});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(last_line(bad).starts_with("invalid args `horizon_days` for command `simulator_forecast`: "))
      << last_line(bad);
}

TEST_F(SimulatorInvoke, ForecastAtOneDate) {
  seed_transactions();
  json::Value tomorrow = resolved("simulator_forecast_at", {{"date", utc_day(1)}});
  EXPECT_EQ(tomorrow["date"], utc_day(1));
  EXPECT_TRUE(tomorrow["confidence"].is_string());
  EXPECT_TRUE(tomorrow["events"].is_array());
  // A date past the longest forecast is answered with the forecast's last day, and the returned
  // date says so.
  json::Value far = resolved("simulator_forecast_at", {{"date", utc_day(730)}});
  EXPECT_EQ(far["date"], utc_day(365));

  struct Refusal {
    std::string date;
    std::string starts;
  };
  // Today itself is refused, since the date has to lie after it. 2025-02-30 is no calendar day, so
  // it fails as a date before the question of past or future comes up.
  for (const auto& c : std::vector<Refusal>{{utc_day(0), "Date must be in the future"},
                                            {utc_day(-3), "Date must be in the future"},
                                            {"2025-02-30", "Invalid date: "},
                                            {"tomorrow", "Invalid date: "}}) {
    auto r = invoke("simulator_forecast_at", {{"date", c.date}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(last_line(r).starts_with(c.starts)) << c.date << ": " << last_line(r);
  }
}

TEST_F(SimulatorInvoke, DecideWhatIfAndScenariosAnswer) {
  seed_transactions();
  json::Value d = resolved("simulator_decide", {{"amount", 100}, {"date", utc_day(2)}, {"description", "Chair"}});
  // No accounts are named, so the balance is the sum over all three.
  EXPECT_EQ(d["current_balance"], 1000.5);
  EXPECT_EQ(d["forecast_with"].size(), 90u);
  auto bad_date = invoke("simulator_decide", {{"amount", 100}, {"date", "2024-13-01"}});
  EXPECT_TRUE(last_line(bad_date).starts_with("Invalid date '2024-13-01': ")) << last_line(bad_date);

  // Looking backward from 2024-01-01, the one seeded charge of 12.00 on 2024-01-10 falls into the
  // period, so cancelling that merchant would have saved exactly 12.
  json::Value w = resolved("simulator_what_if",
                           {{"scenario", {{"direction", "Backward"}, {"scenario_type", "CancelSubscription"},
                                          {"merchant", "CORNER CAFE"}, {"start_date", "2024-01-01"}}}});
  EXPECT_EQ(w["direction"], "Backward");
  EXPECT_DOUBLE_EQ(w["difference"].get<double>(), 12.0);
  // A scenario of the wrong JSON shape gets past the argument check and is refused by the command
  // itself, hence the different wording.
  auto invalid = invoke("simulator_what_if", {{"scenario", json::Value::array({"Forward"})}});
  EXPECT_TRUE(last_line(invalid).starts_with("Invalid scenario: ")) << last_line(invalid);

  json::Value s = resolved("simulator_scenarios");
  EXPECT_TRUE(s["suggested_scenarios"].is_array());
  // Counts the top-level keys of the answer, so a key that is added or lost shows up here.
  EXPECT_EQ(s.size(), 6u);
}

// A long-lived process keeps the forecast models and the savings report between
// calls: what it answers from them is what a fresh process answers, also after
// the store changed.
TEST_F(SimulatorInvoke, KeptModelsAnswerAsAFreshProcessDoes) {
  const json::Value ADD_EXPENSE = {
      {"direction", "Forward"}, {"scenario_type", "AddExpense"}, {"amount", 40.0}, {"frequency", "monthly"}};
  // The forecast says when it ran, to the second.
  const auto without_clock = [](json::Value answers) {
    // The forecast stands first in the list. The check for the key also covers a forecast that
    // failed and was stored as null, where there is nothing to erase.
    if (answers[0].contains("model_metadata")) answers[0]["model_metadata"].erase("last_sync");
    return answers;
  };
  seed_transactions();
  // The calls below run inside the test process, so it needs the same settings that invoke_env
  // hands to the child.
  test::EnvVar url("KIRU_TELLER_API_URL", teller_.server().base_url());
  test::EnvVar ca("KIRU_CA_FILE", TestPki::shared().ca_file());
  test::EnvVar tz("TZ", "UTC");
  // Makes the calls in this process, where models can be kept from one to the next. A failed call
  // is reported and stored as null, so the comparison afterwards still runs; EXPECT is used
  // because ASSERT cannot return from a lambda that yields a value.
  const auto answers = [&] {
    auto forecast = simulator_forecast(30, std::nullopt);
    auto at = simulator_forecast_at(utc_day(20));
    auto decided = simulator_decide(80.0, utc_day(3), std::string("Chair"), std::nullopt);
    auto added = simulator_what_if(ADD_EXPENSE);
    auto scenarios = simulator_scenarios();
    EXPECT_TRUE(forecast && at && decided && added && scenarios);
    return without_clock(json::Value::array({forecast.value_or(nullptr), at.value_or(nullptr),
                                             decided.value_or(nullptr), added.value_or(nullptr),
                                             scenarios.value_or(nullptr)}));
  };
  // Runs the same commands with the same arguments, each in a process of its own that has nothing
  // kept. The answers are compared by position, so the order here has to match the one in answers.
  const auto fresh = [&] {
    return without_clock(json::Value::array(
        {resolved("simulator_forecast", {{"horizon_days", 30}}), resolved("simulator_forecast_at", {{"date", utc_day(20)}}),
         resolved("simulator_decide", {{"amount", 80.0}, {"date", utc_day(3)}, {"description", "Chair"}}),
         resolved("simulator_what_if", {{"scenario", ADD_EXPENSE}}), resolved("simulator_scenarios")}));
  };
  const json::Value before = answers();
  auto first = load_simulator_inputs(std::nullopt, SimulatorBasis::models);
  auto again = load_simulator_inputs(std::nullopt, SimulatorBasis::models);
  ASSERT_TRUE(first && again);
  // Equal addresses show that the second load was given the kept models; equal contents would also
  // pass if they had been built again.
  EXPECT_EQ(first->models.get(), again->models.get());
  // Saving a computed result (the analysis, a diagram) changes no row: the models stay.
  ASSERT_TRUE(store::save_cached_analysis("key", json::Value::object()));
  auto after_result = load_simulator_inputs(std::nullopt, SimulatorBasis::models);
  ASSERT_TRUE(after_result);
  EXPECT_EQ(after_result->models.get(), first->models.get());
  EXPECT_EQ(answers(), before);
  EXPECT_EQ(before, fresh());

  // A monthly charge and pay make the models carry a recurring charge and an income.
  std::vector<store::CachedTransaction> rows;
  // The dates lie 30 days apart, from 25 days ago for month 1 to 175 days ago for month 6, so both
  // series look monthly and none of the rows is in the future.
  for (int month = 1; month <= 6; ++month) {
    for (auto [kind, amount] : {std::pair{"NETFLIX.COM", "-15.49"}, {"ACME PAYROLL", "2400.00"}}) {
      store::CachedTransaction tx;
      tx.id = std::string(kind) + std::to_string(month);
      tx.account_id = "chk";
      tx.amount = amount;
      tx.date = utc_day(-30 * month + 5);
      tx.description = kind;
      tx.tx_type = "card_payment";
      tx.status = "posted";
      rows.push_back(tx);
    }
  }
  store::upsert_transactions(rows);
  auto changed = load_simulator_inputs(std::nullopt, SimulatorBasis::models);
  ASSERT_TRUE(changed);
  // The variable first still holds the old models, so their memory cannot have been reused and a
  // different address does mean a new build.
  EXPECT_NE(changed->models.get(), first->models.get());
  EXPECT_FALSE(changed->models->recurring_charges.empty());
  const json::Value after = answers();
  // Shows that the new rows do change the answers. Without this, stale answers could not be told
  // from right ones in a store where nothing had moved.
  EXPECT_NE(after, before);
  EXPECT_EQ(after, fresh());
}

// The records carry what the computations read, with the stored account's type
// (else "depository") and the row's intelligence category; the models made from
// the rows are those made from the records.
TEST_F(SimulatorInvoke, RecordsAndModelsOfTheStoredRows) {
  test::EnvVar url("KIRU_TELLER_API_URL", teller_.server().base_url());
  test::EnvVar ca("KIRU_CA_FILE", TestPki::shared().ca_file());
  test::EnvVar tz("TZ", "UTC");
  struct Row {
    const char* account;
    const char* amount;
    const char* description;
    const char* tx_type;
    const char* status;
  };
  // Each kind covers one case: pay on a deposit account, a charge on the card, a pending row, a
  // row whose account is not in the enrollment, and a transfer.
  const std::vector<Row> kinds = {{"chk", "2400.00", "ACME PAYROLL", "ach", "posted"},
                                  {"card", "15.49", "NETFLIX.COM", "card_payment", "posted"},
                                  {"chk", "-60.00", "FRESH MARKET", "card_payment", "pending"},
                                  {"gone", "-9.99", "SPOTIFY USA", "card_payment", "posted"},
                                  {"chk", "-250.00", "ONLINE TRANSFER TO SAV", "transfer", "posted"}};
  std::vector<store::CachedTransaction> rows;
  std::vector<store::TxIntelligence> intel;
  for (int month = 1; month <= 7; ++month) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      store::CachedTransaction tx;
      tx.id = "m" + std::to_string(month) + "k" + std::to_string(k);
      tx.account_id = kinds[k].account;
      tx.amount = kinds[k].amount;
      // The kinds of one month fall on successive days, from 30 to 26 days ago for month 1, and
      // each kind repeats every 30 days through month 7.
      tx.date = utc_day(-30 * month + static_cast<int64_t>(k));
      tx.description = kinds[k].description;
      tx.tx_type = kinds[k].tx_type;
      tx.status = kinds[k].status;
      rows.push_back(tx);
      // Just the NETFLIX.COM rows get a stored category, so the others show what a record carries
      // when there is none.
      if (k == 1) intel.push_back(store::TxIntelligence{.tx_id = tx.id, .tx_type = "", .tx_subtype = "", .category = "Entertainment", .subcategory = ""});
    }
  }
  store::upsert_transactions(rows);
  store::save_tx_intelligence(intel);

  auto records = load_simulator_inputs(std::nullopt, SimulatorBasis::records);
  ASSERT_TRUE(records) << records.error();
  // All 35 rows come through, the pending ones too, as none of them has a posted twin.
  ASSERT_EQ(records->transactions.size(), rows.size());
  for (const auto& tx : records->transactions) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : tx.items()) {
      keys.push_back(key);
      EXPECT_TRUE(value.is_string()) << key;
    }
    // The whole key list is compared, so a field that is added fails as well as one that is lost.
    // It is alphabetical because the JSON object is walked in key order.
    EXPECT_EQ(keys, (std::vector<std::string>{"account_type", "amount", "category", "date", "description", "status",
                                              "tx_type"}));
    const std::string description = tx["description"];
    // NETFLIX.COM is the one kind on the card. SPOTIFY USA belongs to the unknown account and so
    // falls back to depository.
    const std::string type = description == "NETFLIX.COM" ? "credit" : "depository";
    EXPECT_EQ(tx["account_type"], type) << description;
    EXPECT_EQ(tx["category"], description == "NETFLIX.COM" ? "Entertainment" : "Uncategorized") << description;
  }

  auto kept = load_simulator_inputs(std::nullopt, SimulatorBasis::models);
  ASSERT_TRUE(kept) << kept.error();
  // Builds the models a second way, from the records and the income tokens loaded above, to
  // compare them field by field with those the loader made. A field added to the models needs its
  // own line below to be covered.
  const ForecastModels made = build_forecast_models(records->transactions, records->income_tokens,
                                                    merchants::lookup_merchant);
  const ForecastModels& m = *kept->models;
  EXPECT_EQ(m.baseline, made.baseline);
  EXPECT_EQ(m.income_streams, made.income_streams);
  EXPECT_EQ(m.recurring_charges, made.recurring_charges);
  EXPECT_EQ(m.transaction_count, made.transaction_count);
  EXPECT_EQ(m.history_span_days, made.history_span_days);
  // Two empty results would also be equal, so these checks make sure that the comparison had
  // streams, charges and a spending rate to work on.
  EXPECT_FALSE(m.income_streams.empty());
  EXPECT_FALSE(m.recurring_charges.empty());
  EXPECT_GT(m.baseline.daily_rate, 0.0);
}

}  // namespace
}  // namespace kiru::planning

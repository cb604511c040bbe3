// The typed analysis records against the JSON ones: on one varied fixture the
// fields carry the JSON records' texts, and each step over the fields gives
// exactly what its JSON form gives. In a scratch HOME with the clock and TZ fixed.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_record.h"
#include "analysis/classified_snapshot.h"
#include "analysis/delta_intelligence.h"
#include "analysis/income_streams.h"
#include "analysis/planner_lists.h"
#include "analytics/drip_spending.h"
#include "analytics/intelligence_rows.h"
#include "analytics/monthly_summaries.h"
#include "analytics/price_hikes.h"
#include "analytics/recurring_charges.h"
#include "analytics/suspicious_charges.h"
#include "analytics/tx_members.h"
#include "fakes/model_provider.h"
#include "merchants/merchant_store.h"
#include "store/intelligence.h"
#include "store/wipe.h"
#include "support/clock.h"
#include "support/scratch_home.h"

namespace kiru::analysis {
namespace {

using analytics::RecordFields;
using json::Value;

// Members are in the order the rows of ROWS list them, amount before date. The last three have
// defaults, so a plain posted card payment needs only the first five.
struct RowSpec {
  const char* id;
  const char* account;
  const char* amount;
  const char* date;
  const char* description;
  const char* tx_type = "card_payment";
  const char* status = "posted";
  const char* counterparty = "";
};

store::CachedTransaction cached(const RowSpec& spec) {
  store::CachedTransaction tx;
  tx.id = spec.id;
  tx.account_id = spec.account;
  tx.amount = spec.amount;
  tx.date = spec.date;
  tx.description = spec.description;
  tx.tx_type = spec.tx_type;
  tx.status = spec.status;
  tx.counterparty = spec.counterparty;
  // The same text on each row, so a category that comes from the stored intelligence can be told
  // from one the row brought along.
  tx.category = "Row Category";
  return tx;
}

// Newest first, as the analysis reads them: a steady payroll, a pending charge,
// card, deposit and unlisted accounts, transfers, a refund, members left empty.
const std::vector<RowSpec> ROWS = {
    {"p5", "chk", "2500.00", "2026-01-02", "ACME PAYROLL DIRECT DEP", "deposit"},
    {"c1", "card", "45.10", "2026-01-05", "SQ *BLUE BOTTLE COFFEE"},
    {"pend", "chk", "-80.00", "2026-01-06", "ZQX HARDWARE", "card_payment", "pending"},
    {"xfer", "chk", "-500.00", "2025-12-30", "ONLINE BANKING TRANSFER TO SAV 1234", "transfer"},
    {"p4", "chk", "2500.00", "2025-12-02", "ACME PAYROLL DIRECT DEP", "deposit"},
    {"card_pay", "card", "-300.00", "2025-12-20", "PAYMENT THANK YOU", "payment"},
    {"refund", "chk", "25.00", "2025-12-18", "ZQX HARDWARE REFUND", "refund"},
    {"gone1", "gone", "-12.00", "2025-12-15", "NETFLIX.COM", "card_payment", "posted", "Netflix"},
    {"p3", "chk", "2500.00", "2025-11-02", "ACME PAYROLL DIRECT DEP", "deposit"},
    {"gift", "gone", "150.00", "2025-11-10", "ZELLE FROM AUNT", "deposit"},
    {"", "chk", "-9.99", "2025-11-09", "ZQX NO ID"},
    {"noamt", "chk", "", "2025-11-08", "ZQX NO AMOUNT"},
    {"badamt", "chk", "12 USD", "2025-11-07", "ZQX BAD AMOUNT"},
    {"nodesc", "chk", "-4.00", "2025-11-06", ""},
    {"nodate", "chk", "-7.00", "", "ZQX NO DATE"},
    {"p2", "chk", "2500.00", "2025-10-02", "ACME PAYROLL DIRECT DEP", "deposit"},
    {"fee", "chk", "-35.00", "2025-10-15", "OVERDRAFT FEE", "fee"},
    {"p1", "chk", "2500.00", "2025-09-02", "ACME PAYROLL DIRECT DEP", "deposit"},
    {"sav_in", "sav", "500.00", "2025-09-30", "ONLINE BANKING TRANSFER FROM CHK 9876", "transfer"},
    {"grocer", "card", "82.45", "2025-09-12", "WHOLEFDS MKT 10234", "card_payment", "posted", "Whole Foods"},
};

// Pairs each JSON member name with the field that must hold the same text. A new field needs an
// entry here and a larger count: too many entries for the count do not compile, while too few
// leave a null member pointer at the end.
constexpr std::array<std::pair<const char*, std::string_view RecordFields::*>, 13> MEMBERS = {{
    {"account_id", &RecordFields::account_id},
    {"account_last_four", &RecordFields::account_last_four},
    {"account_name", &RecordFields::account_name},
    {"account_type", &RecordFields::account_type},
    {"amount", &RecordFields::amount},
    {"category", &RecordFields::category},
    {"counterparty_name", &RecordFields::counterparty_name},
    {"date", &RecordFields::date},
    {"description", &RecordFields::description},
    {"id", &RecordFields::id},
    {"institution", &RecordFields::institution},
    {"status", &RecordFields::status},
    {"tx_type", &RecordFields::tx_type},
}};

// Holds the same rows in both forms, filled once per test, so that a step can be run on each and
// the results compared. The clock stands at 2026-01-15, nine days after the newest row.
class TypedRecords : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, so that the merchant store is loaded with the scratch home
    // already in place.
    ScratchHomeTest::SetUp();
    merchants::load_merchant_store();
    for (const auto& spec : ROWS) rows.push_back(cached(spec));
    // Both vectors get their final size before filling, one slot per row. The rows are complete by
    // now too: the fields hold views into them, and a later push_back could move the rows and
    // leave those views dangling.
    records.resize(rows.size());
    fields.resize(rows.size());
    fill_analysis_records(rows, accounts, UNKNOWN_ACCOUNT_TYPE, records);
    fill_analysis_fields(rows, accounts, UNKNOWN_ACCOUNT_TYPE, fields);
  }

  // Compares the two forms member by member, with step and index in the message to tell which call
  // and row failed. A failed ASSERT ends this helper only; the test that called it goes on.
  void expect_same_texts(const char* step) const {
    ASSERT_EQ(records.size(), fields.size());
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_TRUE(records[i].is_object());
      // The exact count catches a JSON member that MEMBERS does not list, which the loop below
      // could not notice.
      EXPECT_EQ(records[i].size(), MEMBERS.size()) << step << " " << i;
      for (const auto& [name, member] : MEMBERS) {
        ASSERT_TRUE(records[i].contains(name)) << step << " " << i << " " << name;
        EXPECT_EQ(fields[i].*member, analytics::tx_text(records[i], name)) << step << " " << i << " " << name;
      }
    }
  }

  test::FixedClock clock_{test::day_at("2026-01-15")};
  test::EnvVar tz_{"TZ", "UTC"};
  // The account "gone" is used by two rows but left out here, so those rows take the path for an
  // unlisted account. The fields view these names, so the table must stay unchanged while they are
  // in use.
  AccountTable accounts = {{"chk", {"Everyday", "1234", "depository", "Chase"}},
                           {"sav", {"Savings", "9876", "depository", "Chase"}},
                           {"card", {"Sapphire", "4321", "credit", "Chase"}}};
  std::vector<store::CachedTransaction> rows;
  std::vector<AnalysisTransaction> records;
  std::vector<RecordFields> fields;
  fakes::FakeModelProvider model_;
};

TEST_F(TypedRecords, FieldsAndEveryStepMatchTheJsonForms) {
  expect_same_texts("filled");
  // The fields view the row and the account table, never copies.
  EXPECT_EQ(fields[0].description.data(), rows[0].description.view().data());
  EXPECT_EQ(fields[0].account_name.data(), accounts.at("chk").name.data());
  // Row 7 is gone1, whose account is not in the table, so it gets the type handed to the fill
  // call.
  EXPECT_EQ(fields[7].account_type, UNKNOWN_ACCOUNT_TYPE);

  // Keyed by transaction id, with type, subtype, category and subcategory in that order. The
  // entries differ on purpose: fee has a type and nothing else, xfer lacks a subtype, and rows
  // such as pend have no entry at all.
  const store::TxIntelligenceMap intel = {
      {"c1", {"expense", "one_time_expense", "Food & Dining", "Coffee & Tea"}},
      {"xfer", {"transfer", "", "Transfers & Fees", ""}},
      {"p4", {"income", "income", "Income", "Salary"}},
      {"gone1", {"expense", "expense", "Software & Subscriptions", ""}},
      {"grocer", {"expense", "one_time_expense", "Groceries", ""}},
      {"fee", {"expense", "", "", ""}},
  };
  set_record_categories(rows, intel, records);
  set_field_categories(rows, intel, fields);
  expect_same_texts("categorised");
  // The category now views the map's own string, so intel has to outlive each later use of the
  // fields, including the many copies made of them below.
  EXPECT_EQ(fields[1].category.data(), intel.at("c1").category.data());

  // Income streams form from the steady payroll.
  const MerchantProfileLookup no_profiles = [](std::string_view) { return std::nullopt; };
  // Names the one-off gift row, so the detection runs once with a token that occurs in the data
  // and, further down, once with none.
  const analytics::IncomeTokens tokens = {"ZELLE FROM AUNT"};
  const std::vector<IncomeStream> streams = detect_income_streams(fields, tokens, no_profiles);
  // Two empty lists would compare equal and prove nothing, so the test stops here unless the five
  // monthly payroll deposits have formed a stream.
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams, detect_income_streams(records, tokens, no_profiles));
  EXPECT_EQ(detect_income_streams(fields, {}), detect_income_streams(records, {}));

  const Value profiles = merchants::merchant_matches_for_descriptions(
      std::vector<std::string_view>{"ACME PAYROLL DIRECT DEP", "NETFLIX.COM", "WHOLEFDS MKT 10234"});
  const IncomeSources income = collect_income_sources(fields, profiles);
  const IncomeSources income_json = collect_income_sources(records, profiles);
  // Compared as dumped text, which also holds the order of the items to be the same.
  EXPECT_EQ(json::dump(Value(income.items)), json::dump(Value(income_json.items)));
  EXPECT_EQ(income.stream_count, income_json.stream_count);

  // Matches the gone1 row in both merchant and amount, 12.00, so the snapshot has a known
  // recurring charge to work with.
  const std::vector<Value> recurring = {{{"merchant", "NETFLIX.COM"}, {"amount", 12.0}, {"category", "Software"}}};
  const TypedSnapshot snapshot = classify_snapshot(fields, profiles, income.items, recurring, intel);
  const TypedSnapshot snapshot_json = classify_snapshot(records, profiles, income.items, recurring, intel);
  EXPECT_FALSE(snapshot.one_time_expense.empty());
  EXPECT_EQ(snapshot.text(), snapshot_json.text());
  // With the names worked out ahead, as the analysis does.
  const SnapshotNames names = prepare_snapshot_names(fields, profiles);
  // Handing over prepared names may save work but must not change a single character of the text.
  EXPECT_EQ(classify_snapshot(fields, profiles, income.items, recurring, intel, names).text(), snapshot.text());
  // Enough records that the names are worked out in several slices.
  std::vector<analytics::RecordFields> many;
  while (many.size() < 20000) many.insert(many.end(), fields.begin(), fields.end());
  // The 20 fixture rows repeated 1000 times make 20000 records. This text, made without anything
  // prepared, is the reference for the variants below that are given names or rows ahead.
  const std::string snapshot_of_many = classify_snapshot(many, profiles, income.items, recurring, intel).text();
  EXPECT_EQ(classify_snapshot(many, profiles, income.items, recurring, intel, prepare_snapshot_names(many, profiles))
                .text(),
            snapshot_of_many);
  // Groups large enough to be written in parts on several threads read as the dump of the whole.
  std::vector<analytics::RecordFields> more = many;
  TypedSnapshot large = classify_snapshot(more, profiles, income.items, recurring, intel);
  // Grows until the group holds 3 × 8192 = 24576 entries. Each lap appends another 20000 records
  // and classifies the whole list again, since the group's size is known only afterwards.
  while (large.one_time_expense.size() < 3 * 8192) {
    more.insert(more.end(), many.begin(), many.end());
    large = classify_snapshot(more, profiles, income.items, recurring, intel);
  }
  EXPECT_EQ(large.text(), json::dump(large.value()));
  // With each record's row looked up ahead (in slices), as the analysis does.
  const analytics::IntelligenceRows many_rows = analytics::intelligence_rows_of(many, intel);
  // The looked-up rows are passed by address as an optional last argument, so many_rows must live
  // through the call. They belong to exactly this list of records, in this order.
  EXPECT_EQ(classify_snapshot(many, profiles, income.items, recurring, intel, prepare_snapshot_names(many, profiles),
                              &many_rows)
                .text(),
            snapshot_of_many);
  EXPECT_EQ(analytics::build_monthly_summaries(many, many_rows), analytics::build_monthly_summaries(many, intel));
  // The matching's cleaned names are read when they are of these descriptions,
  // and passed over when they are of others.
  std::vector<std::string_view> many_descriptions;
  // One description per record, repeats included, in the order of many, so that the cleaned result
  // describes the same list that is classified below.
  for (const auto& f : many) many_descriptions.push_back(f.description);
  const analytics::CleanedDescriptions cleaned = analytics::clean_distinct_descriptions(many_descriptions);
  analytics::CleanedDescriptions wrong = cleaned;
  // Spoils the names but keeps the structure consistent: every name becomes the same word, so
  // there is one distinct name, first found at index 0, and each id points to it.
  for (std::string& name : wrong.names) name = "WRONG";
  wrong.first_of_name = {0};
  wrong.name_ids.assign(wrong.names.size(), 0);
  const std::vector<std::string_view> elsewhere = {"SOMEWHERE ELSE"};
  analytics::CleanedDescriptions other = analytics::clean_distinct_descriptions(elsewhere);
  // These names belong to a different description. If they were used for many all the same, the
  // word would show up in the snapshot and the comparison below would fail.
  other.names = {"WRONG"};
  const std::array<const analytics::CleanedDescriptions*, 2> usable = {&cleaned, &other};
  for (const analytics::CleanedDescriptions* ready : usable) {
    EXPECT_EQ(classify_snapshot(many, profiles, income.items, recurring, intel,
                                prepare_snapshot_names(many, profiles, ready))
                  .text(),
              snapshot_of_many);
  }
  // The counter-check: names that are wrong but fit these descriptions do change the text. Without
  // it, the equalities above would also pass if the prepared names were ignored altogether.
  EXPECT_NE(classify_snapshot(many, profiles, income.items, recurring, intel,
                              prepare_snapshot_names(many, profiles, &wrong))
                .text(),
            snapshot_of_many);
  // The detectors that group by cleaned name read the matching's names alike.
  std::vector<Value> many_records;
  while (many_records.size() < many.size()) many_records.insert(many_records.end(), records.begin(), records.end());
  // The detectors are overloaded, and the types of the two function pointers pick the form: fields
  // with cleaned names on one side, JSON records alone on the other. The records are repeated in
  // the same order and number as the fields, so both sides see the same history.
  const struct {
    const char* name;
    Value (*typed)(std::span<const RecordFields>, const analytics::CleanedDescriptions&);
    Value (*from_json)(std::span<const Value>);
  } detectors[] = {
      {"suspicious", analytics::detect_suspicious_charges, analytics::detect_suspicious_charges},
      {"price hikes", analytics::detect_price_hikes, analytics::detect_price_hikes},
      {"drip", analytics::detect_drip_spending, analytics::detect_drip_spending},
  };
  for (const auto& d : detectors) {
    EXPECT_EQ(json::dump(d.typed(many, cleaned)), json::dump(d.from_json(many_records))) << d.name;
  }
  // Kept outside the table because this detector takes a further argument, left empty here. The
  // text serves as the reference for both typed forms that follow.
  const std::string recurring_of_json =
      json::dump(analytics::detect_recurring_charges(std::span<const Value>(many_records), {}));
  EXPECT_EQ(json::dump(analytics::detect_recurring_charges(many, {}, cleaned)), recurring_of_json);
  // A long-lived process's form: the descriptions' facts kept, found by the cleaned names.
  EXPECT_EQ(json::dump(analytics::detect_recurring_charges(many, {}, analytics::recurring_descriptions(cleaned).get(),
                                                           &cleaned)),
            recurring_of_json);

  EXPECT_EQ(select_transactions_without_intelligence(fields, intel),
            select_transactions_without_intelligence(records, intel));
  // Stored rows still lacking a flow class are refreshed; the rest are new. The
  // model names no category, so each form asks it the same question.
  model_.configure();
  // With the model configured and its answer fixed, the three writes below can differ only through
  // the form of their input, not through what the model says.
  model_.reply("{}");
  // Each form writes over the store as `intel` describes it: the rows it read.
  const auto stored_as_read = [&intel] {
    // Each write changes the store, so without a fresh start the second form would meet the rows
    // the first one left behind. The map is returned by value, which leaves intel itself, and the
    // category views into it, untouched.
    store::wipe_all_user_tables();
    std::vector<store::TxIntelligence> stored;
    for (const auto& [id, row] : intel) {
      stored.push_back({id, row.tx_type, row.tx_subtype, row.category, row.subcategory});
    }
    store::save_tx_intelligence(stored);
    return intel;
  };
  // The helper runs while the arguments are evaluated, so the store is reset before the write
  // begins. Income, recurring charges and snapshot are the same objects in all three calls.
  const DeltaRows delta = write_delta_intelligence(fields, stored_as_read(), income.items, recurring, snapshot.doc);
  const DeltaRows delta_json =
      write_delta_intelligence(records, stored_as_read(), income.items, recurring, snapshot.doc);
  const analytics::IntelligenceRows rows_ahead = analytics::intelligence_rows_of(fields, intel);
  const DeltaRows delta_ahead =
      write_delta_intelligence(fields, stored_as_read(), income.items, recurring, snapshot.doc, &rows_ahead);
  // Makes sure the fixture exercises both kinds of row: some are new, and more are written than
  // are new, so at least one stored row was refreshed.
  EXPECT_GT(delta.new_rows, 0u);
  EXPECT_GT(delta.written.size(), delta.new_rows);
  EXPECT_EQ(delta.new_rows, delta_json.new_rows);
  EXPECT_TRUE(delta.written == delta_json.written);
  EXPECT_EQ(delta_ahead.new_rows, delta.new_rows);
  EXPECT_TRUE(delta_ahead.written == delta.written);
  const std::vector<std::string> prompts = model_.prompts();
  // One prompt per write. The count is asserted because the lines below index into the list.
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[0], prompts[1]);
  EXPECT_EQ(prompts[0], prompts[2]);
}

}  // namespace
}  // namespace kiru::analysis

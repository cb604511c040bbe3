// The detectors' two entry points, JSON records and records' fields, must give
// one report: the same bytes on the same records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analytics/bank_fees.h"
#include "analytics/category_spending.h"
#include "analytics/distinct_merchant_names.h"
#include "analytics/drip_spending.h"
#include "analytics/duplicate_services.h"
#include "analytics/monthly_summaries.h"
#include "analytics/name_cleaning.h"
#include "analytics/price_hikes.h"
#include "analytics/record_fields.h"
#include "analytics/recurring_charges.h"
#include "analytics/suspicious_charges.h"
#include "support/clock.h"
#include "support/env.h"

namespace kiru::analytics {
namespace {

using json::Value;

const Value GONE = Value::value_t::discarded;

// A posted card purchase on a checking account; `changes` set members (a
// discarded value drops the member).
Value detector_record(std::string id, const char* description, const char* date, const char* amount,
             std::map<std::string, Value> changes = {}) {
  Value tx = {{"account_id", "acc-chk"},    {"account_last_four", "1234"}, {"account_name", "Everyday"},
              {"account_type", "checking"}, {"amount", amount},            {"category", "Entertainment"},
              {"counterparty_name", ""},    {"date", date},                {"description", description},
              {"id", std::move(id)},        {"institution", "First Bank"}, {"status", "posted"},
              {"tx_type", "card_payment"}};
  for (auto& [key, value] : changes) {
    if (value.is_discarded()) {
      tx.erase(key);
    } else {
      tx[key] = std::move(value);
    }
  }
  return tx;
}

// Enough of every kind that each detector reports something: steady monthly
// services (one of them dearer at the end), a small daily habit, fees, a first
// large charge on a card, a charge booked twice, and records the detectors must
// pass over or read with care.
std::vector<Value> detector_fixture() {
  std::vector<Value> txs;
  int n = 0;
  const auto add = [&](const char* description, const char* date, const char* amount,
                       std::map<std::string, Value> changes = {}) {
    txs.push_back(detector_record("t" + std::to_string(++n), description, date, amount, std::move(changes)));
  };
  for (const char* date : {"2024-01-05", "2024-02-05", "2024-03-05", "2024-04-05"}) add("NETFLIX.COM", date, "-15.99");
  add("HULU", "2024-01-08", "-11.99");
  add("HULU", "2024-02-08", "-11.99");
  add("HULU", "2024-03-08", "-11.99");
  add("HULU", "2024-04-08", "-14.99");
  for (const char* date : {"2024-03-01", "2024-03-09", "2024-03-17", "2024-03-25", "2024-04-02", "2024-04-10"}) {
    add("BLUE BOTTLE COFFEE", date, "-4.50", {{"category", "Food & Dining"}, {"tx_type", "pos"}});
  }
  add("OVERDRAFT FEE", "2024-03-12", "-35.00", {{"category", "Transfers & Fees"}, {"tx_type", "fee"}});
  add("MONTHLY MAINTENANCE FEE", "2024-04-01", "-12.00", {{"tx_type", "service_charge"}, {"category", ""}});
  add("CAMERA WORLD", "2024-04-15", "2400.00",
      {{"account_type", "credit"}, {"account_id", "acc-card"}, {"category", "Shopping"}});
  add("CAMERA WORLD REFUND", "2024-04-20", "-80.00",
      {{"account_type", "credit"}, {"account_id", "acc-card"}, {"category", "Shopping"}});
  add("CORNER CAFE", "2024-04-12", "-42.00", {{"category", "Food & Dining"}});
  add("CORNER CAFE", "2024-04-12", "-42.00", {{"category", "Food & Dining"}});
  add("CORNER CAFE", "2024-04-18", "-42.00", {{"category", "Food & Dining"}, {"status", "pending"}});
  add("ACME PAYROLL", "2024-04-15", "2500.00",
      {{"account_type", "depository"}, {"tx_type", "deposit"}, {"category", "Income"}});
  add("SHELL OIL", "2024-04-03", "-60.00", {{"account_type", "unknown"}, {"category", "Transportation"}});
  add("BOOK NOOK", "2024-04-04", "-9.00",
      {{"status", GONE}, {"tx_type", GONE}, {"account_type", GONE}, {"id", GONE}, {"counterparty_name", GONE}});
  add("CASH DEPOSIT", "2024-04-06", "100.00", {{"category", GONE}, {"tx_type", "deposit"}});
  add("TOY TOWN", "2024-04-07", "-99.00", {{"amount", -99.0}, {"category", "Shopping"}});
  add("ODD DATE", "2024-4", "-5.00", {{"tx_type", Value(7)}});
  txs.push_back(Value());
  return txs;
}

std::vector<RecordFields> fields_of_records(const std::vector<Value>& records) {
  std::vector<RecordFields> fields(records.size());
  read_record_fields(records, fields);
  return fields;
}

class DetectorForms : public ::testing::Test {
 protected:
  RecurringProfileLookup lookup() const {
    return [](std::string_view key) -> std::optional<RecurringProfile> {
      for (const char* name : {"NETFLIX.COM", "HULU"}) {
        if (key != normalize_merchant_name(name)) continue;
        return RecurringProfile{name, "", "Video Streaming", false, true, true, "subscription"};
      }
      return std::nullopt;
    };
  }

  test::EnvVar tz_{"TZ", "UTC"};
  test::FixedClock clock_{test::day_at("2024-05-01")};
};

// Each report from the records' fields and from the records themselves, by name.
struct FormCase {
  const char* name;
  Value from_json;
  Value from_fields;
  const char* list;  // what must not be empty, so that the comparison means something
};

std::vector<FormCase> both_forms(const std::vector<Value>& records, const RecurringProfileLookup& lookup) {
  const std::vector<RecordFields> fields = fields_of_records(records);
  store::TxIntelligenceMap intel;
  for (const auto& [id, category, subcategory] : {std::tuple{"t1", "Entertainment", "Streaming"},
                                                  std::tuple{"t9", "Food & Dining", ""},
                                                  std::tuple{"t21", "Transfers & Fees", ""}}) {
    intel[id] = {"", "", category, subcategory};
  }
  const Value recurring = detect_recurring_charges(records, lookup);
  std::vector<std::string_view> descriptions;
  for (const RecordFields& f : fields) descriptions.push_back(f.description);
  const CleanedDescriptions cleaned = clean_distinct_descriptions(descriptions);
  return {
      {"recurring", recurring, detect_recurring_charges(fields, lookup), "recurring_charges"},
      {"suspicious", detect_suspicious_charges(records), detect_suspicious_charges(fields), "suspicious_transactions"},
      {"categories", spending_by_category(records), spending_by_category(fields), "spending_by_category"},
      {"price hikes", detect_price_hikes(records), detect_price_hikes(fields), "price_hikes"},
      {"drip", detect_drip_spending(records), detect_drip_spending(fields), "drip_charges"},
      {"fees", detect_bank_fees(records), detect_bank_fees(fields), "fees"},
      {"months", build_monthly_summaries(records, intel), build_monthly_summaries(fields, intel), "2024-04"},
      {"duplicates", detect_duplicate_services(records, nullptr, lookup),
       detect_duplicate_services(fields, nullptr, lookup), "duplicate_groups"},
      {"duplicates of a report", detect_duplicate_services(records, &recurring, lookup),
       detect_duplicate_services(fields, &recurring, lookup), "duplicate_groups"},
      // With the descriptions worked out ahead, from all records or from only half of them.
      {"recurring, descriptions known", recurring,
       detect_recurring_charges(fields, lookup, recurring_descriptions(fields).get()), "recurring_charges"},
      {"recurring, descriptions known from their cleaned names", recurring,
       detect_recurring_charges(fields, lookup, recurring_descriptions(cleaned).get()), "recurring_charges"},
      {"recurring, half the descriptions known", recurring,
       detect_recurring_charges(
           fields, lookup,
           recurring_descriptions(std::span<const RecordFields>(fields).first(fields.size() / 2)).get()),
       "recurring_charges"},
      // Each distinct description looked up once, by the records' cleaned names.
      {"recurring, descriptions known, by cleaned name", recurring,
       detect_recurring_charges(fields, lookup, recurring_descriptions(cleaned).get(), &cleaned), "recurring_charges"},
      {"recurring, half the descriptions known, by cleaned name", recurring,
       detect_recurring_charges(
           fields, lookup,
           recurring_descriptions(std::span<const RecordFields>(fields).first(fields.size() / 2)).get(), &cleaned),
       "recurring_charges"},
  };
}

TEST_F(DetectorForms, EachReportIsTheSameFromFieldsAsFromJson) {
  // Once, and enough times over that the JSON records are read in several slices.
  const std::vector<Value> once = detector_fixture();
  std::vector<Value> many;
  for (int copy = 0; copy < 15; ++copy) {
    for (Value tx : once) {
      if (tx.is_object() && tx.contains("id")) tx["id"] = tx["id"].get<std::string>() + "-" + std::to_string(copy);
      many.push_back(std::move(tx));
    }
  }
  ASSERT_GT(many.size(), 300u);
  for (const std::vector<Value>* records : {&once, static_cast<const std::vector<Value>*>(&many)}) {
    const std::vector<FormCase> cases = both_forms(*records, lookup());
    for (const auto& c : cases) {
      EXPECT_EQ(json::dump(c.from_fields), json::dump(c.from_json)) << c.name << " of " << records->size();
      const Value* list = json::find(c.from_json, c.list);
      EXPECT_TRUE(list != nullptr && !list->empty()) << c.name << " of " << records->size();
    }
    // A first large charge on the card and a purchase booked twice.
    if (records == &once) {
      EXPECT_EQ(cases[1].from_json["count"], 3) << json::dump(cases[1].from_json);
    }
  }
}

// Enough records that the recurring detector works out their occurrences in
// several slices: each form, the descriptions' facts known or not, gives the report
// of the JSON records.
TEST_F(DetectorForms, RecurringReportOfManySlicesIsTheJsonOne) {
  std::vector<Value> records;
  for (int copy = 0; records.size() < 3 * 8192; ++copy) {
    for (Value tx : detector_fixture()) {
      if (tx.is_object() && tx.contains("id")) tx["id"] = tx["id"].get<std::string>() + "-" + std::to_string(copy);
      records.push_back(std::move(tx));
    }
  }
  const std::vector<RecordFields> fields = fields_of_records(records);
  std::vector<std::string_view> descriptions;
  for (const RecordFields& f : fields) descriptions.push_back(f.description);
  const CleanedDescriptions cleaned = clean_distinct_descriptions(descriptions);
  const std::string expected = json::dump(detect_recurring_charges(records, lookup()));
  ASSERT_NE(expected.find("\"occurrences\""), std::string::npos);
  EXPECT_EQ(json::dump(detect_recurring_charges(fields, lookup(), cleaned)), expected);
  EXPECT_EQ(json::dump(detect_recurring_charges(fields, lookup(), recurring_descriptions(cleaned).get(), &cleaned)),
            expected);
  const auto half_known = recurring_descriptions(std::span<const RecordFields>(fields).first(10));
  EXPECT_EQ(json::dump(detect_recurring_charges(fields, lookup(), half_known.get(), &cleaned)), expected);
}

// Fields cannot tell a missing category from an empty one; the JSON form keeps
// reading a record without one as "Uncategorized", spending of no category.
TEST_F(DetectorForms, JsonRecordWithoutCategoryStaysUncategorized) {
  const auto book = [](Value category) {
    return std::vector<Value>{detector_record("a", "BOOK NOOK", "2024-04-04", "-9.00", {{"category", category}})};
  };
  const std::vector<Value> without = book(GONE);
  const std::vector<Value> empty = book("");
  EXPECT_EQ(json::dump(spending_by_category(without)),
            json::dump(spending_by_category(fields_of_records(book("Uncategorized")))));
  EXPECT_EQ(spending_by_category(without)["total_spending"], "$9.00");
  EXPECT_EQ(spending_by_category(without)["uncategorized_spending"], "$9.00");
  EXPECT_TRUE(spending_by_category(without)["spending_by_category"].empty());
  EXPECT_EQ(json::dump(spending_by_category(fields_of_records(without))), json::dump(spending_by_category(empty)));
  EXPECT_EQ(spending_by_category(empty)["total_spending"], "$9.00");
}

}  // namespace
}  // namespace kiru::analytics

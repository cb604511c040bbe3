/*
 * Checks that reading the known text members of a JSON record in one go gives the same answers as
 * looking each one up by name. One set of awkward records feeds both tests. The first compares
 * every field, read singly and in batches, with tx_text; the second compares the amount, spending
 * and income answers taken from the read fields with those taken from the record itself.
 */
#include "analytics/record_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/tx_members.h"

namespace kiru::analytics {
namespace {

using json::Value;

// The order must match field_texts, since the test pairs name and text by index; a name added here
// needs its field there at the same place.
constexpr std::string_view RECORD_FIELD_NAMES[] = {
    "account_id", "account_last_four", "account_name", "account_type", "amount", "category", "counterparty_name",
    "date",       "description",       "id",           "institution",  "status", "tx_type",
};

// The views outlive the RecordFields when a temporary is passed, as the first test does, so they
// must not point into the struct itself.
std::vector<std::string_view> field_texts(const RecordFields& f) {
  return {f.account_id, f.account_last_four, f.account_name, f.account_type, f.amount, f.category,
          f.counterparty_name, f.date, f.description, f.id, f.institution, f.status, f.tx_type};
}

// Each text carries its own name and the tag, such as date=whole, so a value put in the wrong
// field or kept from another record is seen. The three members set afterwards get values that the
// flow tests can interpret.
Value full_record(std::string_view tag) {
  Value record = Value::object();
  for (const auto name : RECORD_FIELD_NAMES) record[std::string(name)] = std::string(name) + "=" + std::string(tag);
  record["amount"] = "-12.50";
  record["account_type"] = "checking";
  record["tx_type"] = "card_payment";
  return record;
}

// Records as the scans meet them: whole, with members missing, with other
// members before, between and after the known ones, with members that are not
// text, and values that are not objects.
std::vector<Value> record_field_cases() {
  std::vector<Value> cases;
  cases.push_back(full_record("whole"));
  Value missing = full_record("missing");
  for (const char* name : {"account_id", "date", "description", "tx_type"}) missing.erase(name);
  cases.push_back(missing);
  Value extra = full_record("extra");
  // Near misses of the known names: account_idx is one letter longer than account_id and tx_typ
  // one shorter than tx_type, so matching by prefix would fail.
  for (const char* name : {"a", "account_idx", "amount_", "b", "cat", "id_", "status0", "tx_typ", "tx_type_", "zzz"}) {
    extra[name] = "x";
  }
  cases.push_back(extra);
  Value typed = full_record("typed");
  typed["amount"] = -12.5;
  typed["id"] = nullptr;
  typed["status"] = Value::array({"posted"});
  // The nested object holds a category of its own, which must not be mistaken for the record's.
  typed["category"] = Value::object({{"category", "Shopping"}});
  cases.push_back(typed);
  cases.push_back(Value::object({{"tx_type", "deposit"}}));
  cases.push_back(Value::object({{"zz", "deposit"}, {"account_id", "only"}}));
  cases.push_back(Value::object());
  cases.push_back(Value::array({"id", "tx1"}));
  cases.push_back(Value());
  cases.push_back(Value("description"));
  Value credit = full_record("credit");
  credit["account_type"] = "credit";
  credit["amount"] = "40";
  cases.push_back(credit);
  Value payroll = full_record("payroll");
  payroll["amount"] = "900";
  payroll["tx_type"] = "transfer";
  payroll["description"] = "ACME PAYROLL";
  cases.push_back(payroll);
  Value deposit = full_record("deposit");
  deposit["amount"] = "2500.00";
  deposit["tx_type"] = "deposit";
  cases.push_back(deposit);
  return cases;
}

TEST(RecordFields, ReadsEveryMemberAsTheLookUpDoes) {
  const std::vector<Value> cases = record_field_cases();
  // Several records are walked side by side: read them in runs of every length,
  // so that walks end early, late and past the batch's edge, into one reused
  // buffer, so that nothing of an earlier record stays behind.
  std::vector<RecordFields> read(cases.size());
  for (size_t length = 1; length <= cases.size(); ++length) {
    // Thirteen cases give 13 + 12 + ... + 1 = 91 runs. The buffer keeps thirteen entries
    // throughout, so just the first length entries belong to the current run.
    for (size_t first = 0; first + length <= cases.size(); ++first) {
      const std::span<const Value> run(cases.data() + first, length);
      read_record_fields(run, read);
      for (size_t i = 0; i < length; ++i) {
        const Value& record = run[i];
        const auto texts = field_texts(read[i]);
        const auto one = field_texts(read_record_fields(record));
        for (size_t f = 0; f < texts.size(); ++f) {
          const std::string_view name = RECORD_FIELD_NAMES[f];
          EXPECT_EQ(texts[f], analytics::tx_text(record, name)) << record << " " << name;
          EXPECT_EQ(one[f], analytics::tx_text(record, name)) << record << " " << name;
        }
      }
    }
  }
}

TEST(RecordFields, FlowTestsAnswerAsOnTheRecord) {
  const analytics::IncomeTokens no_tokens;
  const analytics::IncomeTokens payroll = {analytics::normalize_merchant_name("ACME PAYROLL")};
  for (const Value& record : record_field_cases()) {
    const analytics::FlowFields flow = read_record_fields(record).flow();
    EXPECT_EQ(flow.amount, analytics::tx_amount(record)) << record;
    EXPECT_EQ(analytics::is_spending_outflow(flow), analytics::is_spending_outflow(record)) << record;
    EXPECT_EQ(analytics::is_income_inflow(flow, no_tokens), analytics::is_income_inflow(record, no_tokens)) << record;
    EXPECT_EQ(analytics::is_income_inflow(flow, payroll), analytics::is_income_inflow(record, payroll)) << record;
  }
  // The token admits the payroll transfer: the description is read.
  Value transfer = full_record("payroll");
  transfer["amount"] = "900";
  transfer["tx_type"] = "transfer";
  transfer["description"] = "ACME PAYROLL";
  // A transfer is not income by its type alone; with the matching token the answer is the amount,
  // 900.0, and without it nullopt.
  EXPECT_EQ(analytics::is_income_inflow(read_record_fields(transfer).flow(), payroll), 900.0);
  EXPECT_EQ(analytics::is_income_inflow(read_record_fields(transfer).flow(), no_tokens), std::nullopt);
}

}  // namespace
}  // namespace kiru::analytics

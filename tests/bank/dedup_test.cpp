/*
 * Checks the rule that drops a pending transaction when its posted twin is known, using one table
 * of cases for both bank records and store rows. Each case is turned into the record type under
 * test, its posted keys are collected into a set, and the pending rows are then filtered against
 * that set. The collecting has to come first, since the filter knows only what the set holds.
 * Further tests cover a set shared between lists, the amount's sign, the id filter and the
 * spending lines.
 */
#include "bank/dedup.h"
#include "bank/dedup_testing.h"

#include <gtest/gtest.h>

namespace kiru::bank {
namespace {

struct Tx {
  const char* id;
  const char* account;
  const char* date;
  const char* amount;
  const char* status;
};

// Works for any record type that has these five fields; the rest keep their defaults, so a case
// cannot depend on them.
template <class Record>
std::vector<Record> make(const std::vector<Tx>& txs) {
  std::vector<Record> out;
  for (const Tx& t : txs) {
    Record r;
    r.id = t.id;
    r.account_id = t.account;
    r.date = t.date;
    r.amount = t.amount;
    r.status = t.status;
    out.push_back(std::move(r));
  }
  return out;
}

// Returns the surviving ids in list order, so the caller's comparison also catches a filter that
// reorders rows.
template <class Record>
std::vector<std::string> dedup_ids(const std::vector<Tx>& txs) {
  auto list = make<Record>(txs);
  PostedSet posted;
  collect_posted_dedup_keys(list, posted);
  drop_pending_with_posted_twin(list, posted);
  std::vector<std::string> ids;
  for (const auto& r : list) ids.push_back(r.id);
  return ids;
}

struct DedupCase {
  const char* name;
  std::vector<Tx> txs;
  std::vector<std::string> kept;
};

// A twin must agree in account, date and amount, where the amount is compared as text after its
// leading minus signs are removed. That is why -12.50 matches 12.50 but -12.5 does not, and why
// +7.00 stays apart from 7.00. The status must be exactly "posted" or "pending" in lower case. The
// last case guards the key's layout: joined with plain colons, account a with date b:c and account
// a:b with date c would both read a:b:c.
const std::vector<DedupCase>& dedup_cases() {
  static const std::vector<DedupCase> cases = {
      {"posted removes its negative pending twin",
       {{"p", "a", "2024-03-01", "-12.50", "pending"}, {"q", "a", "2024-03-01", "12.50", "posted"}},
       {"q"}},
      {"posted 25.00 and pending -25.00",
       {{"q", "a", "2024-03-01", "25.00", "posted"}, {"p", "a", "2024-03-01", "-25.00", "pending"}},
       {"q"}},
      {"12.5 and 12.50 are different amounts",
       {{"p", "a", "2024-03-01", "-12.5", "pending"}, {"q", "a", "2024-03-01", "12.50", "posted"}},
       {"p", "q"}},
      {"every leading minus goes",
       {{"p", "a", "d", "--7.00", "pending"}, {"q", "a", "d", "7.00", "posted"}},
       {"q"}},
      {"a plus sign stays",
       {{"p", "a", "d", "+7.00", "pending"}, {"q", "a", "d", "7.00", "posted"}},
       {"p", "q"}},
      {"each account only drops its own",
       {{"p1", "a1", "d", "-5", "pending"},
        {"p2", "a2", "d", "-5", "pending"},
        {"q1", "a1", "d", "5", "posted"}},
       {"p2", "q1"}},
      {"one day apart",
       {{"p", "a", "2024-03-01", "-5", "pending"}, {"q", "a", "2024-03-02", "5", "posted"}},
       {"p", "q"}},
      {"only pending stays whole",
       {{"p1", "a", "d", "-5", "pending"}, {"p2", "a", "d", "-5", "pending"}},
       {"p1", "p2"}},
      {"status is case-sensitive",
       {{"p", "a", "d", "-5", "Pending"},
        {"q", "a", "d", "5", "POSTED"},
        {"r", "a", "d", "-5", "pending"}},
       {"p", "q", "r"}},
      {"posted twins are never removed; order kept",
       {{"q1", "a", "d", "5", "posted"},
        {"x", "a", "e", "1", ""},
        {"p", "a", "d", "5", "pending"},
        {"q2", "a", "d", "-5", "posted"}},
       {"q1", "x", "q2"}},
      {"field boundaries do not blur",
       {{"p", "a", "b:c", "1", "pending"}, {"q", "a:b", "c", "1", "posted"}},
       {"p", "q"}},
  };
  return cases;
}

// EXPECT lets the remaining cases run after a failure, and the case name tells which one broke.
TEST(PendingPostedDedup, BankRecordsAndStoreRowsFollowOneRule) {
  for (const auto& c : dedup_cases()) {
    EXPECT_EQ(dedup_ids<BankTransaction>(c.txs), c.kept) << c.name;
    EXPECT_EQ(dedup_ids<store::CachedTransaction>(c.txs), c.kept) << c.name;
  }
}

TEST(PendingPostedDedup, TwinsInAnotherListStay) {
  auto posted_list = make<BankTransaction>({{"q", "a", "d", "5", "posted"}});
  auto pending_list = make<store::CachedTransaction>({{"p", "a", "d", "-5", "pending"}});
  PostedSet posted;
  // The only row is pending and adds no key, so the set stays empty and the filter keeps the row.
  collect_posted_dedup_keys(pending_list, posted);
  drop_pending_with_posted_twin(pending_list, posted);
  EXPECT_EQ(pending_list.size(), 1u);
  // A set filled from one list applies across record kinds.
  collect_posted_dedup_keys(posted_list, posted);
  // The set now holds the posted row's key for account a, day d and amount 5. The pending -5
  // reduces to the same key and goes, although the posted row is in another list and of another
  // type.
  drop_pending_with_posted_twin(pending_list, posted);
  EXPECT_TRUE(pending_list.empty());
}

// Only minus signs at the very start are removed. A leading space stops the removal, an inner
// minus stays, and a text of nothing but minus signs becomes empty.
TEST(PendingPostedDedup, UnsignedAmount) {
  EXPECT_EQ(unsigned_amount("-12.50"), "12.50");
  EXPECT_EQ(unsigned_amount("--7.00"), "7.00");
  EXPECT_EQ(unsigned_amount(" -1"), " -1");
  EXPECT_EQ(unsigned_amount("---"), "");
  EXPECT_EQ(unsigned_amount("1-2"), "1-2");
}

// An element is kept only if it has a non-empty text id that is not in the set. A number, an empty
// text, a missing id or a value that is not an object is refused even when the set is empty.
TEST(ListHelpers, KeepIdsNotInSet) {
  const std::unordered_set<std::string> none;
  const std::unordered_set<std::string> seen = {"t1"};
  EXPECT_TRUE(keep_json_ids_not_in_set({{"id", "t1"}}, none));
  EXPECT_FALSE(keep_json_ids_not_in_set({{"id", "t1"}}, seen));
  EXPECT_TRUE(keep_json_ids_not_in_set({{"id", "t2"}}, seen));
  EXPECT_FALSE(keep_json_ids_not_in_set({{"id", 7}}, none));
  EXPECT_FALSE(keep_json_ids_not_in_set({{"id", ""}}, none));
  EXPECT_FALSE(keep_json_ids_not_in_set({{"name", "x"}}, none));
  EXPECT_FALSE(keep_json_ids_not_in_set("t1", none));
}

// Lines follow the map's alphabetical order. 45.125 is exact in binary and lies halfway, so it
// rounds to the even digit and prints as 45.12. Only a positive outlier adds the note, here with
// 120 - 20 = 100 as recurring spend; the 0 and the -3 are ignored.
TEST(ListHelpers, CategorySpendLines) {
  std::map<std::string, double> amounts = {{"Dining", 45.125}, {"Groceries", 80}, {"Shopping", 120}};
  std::map<std::string, double> outliers = {{"Shopping", 20}, {"Groceries", 0}, {"Dining", -3}};
  EXPECT_EQ(format_category_spend_lines(amounts, outliers),
            (std::vector<std::string>{
                "- Dining: $45.12",
                "- Groceries: $80.00",
                "- Shopping: $120.00 (includes $20.00 from one-time outlier purchases \u2014 "
                "recurring spend is $100.00)",
            }));
  EXPECT_EQ(format_category_spend_lines({{"Shopping", 120}}, {}),
            std::vector<std::string>{"- Shopping: $120.00"});
}

}  // namespace
}  // namespace kiru::bank

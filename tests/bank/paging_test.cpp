#include "bank/paging.h"

#include <gtest/gtest.h>

#include "bank_fixture.h"
#include "common/log.h"
#include "store/transactions.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;

const std::string TX_PATH = "/accounts/acc_1/transactions";

// The perf lines, which go through the logger at debug level (so KIRU_LOG
// silences them); any other perf line fails the test.
std::vector<std::string> perf_lines(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& line : cap.lines()) {
    if (!line.message.starts_with("[Teller][perf] ")) continue;
    EXPECT_TRUE(line.level == log::Level::Debug && !line.raw) << line.message;
    out.push_back(line.message);
  }
  return out;
}

std::vector<std::string> ids_of(const std::vector<BankTransaction>& txs) {
  std::vector<std::string> out;
  for (const auto& tx : txs) out.push_back(tx.id);
  return out;
}

std::unordered_set<std::string> id_range(size_t first, size_t last) {
  std::unordered_set<std::string> ids;
  for (size_t i = first; i <= last; ++i) ids.insert(fmt::format("txn_{:04}", i));
  return ids;
}

class PagingTest : public ::testing::Test {
 protected:
  Result<std::vector<BankTransaction>> sync(const std::unordered_set<std::string>& known = {}) {
    return sync_account_transactions(teller_.client(), "tok", "acc_1", known);
  }
  FakeTeller teller_;
  log::Capture cap_;
};

TEST_F(PagingTest, WalksPagesAfterTheLastIdUntilAShortPage) {
  teller_.serve_transactions("acc_1", 600);
  auto txs = sync();
  ASSERT_TRUE(txs.has_value()) << txs.error();
  EXPECT_EQ(teller_.targets(), (std::vector<std::string>{
                                   TX_PATH + "?count=250",
                                   TX_PATH + "?count=250&from_id=txn_0250",
                                   TX_PATH + "?count=250&from_id=txn_0500",
                               }));
  ASSERT_EQ(txs->size(), 600u);
  EXPECT_EQ(txs->front().id, "txn_0001");
  EXPECT_EQ(txs->back().id, "txn_0600");
  EXPECT_EQ(txs->back().account_id, "acc_1");

  auto lines = perf_lines(cap_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("[Teller][perf] sync acc_1 page 1 fetched=250 new=250 fetch_time="))
      << lines[0];
  EXPECT_TRUE(lines[2].starts_with("[Teller][perf] sync acc_1 page 3 fetched=100 new=100 fetch_time="))
      << lines[2];
  EXPECT_TRUE(lines[3].starts_with("[Teller][perf] sync acc_1 DONE in ")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with(", 3 pages, 600 new txns")) << lines[3];
  for (const auto& r : teller_.server().requests()) {
    EXPECT_NE(r.client_cert_subject.find("kiru-test-client"), std::string::npos);
  }
}

TEST_F(PagingTest, AnEmptyThirdPageEndsTheWalk) {
  teller_.serve_transactions("acc_1", 500);
  auto txs = sync();
  ASSERT_TRUE(txs.has_value()) << txs.error();
  EXPECT_EQ(txs->size(), 500u);
  EXPECT_EQ(teller_.server().request_count(), 3u);
  auto lines = perf_lines(cap_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].starts_with("[Teller][perf] sync acc_1 page 3 EMPTY in ")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(", 3 pages, 500 new txns")) << lines[3];
}

TEST_F(PagingTest, KnownRecordsAreDroppedAndDecideWhetherToGoOn) {
  teller_.serve_transactions("acc_1", 600);
  // A full first page, every record stored: one request, nothing new.
  auto none = sync(id_range(1, 600));
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(teller_.server().request_count(), 1u);
  EXPECT_TRUE(perf_lines(cap_)[0].find("fetched=250 new=0 ") != std::string::npos);

  // Only the first record new: the next page starts after the (known) last record.
  teller_.server().clear_records();
  auto known = id_range(2, 600);
  auto one = sync(known);
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(ids_of(*one), std::vector<std::string>{"txn_0001"});
  EXPECT_EQ(teller_.targets(), (std::vector<std::string>{TX_PATH + "?count=250",
                                                         TX_PATH + "?count=250&from_id=txn_0250"}));
}

TEST_F(PagingTest, AFailedPageFailsTheWholeWalk) {
  teller_.server().on("GET", TX_PATH, [](const fakes::RecordedRequest& r) {
    if (r.query.find("from_id") != std::string::npos) {
      return FakeResponse::json(502, "upstream down");
    }
    json::Value page = json::Value::array();
    for (int i = 1; i <= 250; ++i) page.push_back(bank_element(fmt::format("p1_{}", i)));
    return FakeResponse::json(200, json::dump(page));
  });
  auto txs = sync();
  ASSERT_FALSE(txs.has_value());
  EXPECT_EQ(txs.error(), "Teller API error (502 Bad Gateway): upstream down");
  EXPECT_EQ(teller_.server().request_count(), 2u);
  for (const auto& line : perf_lines(cap_)) EXPECT_EQ(line.find("DONE"), std::string::npos);

  teller_.server().on("GET", TX_PATH, FakeResponse::json(200, R"({"transactions":[]})"));
  txs = sync();
  ASSERT_FALSE(txs.has_value());
  EXPECT_TRUE(txs.error().starts_with("error decoding response body")) << txs.error();
}

TEST_F(PagingTest, AServerThatIgnoresFromIdDoesNotLoopOrDuplicate) {
  json::Value page = json::Value::array();
  for (int i = 1; i <= 250; ++i) page.push_back(bank_element(fmt::format("txn_{:04}", i)));
  teller_.server().on("GET", TX_PATH, FakeResponse::json(200, json::dump(page)));
  auto txs = sync();
  ASSERT_TRUE(txs.has_value()) << txs.error();
  EXPECT_EQ(txs->size(), 250u);
  EXPECT_EQ(teller_.server().request_count(), 2u);
  EXPECT_TRUE(perf_lines(cap_).back().ends_with(", 2 pages, 250 new txns"));

  // A repeat that overlaps the previous page brings only its unseen records.
  teller_.server().clear_records();
  json::Value second = json::Value::array();
  for (int i = 126; i <= 375; ++i) second.push_back(bank_element(fmt::format("txn_{:04}", i)));
  teller_.server().enqueue(FakeResponse::json(200, json::dump(page)));
  teller_.server().enqueue(FakeResponse::json(200, json::dump(second)));
  teller_.server().enqueue(FakeResponse::json(200, json::dump(second)));
  txs = sync();
  ASSERT_TRUE(txs.has_value()) << txs.error();
  EXPECT_EQ(txs->size(), 375u);
  EXPECT_EQ(teller_.server().request_count(), 3u);
}

TEST(ParseBankTransactions, MembersOfTheWrongTypeTakeDefaults) {
  auto elements = json::parse(R"([
    {"id":"t1","amount":"-12.50","date":"2024-03-01","description":"COFFEE",
     "details":{"category":"dining","counterparty":{"name":"Cafe","type":"organization"}},
     "type":"card_payment","status":"posted","running_balance":"1"},
    {"id":"t2","amount":12.5,"details":{"category":3,"counterparty":null}},
    {"amount":"1"},
    42
  ])");
  ASSERT_TRUE(elements.has_value());
  auto txs = parse_bank_transactions(*elements, "acc_9");
  ASSERT_EQ(txs.size(), 4u);
  EXPECT_EQ(txs[0], (BankTransaction{"t1", "-12.50", "2024-03-01", "COFFEE", "dining", "Cafe",
                                     "card_payment", "posted", "acc_9"}));
  EXPECT_EQ(txs[1], (BankTransaction{"t2", "0", "", "", "", "", "", "", "acc_9"}));
  EXPECT_EQ(txs[2], (BankTransaction{"", "1", "", "", "", "", "", "", "acc_9"}));
  EXPECT_EQ(txs[3], (BankTransaction{"", "0", "", "", "", "", "", "", "acc_9"}));
}

TEST(ToCachedTransactions, CopiesTextsAndMarksTheSource) {
  BankTransaction tx{"t1", "-3.00", "2024-01-02", "DESC", "groceries", "Shop", "debit", "pending",
                     "acc"};
  auto rows = to_cached_transactions({tx, BankTransaction{}});
  ASSERT_EQ(rows.size(), 2u);
  store::CachedTransaction expected{"t1",    "acc",     "-3.00", "2024-01-02", "DESC",  "groceries",
                                    "Shop",  "debit",   "pending", false,      "",      "teller"};
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(rows[1].source_type, "teller");
  EXPECT_FALSE(rows[1].excluded);
  EXPECT_EQ(rows[1].merchant_override, "");
}

class HourlySyncTest : public BankHome {
 protected:
  FakeTeller teller_;
};

TEST_F(HourlySyncTest, AddsTheNewRowsToTheCounterAndTheStore) {
  store::CachedTransaction stored;
  stored.id = "txn_0001";
  stored.account_id = "acc_1";
  stored.amount = "-1.00";
  stored.date = "2024-01-01";
  store::upsert_transactions({stored});

  teller_.serve_transactions("acc_1", 4);
  std::atomic<uint64_t> counter{5};
  hourly_sync_account("acc_1", "tok", teller_.client(), counter);
  EXPECT_EQ(counter.load(), 8u);

  auto rows = store::get_account_transactions("acc_1");
  ASSERT_EQ(rows.size(), 4u);
  size_t teller_rows = 0;
  for (const auto& row : rows) {
    if (row.id != "txn_0001" && row.source_type == "teller" && row.description == "COFFEE SHOP") {
      ++teller_rows;
    }
  }
  EXPECT_EQ(teller_rows, 3u);

  // Nothing new: nothing written, counter unchanged.
  hourly_sync_account("acc_1", "tok", teller_.client(), counter);
  EXPECT_EQ(counter.load(), 8u);
}

TEST_F(HourlySyncTest, AFailedFetchIsLoggedAndAddsNothing) {
  teller_.server().on("GET", TX_PATH, FakeResponse::json(503, "maintenance"));
  std::atomic<uint64_t> counter{0};
  log::Capture cap;
  hourly_sync_account("acc_1", "tok", teller_.client(), counter);
  EXPECT_EQ(counter.load(), 0u);
  EXPECT_TRUE(store::get_account_transactions("acc_1").empty());
  bool logged = false;
  for (const auto& line : cap.lines()) {
    if (line.message ==
        "[Timer] Failed to sync acc_1: Teller API error (503 Service Unavailable): maintenance") {
      logged = line.level == log::Level::Warn;
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace kiru::bank::testing

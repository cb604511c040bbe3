// The save of a newly linked enrollment against the fake bank: the stored entry,
// relinking, entries of other shapes, the first transaction pull, and the list
// lock under concurrent saves.
#include "bank/enrollment_save.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/log.h"
#include "link_fixture.h"
#include "store/transactions.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;

// Takes the scratch HOME, the stored client certificate and the fake bank from LinkHome; each save
// below runs against these.
class EnrollmentSave : public LinkHome {};

// Gives an empty text for a success, so comparing with an expected message also fails when a save
// unexpectedly went through, and error() is not called on a result that holds a value.
std::string error_of(const Result<std::string>& r) { return r ? std::string() : r.error(); }

TEST(RemoveEnrollmentEntry, RemovesOnlyEqualTextIdsAndKeepsOrder) {
  // Seven elements cover the near misses: a numeric id, an object without an id, an id differing
  // only in case, and a bare "a" that is no object. Only the two objects whose id is the text "a"
  // go, leaving five in their old order.
  json::Value list = json::parse(R"([{"enrollment_id":"a","n":1},{"enrollment_id":7},{"x":1},
    {"enrollment_id":"b"},{"enrollment_id":"a","n":2},{"enrollment_id":"A"},"a"])").value();
  remove_enrollment_entry(list, "a");
  EXPECT_EQ(list, json::parse(R"([{"enrollment_id":7},{"x":1},{"enrollment_id":"b"},
    {"enrollment_id":"A"},"a"])").value());
  // The id 7 in the list is a number and the argument is text, so nothing matches and the size
  // stays at five.
  remove_enrollment_entry(list, "7");
  EXPECT_EQ(list.size(), 5u);
}

TEST_F(EnrollmentSave, StoresTheEntryAndPullsEachAccountEvenAfterOneFails) {
  // The two institution names differ, so the expected "First Bank" shows that the first account
  // names the whole entry while each account keeps its own institution.
  serve_accounts({bank_account("a1", "First Bank"), bank_account("a2", "Other Name")});
  // The failing account comes first in the list; the three rows found later for a2 therefore prove
  // that the loop carries on after an error.
  teller_.server().on("GET", "/accounts/a1/transactions", FakeResponse::json(500, "down"));
  teller_.serve_transactions("a2", 3);
  log::Capture logs;

  auto name = save_enrollment_and_sync({"enr_1", "tok_secret"});
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(*name, "First Bank");

  auto list = json::parse(stored_list());
  ASSERT_TRUE(list && list->is_array() && list->size() == 1) << stored_list();
  const json::Value& entry = (*list)[0];
  // The raw text is compared because a lookup by key in the parsed value would not show which key
  // comes first.
  EXPECT_TRUE(stored_list().starts_with(R"([{"access_token_encrypted":")")) << stored_list();
  EXPECT_EQ(entry["enrollment_id"], "enr_1");
  EXPECT_EQ(entry["institution_name"], "First Bank");
  EXPECT_EQ(entry["accounts"], json::Value({{{"id", "a1"}, {"name", "Checking a1"},
                                             {"last_four", "1234"}, {"type", "depository"},
                                             {"subtype", "checking"}, {"institution", "First Bank"}},
                                            {{"id", "a2"}, {"name", "Checking a2"},
                                             {"last_four", "1234"}, {"type", "depository"},
                                             {"subtype", "checking"}, {"institution", "Other Name"}}}));
  // Reads the entry back through the loader and decrypts it, which proves that what was stored can
  // be used again and not only that some text is there.
  auto loaded = load_enrollments();
  ASSERT_TRUE(loaded && loaded->size() == 1);
  EXPECT_EQ(decrypt_enrollment_token(loaded->front().access_token_encrypted).value_or(""),
            "tok_secret");

  EXPECT_TRUE(logs.contains("[Teller] Failed to auto-sync transactions for a1: Teller API error (500"));
  EXPECT_TRUE(logs.contains("[Teller] Auto-synced 3 new transactions for account a2"));
  EXPECT_FALSE(logs.contains("tok_secret"));
  EXPECT_TRUE(store::get_account_tx_ids("a1").empty());
  EXPECT_EQ(store::get_account_tx_ids("a2").size(), 3u);
  // Covers the account listing and both transaction pulls: the token is the Basic user name with
  // an empty password, hence the colon before encoding.
  for (const auto& r : teller_.server().requests()) {
    EXPECT_EQ(r.header("Authorization"), "Basic " + base64::encode("tok_secret:")) << r.target;
  }

  // A second pull finds nothing new: no rows, no line.
  logs.clear();
  // Saving the same id again pulls again: a1 still answers 500 and a2 serves rows whose ids are
  // already stored.
  ASSERT_TRUE(save_enrollment_and_sync({"enr_1", "tok_secret"}));
  EXPECT_FALSE(logs.contains("Auto-synced"));
}

TEST_F(EnrollmentSave, NoAccountsGiveUnknownBankAndNoTransactionRequest) {
  serve_accounts({});
  auto name = save_enrollment_and_sync({"enr_empty", "tok"});
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(*name, "Unknown Bank");
  auto list = json::parse(stored_list()).value();
  EXPECT_EQ(list[0]["accounts"], json::Value::array());
  EXPECT_EQ(list[0]["institution_name"], "Unknown Bank");
  // The listing is the single request, since an empty account list leaves nothing to pull.
  EXPECT_EQ(teller_.targets(), std::vector<std::string>{"/accounts"});
}

TEST_F(EnrollmentSave, RelinkingReplacesTheEntryAtTheEndAndKeepsOtherShapes) {
  serve_accounts({bank_account("a1", "Bank")});
  teller_.serve_transactions("a1", 0);
  ASSERT_TRUE(save_enrollment_and_sync({"enr_1", "old"}));
  // The first save left one entry at index 0. Three more are appended, giving four; saving enr_1
  // again drops index 0 and appends the new entry, so the count stays four and the others each
  // move up one place.
  json::Value list = json::parse(stored_list()).value();
  list.push_back({{"enrollment_id", 42}});
  list.push_back({{"note", "no id"}});
  list.push_back({{"enrollment_id", "enr_2"}, {"institution_name", "Two"}});
  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, json::dump(list)));

  ASSERT_TRUE(save_enrollment_and_sync({"enr_1", "new"}));
  list = json::parse(stored_list()).value();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], json::Value({{"enrollment_id", 42}}));
  EXPECT_EQ(list[1], json::Value({{"note", "no id"}}));
  EXPECT_EQ(list[2]["enrollment_id"], "enr_2");
  EXPECT_EQ(list[3]["enrollment_id"], "enr_1");
  auto loaded = load_enrollments().value();
  // Looks at the last loaded entry, so the check holds however the loader treats the two entries
  // of other shapes.
  EXPECT_EQ(decrypt_enrollment_token(loaded.back().access_token_encrypted).value_or(""), "new");
}

TEST_F(EnrollmentSave, FailuresStoreNothing) {
  serve_accounts({bank_account("a1", "Bank")});
  const std::string before = R"([{"enrollment_id":"keep"}])";
  // A list with one known entry makes any unwanted write visible: the later cases compare the
  // stored text with this exact string.
  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, before));

  // The list turns into an object while the bank is asked: it is kept, not replaced.
  teller_.server().on("GET", "/accounts", [](const fakes::RecordedRequest&) {
    // This runs while the save waits for its reply. The error that follows shows that the list is
    // read after the bank has answered, not before the request.
    EXPECT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, "{}"));
    return FakeResponse::json(200, "[]");
  });
  auto changed = save_enrollment_and_sync({"enr_1", "tok"});
  EXPECT_EQ(error_of(changed), "Invalid enrollments JSON: expected an array, found object");
  EXPECT_EQ(stored_list(), "{}");

  // Data protection fails after the account list came.
  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, before));
  // Kept so that the real key can be put back once the failure has been provoked.
  const std::string key = read_key_file();
  teller_.server().on("GET", "/accounts", [&](const fakes::RecordedRequest&) {
    // The key is spoilt inside the handler, not before the call, because the stored client key is
    // protected too and is needed to reach the bank. Here the request has already arrived, so what
    // fails is protecting the new token.
    write_key_file("short");
    return FakeResponse::json(200, "[]");
  });
  auto protect = save_enrollment_and_sync({"enr_1", "tok"});
  // Put back before the 401 case, which has to open the stored client key again.
  write_key_file(key);
  EXPECT_TRUE(error_of(protect).starts_with("DPAPI protect failed: ")) << error_of(protect);
  // Requires some detail after the prefix without fixing its wording.
  EXPECT_GT(error_of(protect).size(), std::string("DPAPI protect failed: ").size());
  EXPECT_EQ(stored_list(), before);

  // A refused listing ends the save with the status and the body in its text, before the list is
  // touched.
  teller_.server().on("GET", "/accounts", FakeResponse::json(401, "nope"));
  EXPECT_EQ(error_of(save_enrollment_and_sync({"enr_1", "tok"})),
            "Teller API error (401 Unauthorized): nope");
  EXPECT_EQ(stored_list(), before);
}

// Twenty threads save different ids. Each save reads the whole list, adds an entry and writes it
// back; if two overlapped, one would overwrite the other's entry and fewer than 20 would remain.
TEST_F(EnrollmentSave, ConcurrentSavesKeepEveryEntry) {
  serve_accounts({});
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([i] {
      auto r = save_enrollment_and_sync({"enr_" + std::to_string(i), "tok"});
      EXPECT_TRUE(r.has_value()) << r.error();
    });
  }
  for (auto& t : threads) t.join();
  auto list = json::parse(stored_list()).value();
  EXPECT_EQ(list.size(), 20u);
}

}  // namespace
}  // namespace kiru::bank::testing

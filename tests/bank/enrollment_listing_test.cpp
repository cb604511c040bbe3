/*
 * Checks what the listing of linked banks returns for enrollments kept as one JSON text in the
 * vault. The tests write that entry, mostly as raw JSON, and compare the whole listing, so a
 * leaked or extra field fails them. Bad stored data must end in an error, and writers that change
 * the list at the same time must hold the list lock.
 */
#include "bank/enrollment_listing.h"
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bank_fixture.h"
#include "common/base64.h"
#include "vault/enrollment_lock.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {
namespace {

class EnrollmentListing : public BankHome {};

TEST_F(EnrollmentListing, NothingStoredListsNothing) {
  auto got = teller_list_enrollments();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, json::Value({{"enrollments", json::Value::array()}}));
}

TEST_F(EnrollmentListing, ListsStoredOrderWithoutTokens) {
  // This has to be valid base64, because a token that does not decode ends the listing with an
  // error.
  const std::string token_b64 = base64::encode("protected token bytes");
  json::Value stored = json::Value::array();
  // The ids are stored in descending order, so a listing that sorted banks or accounts would fail.
  // The second account has a number as its name and lacks the other fields; each of these is
  // listed as an empty text.
  stored.push_back({{"enrollment_id", "enr_2"},
                    {"institution_name", "Second Bank"},
                    {"access_token_encrypted", token_b64},
                    {"accounts",
                     {{{"id", "acc_z"}, {"name", "Savings"}, {"last_four", "0042"},
                       {"type", "depository"}, {"subtype", "savings"}, {"institution", "Second"}},
                      {{"id", "acc_a"}, {"name", 5}}}},
                    {"extra", "kept in the vault, not listed"}});
  // An entry with an empty id is left out of the listing without an error.
  stored.push_back({{"enrollment_id", ""}, {"institution_name", "skipped"}});
  stored.push_back({{"enrollment_id", "enr_1"}, {"institution_name", "First Bank"}});
  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, json::dump(stored)));

  auto got = teller_list_enrollments();
  ASSERT_TRUE(got.has_value()) << got.error();
  json::Value z = {{"id", "acc_z"},      {"name", "Savings"},     {"last_four", "0042"},
                   {"type", "depository"}, {"subtype", "savings"}, {"institution", "Second"}};
  json::Value a = {{"id", "acc_a"}, {"name", ""},    {"last_four", ""},
                   {"type", ""},    {"subtype", ""}, {"institution", ""}};
  json::Value expected = {
      {"enrollments",
       {{{"enrollment_id", "enr_2"},
         {"institution_name", "Second Bank"},
         {"account_count", 2},
         {"accounts", {z, a}}},
        {{"enrollment_id", "enr_1"},
         {"institution_name", "First Bank"},
         {"account_count", 0},
         {"accounts", json::Value::array()}}}}};
  // Equality of the whole value also shows that the extra field and the token's key are absent.
  // The search that follows makes sure the token text does not turn up under some other key.
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(json::dump(*got).find(token_b64), std::string::npos);
}

TEST_F(EnrollmentListing, LoadErrorsEndTheListing) {
  struct Case {
    const char* stored;
    const char* error_start;
  };
  // The first text breaks off in the middle of an object. In the second, abc is three characters
  // long and unpadded, so it is not valid base64, and the error must name the enrollment. Only the
  // start of each message is fixed, as the rest is the decoder's detail.
  const Case cases[] = {
      {"[{\"enrollment_id\":", "Invalid enrollments JSON: "},
      {R"([{"enrollment_id":"enr_1","access_token_encrypted":"abc"}])",
       "Invalid access token base64 for enrollment enr_1: "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, c.stored));
    auto got = teller_list_enrollments();
    ASSERT_FALSE(got.has_value()) << c.stored;
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << got.error();
  }
}

// Writers that each add one connection under the lock keep every connection.
TEST_F(EnrollmentListing, ListLockKeepsConcurrentAdditions) {
  // The entry must exist before the threads start, since a writer counts an absent list as a
  // failure.
  ASSERT_TRUE(save_enrollments({}));
  constexpr int WRITERS = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < WRITERS; ++i) {
    writers.emplace_back([i, &failures] {
      // Held from the read until after the save. Without it two writers could read the same list,
      // and the later save would drop the other's entry.
      auto lock = vault::lock_enrollment_list();
      auto stored = vault::vault_entry_get(KEY_ENROLLMENTS);
      // A failed read, an absent entry and unreadable JSON all end up as no list.
      auto list = stored && *stored ? json::parse(**stored) : std::nullopt;
      if (!list) {
        ++failures;
        return;
      }
      std::vector<json::Value> entries(list->begin(), list->end());
      entries.push_back({{"enrollment_id", fmt::format("enr_{}", i)}});
      if (!save_enrollments(entries)) ++failures;
    });
  }
  // All writers must finish before the count and the list are read.
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto got = teller_list_enrollments();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ((*got)["enrollments"].size(), static_cast<size_t>(WRITERS));
}

}  // namespace
}  // namespace kiru::bank::testing

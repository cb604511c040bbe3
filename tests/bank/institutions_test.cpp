/*
 * Checks how the list of institutions is fetched, cached on disk and served again, using a local
 * HTTPS server. The fixture registers a two-bank reply and points the API address variable at that
 * server. A test then sets the text and age of the cache file or changes the reply, calls
 * teller_list_institutions, and judges the outcome by the returned JSON, the number of requests
 * and the file left behind. Between them the cases show that a recent cache answers without a
 * request, that an error status falls back to an old cache, and that a failed connection does not.
 */
#include "bank/institutions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bank_fixture.h"
#include "common/time.h"
#include "support/clock.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;
using namespace std::chrono_literals;

// Written without spaces, since the first test joins it into the exact text it expects from
// json::dump.
constexpr const char* LIST = R"([{"id":"chase","name":"Chase"},{"id":"citi","name":"Citi"}])";

class InstitutionsTest : public BankHome {
 protected:
  void SetUp() override {
    BankHome::SetUp();
    server_.on("GET", "/institutions", FakeResponse::json(200, LIST));
  }

  fs::path cache() const { return data_dir() / "teller_institutions.json"; }

  // Sets the modification time after writing. The temporary stream is closed at the end of its
  // statement, so no late flush can move the time again. A negative age gives a time in the
  // future.
  void write_cache(std::string_view text, std::chrono::hours age) {
    fs::create_directories(data_dir());
    std::ofstream(cache(), std::ios::binary) << text;
    fs::last_write_time(cache(), fs::file_time_type::clock::now() - age);
  }

  std::string read_cache() const {
    std::ifstream in(cache(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fakes::TrustTestCa trust_;
  fakes::FakeHttpsServer server_;  // plain HTTPS: no client certificate asked
  // Must stay below server_: members are built in the order of declaration, and the address is
  // read from the running server.
  test::EnvVar url_env_{"KIRU_TELLER_API_URL", server_.base_url().c_str()};
};

TEST_F(InstitutionsTest, FetchesWithoutCredentialsAndWritesTheCache) {
  // The fixed clock makes cached_at predictable down to the millisecond, so the whole answer can
  // be compared as text.
  test::FixedClock clock(time::from_unix_millis(1'700'000'000'123));
  auto result = teller_list_institutions();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(json::dump(*result),
            std::string(R"({"cached_at":"2023-11-14T22:13:20.123+00:00","count":2,"institutions":)") +
                LIST + "}");
  EXPECT_EQ(read_cache(), json::dump(*result));
  struct stat st {};
  // The mask in the next check drops the file type bits and leaves the permissions.
  ASSERT_EQ(::stat(cache().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // private like every file of the data folder

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/institutions");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  EXPECT_EQ(requests[0].client_cert_subject, "");
}

// Runs on the real clock, so only the form of the time can be checked, not its value.
TEST_F(InstitutionsTest, CachedAtIsUtcWithANumericOffset) {
  auto result = teller_list_institutions();
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string cached_at = (*result)["cached_at"].get<std::string>();
  EXPECT_TRUE(cached_at.ends_with("+00:00")) << cached_at;
  EXPECT_TRUE(time::parse_rfc3339(cached_at).has_value()) << cached_at;
}

TEST_F(InstitutionsTest, CacheAgeDecidesWhetherToAsk) {
  // The ages of 144 and 192 hours put the limit somewhere between six and eight days. A file dated
  // ahead counts as fresh, and -48h places it two days from now.
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool requests;
  } cases[] = {
      {"six days old", 6 * 24h, false},
      {"eight days old", 8 * 24h, true},
      {"dated in the future", -48h, false},
  };
  for (const auto& c : cases) {
    // All cases share one server, so the record is emptied before each count.
    server_.clear_records();
    // This text lacks the usual count and institutions, so getting it back unchanged shows that
    // the cache came straight through.
    write_cache(R"(["any JSON is returned as it is"])", c.age);
    auto result = teller_list_institutions();
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(server_.request_count(), c.requests ? 1u : 0u) << c.name;
    if (c.requests) {
      EXPECT_EQ((*result)["count"], 2) << c.name;
    } else {
      EXPECT_EQ(json::dump(*result), R"(["any JSON is returned as it is"])") << c.name;
    }
  }
}

TEST_F(InstitutionsTest, AnUnreadableCacheIsFetchedAgain) {
  // One hour is well within the limit, so only the failed parse can cause the request.
  write_cache("not json", 1h);
  auto result = teller_list_institutions();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ((*result)["count"], 2);
}

TEST_F(InstitutionsTest, AnObjectAnswerCountsZero) {
  // The count is taken from a top-level array alone: the three elements under "data" are not
  // counted, yet the object is passed on whole.
  server_.on("GET", "/institutions", FakeResponse::json(200, R"({"data":[1,2,3]})"));
  auto result = teller_list_institutions();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["count"], 0);
  EXPECT_EQ((*result)["institutions"], json::Value({{"data", {1, 2, 3}}}));
}

TEST_F(InstitutionsTest, AnErrorStatusFallsBackToTheCacheWhateverItsAge) {
  // No cache file exists yet, so the status itself becomes the error.
  server_.on("GET", "/institutions", FakeResponse::json(500, "oops"));
  auto no_cache = teller_list_institutions();
  ASSERT_FALSE(no_cache.has_value());
  EXPECT_EQ(no_cache.error(), "Teller API returned 500 Internal Server Error");

  server_.on("GET", "/institutions", FakeResponse::json(503, ""));
  EXPECT_EQ(teller_list_institutions().error(), "Teller API returned 503 Service Unavailable");

  // Two weeks is past the age limit, so the server is asked first; the 503 set above still applies
  // and the old text is returned as it was.
  write_cache(R"({"cached_at":"old","count":1,"institutions":[1]})", 14 * 24h);
  auto stale = teller_list_institutions();
  ASSERT_TRUE(stale.has_value()) << stale.error();
  EXPECT_EQ(json::dump(*stale), R"({"cached_at":"old","count":1,"institutions":[1]})");
}

TEST_F(InstitutionsTest, NoAnswerIsAnErrorEvenWithACache) {
  // The inner server lives only for the block. Once it is destroyed nothing listens at its
  // address, so the connection fails instead of giving a status.
  std::string closed_url;
  {
    fakes::FakeHttpsServer gone;
    closed_url = gone.base_url();
  }
  test::EnvVar unreachable("KIRU_TELLER_API_URL", closed_url.c_str());
  // The file has to be too old: a fresh one would answer without a connection and the test would
  // show nothing.
  write_cache("[1]", 14 * 24h);
  auto result = teller_list_institutions();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to fetch Teller institutions: ")) << result.error();
}

TEST_F(InstitutionsTest, ABodyThatIsNotJsonIsADecodingError) {
  server_.on("GET", "/institutions", FakeResponse::text(200, "<html>"));
  auto result = teller_list_institutions();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("error decoding response body")) << result.error();
  // A body that does not parse must leave no file, or later calls would find it there.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(InstitutionsTest, AReplyNestedPastTheLimitIsADecodingError) {
  // Nesting of 255 and 256 is accepted, 257 is the first refused, and 100,000 shows that extreme
  // depth also ends in an ordinary error. The outermost array holds one element, so the count is
  // 1, except that no count exists for a refused reply.
  for (size_t depth : {255u, 256u, 257u, 100'000u}) {
    // Without this, the file written for depth 255 would be fresh and would answer for the next
    // depth without a request. Removing a file that is absent is no error.
    fs::remove(cache());
    server_.on("GET", "/institutions",
               FakeResponse::json(200, std::string(depth, '[') + std::string(depth, ']')));
    auto result = teller_list_institutions();
    if (depth <= 256) {
      ASSERT_TRUE(result.has_value()) << depth << ": " << result.error();
      EXPECT_EQ((*result)["count"], 1) << depth;
    } else {
      ASSERT_FALSE(result.has_value()) << depth;
      EXPECT_TRUE(result.error().starts_with("error decoding response body")) << result.error();
      EXPECT_FALSE(fs::exists(cache())) << depth;
    }
  }
}

TEST_F(InstitutionsTest, AnUnwritableCacheStillAnswersAndAsksEveryTime) {
  fs::create_directories(cache());  // a folder where the file should be
  for (int i = 0; i < 2; ++i) {
    auto result = teller_list_institutions();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ((*result)["count"], 2);
  }
  // Nothing could be stored by the first call, so the second had to ask again.
  EXPECT_EQ(server_.request_count(), 2u);
}

}  // namespace
}  // namespace kiru::bank::testing

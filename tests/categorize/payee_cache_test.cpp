/*
 * Checks how a payee and the direction of its money become a cache key, and how the map from keys
 * to categories is kept in payee_categories.json. The key tests need no files; the others load and
 * save in a scratch data directory. Loading can be answered from a copy in memory, so a test that
 * wants to prove what is on disk calls reset_payee_cache_for_tests before it loads. The file tests
 * go from a plain round trip through damaged contents and changes by another process to failing
 * writes and parallel saves.
 */
#include "categorize/payee_cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "categorize_fixture.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"

namespace kiru::categorize::testing {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A key is the cleaned payee and "|in" or "|out". On a credit account the sign is read the other
// way round, so -4.5 on "Credit Card" gives "|in". A zero, NaN or infinite amount has no direction
// and gets no suffix.
TEST(PayeeCacheKey, Vectors) {
  struct Case {
    const char* description;
    const char* counterparty;
    double amount;
    const char* account_type;
    const char* key;
  };
  // A payment service as counterparty gives way to the words of the description, as in "paypal
  // joes bikes". Descriptions lose one-letter words and keep at most five; when no word is left,
  // as in "7-11 #22", the trimmed text itself is used. A counterparty of blanks does not fall back
  // to the description: it gives an empty payee.
  const Case cases[] = {
      {"", "Starbucks", -4.5, "checking", "starbucks|out"},
      {"", "Starbucks", -4.5, "Credit Card", "starbucks|in"},
      {"", "Starbucks", 4.5, "Credit Card", "starbucks|out"},
      {"PAYROLL", "Acme Payroll", 2500.0, "checking", "acme payroll|in"},
      {"PAYPAL *JOES BIKES 4029", "  PayPal  ", -20.0, "checking", "paypal joes bikes|out"},
      {"CASH APP*ANNA", "Cash App", -5.0, "checking", "cash app anna|out"},
      {"POS 1234 A B CO", "", -1.0, "checking", "pos co|out"},
      {"7-11 #22", "", -3.0, "checking", "7-11 #22|out"},
      {"  7-11 #22 ", "", 0.0, "checking", "7-11 #22"},
      {"WHOLE FOODS MARKET STORE AUSTIN TX", "", -80.0, "checking",
       "whole foods market store austin|out"},
      {"Ben & Jerry's", "", -6.0, "checking", "ben jerry's|out"},
      {"Caf\xc3\xa9 Ol\xc3\xa9", "", -3.0, "checking", "caf ol|out"},
      {"", "Grocery Outlet", 0.0, "checking", "grocery outlet"},
      {"", "Grocery Outlet", NaN, "checking", "grocery outlet"},
      {"", "Grocery Outlet", Inf, "checking", "grocery outlet"},
      {"", "Grocery Outlet", -Inf, "credit", "grocery outlet"},
      {"COFFEE", "   ", 5.0, "checking", "|in"},
      {"COFFEE", "   ", -5.0, "checking", "|out"},
      {"COFFEE", "   ", 0.0, "checking", ""},
      {"", "\xc3\x89TOILE", -1.0, "checking", "\xc3\x89toile|out"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_payee_cache_key(c.description, c.counterparty, c.amount, c.account_type), c.key)
        << c.description << " / " << c.counterparty << " / " << c.amount;
  }
}

TEST(PayeeCacheKey, WordHelpers) {
  // Starts with text in it to show that the helper appends and does not clear.
  std::string out = "x:";
  push_letters_as_words("a1\xc3\xa9-b&c'd\td", out);
  // One blank per character, the two-byte one included; the tab is not a blank.
  EXPECT_EQ(out, "x:a   b&c'd d");

  // One-letter words are passed over without using up the limit, so the three words are "bb",
  // "ccc" and "ee".
  EXPECT_EQ(take_significant_words("a bb ccc d ee ff", 3),
            (std::vector<std::string>{"bb", "ccc", "ee"}));
  // Length is counted in bytes, so the two-byte letter is long enough while "x" is not.
  EXPECT_EQ(take_significant_words("\xc3\xa9 x", 5), (std::vector<std::string>{"\xc3\xa9"}));
  EXPECT_TRUE(take_significant_words("a b c", 5).empty());
  EXPECT_TRUE(take_significant_words("aa bb", 0).empty());
}

using PayeeCacheFile = CategorizeTest;

TEST_F(PayeeCacheFile, SaveThenANewProcessLoadsTheSameMap) {
  EXPECT_TRUE(load_payee_cache().empty());
  const PayeeMap map = {{"starbucks|out", "Food & Dining"}, {"acme payroll|in", "Income"}};
  save_payee_cache(map);

  EXPECT_EQ(read_file(data_dir() / "payee_categories.json"),
            "{\n  \"acme payroll|in\": \"Income\",\n  \"starbucks|out\": \"Food & Dining\"\n}");
  EXPECT_FALSE(fs::exists(data_dir() / "payee_categories.json.tmp"));

  // Drops the copy in memory, which makes the next load read the file as a new process would.
  reset_payee_cache_for_tests();
  EXPECT_EQ(load_payee_cache(), map);
}

TEST_F(PayeeCacheFile, AnEmptyMapIsWrittenAsBraces) {
  save_payee_cache({});
  EXPECT_EQ(read_file(data_dir() / "payee_categories.json"), "{}");
}

TEST_F(PayeeCacheFile, FilesThatAreNotAnObjectOfStringsLoadAsEmpty) {
  // One value that is not a string spoils the whole file; no valid members are picked out of it.
  // Neither this nor an empty file is logged.
  const char* contents[] = {
      "{\"starbucks|out\": 5}",
      "{\"a\": \"Food\"} trailing",
      "{\"a\": \"Food\"",
      "[\"a\"]",
      "\"a\"",
      "{\"a\": null}",
      "",
  };
  for (const char* content : contents) {
    reset_payee_cache_for_tests();
    write_file(data_dir() / "payee_categories.json", content);
    log::Capture capture;
    EXPECT_TRUE(load_payee_cache().empty()) << content;
    EXPECT_TRUE(capture.lines().empty()) << content;
  }

  // White space around the object is fine.
  reset_payee_cache_for_tests();
  write_file(data_dir() / "payee_categories.json", " \n{\"a|out\": \"Food\"}\n\t ");
  EXPECT_EQ(load_payee_cache(), (PayeeMap{{"a|out", "Food"}}));
}

TEST_F(PayeeCacheFile, ADamagedFileIsReplacedByTheNextSave) {
  write_file(data_dir() / "payee_categories.json", "{\"starbucks|out\": 5}");
  PayeeMap map = load_payee_cache();
  EXPECT_TRUE(map.empty());
  map["starbucks|out"] = "Food & Dining";
  save_payee_cache(map);
  EXPECT_EQ(json::parse(read_file(data_dir() / "payee_categories.json")),
            json::Value({{"starbucks|out", "Food & Dining"}}));
}

TEST_F(PayeeCacheFile, TheFileIsReadAgainOnlyWhenAnotherWriterReplacedIt) {
  const fs::path file = data_dir() / "payee_categories.json";
  write_file(file, "{\"a\": \"One\"}");
  EXPECT_EQ(load_payee_cache(), (PayeeMap{{"a", "One"}}));
  EXPECT_EQ(load_payee_cache(), (PayeeMap{{"a", "One"}}));
  // Another process saves the way every save does: a new file renamed over it.
  ASSERT_TRUE(files::replace_file(file, "{\"a\": \"Two\"}"));
  EXPECT_EQ(load_payee_cache(), (PayeeMap{{"a", "Two"}}));

  save_payee_cache({{"b", "Three"}});
  EXPECT_EQ(load_payee_cache(), (PayeeMap{{"b", "Three"}}));
}

TEST_F(PayeeCacheFile, ASaveKeepsWhatAnotherProcessSavedMeanwhile) {
  save_payee_cache({{"kept", "Food"}, {"dropped", "Travel"}});
  PayeeMap mine = load_payee_cache();
  // Another process, started from the same file, learns a payee of its own.
  pid_t pid = ::fork();
  // The child first forgets the map it inherited in memory. It leaves through _exit, so it does
  // not run the rest of the test or the parent's exit handlers.
  if (pid == 0) {
    reset_payee_cache_for_tests();
    PayeeMap theirs = load_payee_cache();
    theirs["theirs"] = "Income";
    save_payee_cache(theirs);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed or exited with an error would make the merge checked below meaningless.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  mine["mine"] = "Shopping";
  mine.erase("dropped");
  // The map was loaded before the fork and lacks "theirs", while the file still has "dropped". The
  // save applies only this process's own changes to what the file now holds: "mine" is added,
  // "dropped" goes and "theirs" stays.
  save_payee_cache(mine);
  const PayeeMap expected = {{"kept", "Food"}, {"mine", "Shopping"}, {"theirs", "Income"}};
  EXPECT_EQ(load_payee_cache(), expected);
  reset_payee_cache_for_tests();
  EXPECT_EQ(load_payee_cache(), expected);
}

TEST_F(PayeeCacheFile, AFailedRenameIsLoggedAndTheMemoryStaysCurrent) {
  // A non-empty folder in the file's place: the rename and the direct write both fail.
  fs::create_directories(data_dir() / "payee_categories.json" / "inside");
  log::Capture capture;
  save_payee_cache({{"a", "Food"}});
  ASSERT_EQ(capture.count("[Categorizer] Failed to rename payee cache: "), 1u);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.level, log::Level::Warn);
  // The complete temporary file stays behind when neither way of putting it in place works.
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "payee_categories.json.tmp"));
  EXPECT_EQ(load_payee_cache(), (PayeeMap{{"a", "Food"}}));
}

TEST_F(PayeeCacheFile, AFailedTempWriteIsLogged) {
  // A folder under the temporary name makes it impossible to open that file for writing.
  fs::create_directories(data_dir() / "payee_categories.json.tmp");
  log::Capture capture;
  save_payee_cache({{"a", "Food"}});
  EXPECT_EQ(capture.count("[Categorizer] Failed to write temp payee cache: "), 1u);
  // When the temporary file cannot be written, the real file is not written directly either.
  EXPECT_FALSE(fs::exists(data_dir() / "payee_categories.json"));
  EXPECT_EQ(load_payee_cache(), (PayeeMap{{"a", "Food"}}));
}

TEST_F(PayeeCacheFile, OverlappingSavesOnlyEverShowCompleteMaps) {
  // Maps of different sizes, so that writes sharing one temporary file would show
  // as a short, mixed or empty file.
  constexpr int THREADS = 6;
  constexpr int ROUNDS = 30;
  std::vector<PayeeMap> maps(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    // The sizes run from 200 to 1700 in steps of 300, so the size of a map read back tells which
    // writer it came from.
    for (int i = 0; i < 200 + 300 * t; ++i) {
      maps[t][fmt::format("payee {} of writer {}|out", i, t)] = fmt::format("Category {}", t);
    }
  }
  std::atomic<bool> done = false;
  int reads = 0;
  int incomplete = 0;
  std::jthread reader([&] {
    const fs::path file = data_dir() / "payee_categories.json";
    while (!done) {
      std::error_code ec;
      // Before the first save there is no file yet; such a pass does not count as a read.
      if (!fs::exists(file, ec)) continue;
      const auto parsed = json::parse(read_file(file));
      bool complete = false;
      if (parsed && parsed->is_object()) {
        for (const PayeeMap& map : maps) {
          // Equal size together with every key and value of the map being found means that the
          // file holds exactly this map.
          if (parsed->size() != map.size()) continue;
          complete = true;
          for (const auto& [key, value] : map) {
            const json::Value* member = json::find(*parsed, key);
            if (member == nullptr || *member != value) complete = false;
          }
          if (complete) break;
        }
      }
      ++reads;
      if (!complete) ++incomplete;
    }
  });
  {
    // The threads are joined when this vector goes out of scope, so all saves have finished before
    // done is set.
    std::vector<std::jthread> writers;
    for (int t = 0; t < THREADS; ++t) {
      writers.emplace_back([&maps, t] {
        for (int r = 0; r < ROUNDS; ++r) save_payee_cache(maps[t]);
      });
    }
  }
  // Must come before the join, since the reader loops until it sees this.
  done = true;
  reader.join();
  EXPECT_EQ(incomplete, 0) << "of " << reads << " reads";

  // The file ends up holding what memory holds.
  const PayeeMap in_memory = load_payee_cache();
  reset_payee_cache_for_tests();
  EXPECT_EQ(load_payee_cache(), in_memory);
}

}  // namespace
}  // namespace kiru::categorize::testing

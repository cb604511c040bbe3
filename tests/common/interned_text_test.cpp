/*
 * Checks that equal texts are held as one shared copy, by comparing the addresses str() returns
 * and not just the characters. The cases build the same text from different string types, compare
 * and reassign by content, and ask for the same texts from several threads at once.
 */
#include "common/interned_text.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace kiru {
namespace {

TEST(InternedText, EqualTextsShareOneCopyAndReadAsTheText) {
  // The last text has a NUL in the middle, so its length is given as 3. A build that stopped at
  // the NUL would hold only "a" and fail the size check.
  const std::vector<std::string> texts = {"", "Food & Dining", "one_time_expense", std::string("a\0b", 3)};
  for (const std::string& text : texts) {
    const InternedText a(text);
    const InternedText b{std::string_view(text)};
    const InternedText c{CompactString(text)};
    EXPECT_EQ(&a.str(), &b.str());
    EXPECT_EQ(&a.str(), &c.str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.view(), text);
    EXPECT_EQ(a.size(), text.size());
    EXPECT_EQ(a.empty(), text.empty());
    EXPECT_EQ(a, text);
    const std::string& bound = a;  // no copy: the held text itself
    EXPECT_EQ(&bound, &a.str());
    EXPECT_EQ(json::dump(json::Value(a.str())), json::dump(json::Value(text)));
    EXPECT_EQ(fmt::format("[{}]", a), "[" + text + "]");
  }
  EXPECT_TRUE(InternedText().empty());
  EXPECT_EQ(InternedText(), InternedText(""));
}

TEST(InternedText, ComparesAndReassignsByText) {
  InternedText t("Shopping");
  EXPECT_NE(t, InternedText("Shopping "));
  EXPECT_LT(t, InternedText("Transfers"));
  EXPECT_GT(t, std::string_view("Income"));
  t = std::string("Income");
  EXPECT_EQ(t, "Income");
  t.clear();
  EXPECT_TRUE(t.empty());
}

// Threads asking for the same texts at once all get the one copy of each.
TEST(InternedText, ThreadsFindTheSameCopy) {
  constexpr int THREADS = 8;
  std::vector<std::vector<const std::string*>> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&seen, t] {
      // Each thread fills only its own inner vector, and the outer one is sized beforehand, so no
      // lock is needed. Just the addresses are kept and compared.
      for (int i = 0; i < 200; ++i) seen[t].push_back(&InternedText("text " + std::to_string(i)).str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < THREADS; ++t) EXPECT_EQ(seen[t], seen[0]);
}

}  // namespace
}  // namespace kiru

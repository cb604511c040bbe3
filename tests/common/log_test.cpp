/*
 * Checks logging from two sides: a Capture records lines as structured entries while it is alive,
 * and gtest's capture of standard error shows the bytes actually written. A line reaches all the
 * captures open at that moment, whichever thread wrote it, so captures can nest and overlap. Lines
 * come in two kinds: those with a level and target, and raw ones without.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace kiru::log {
namespace {

TEST(Log, ControlBytesInValuesCannotForgeALine) {
  Capture cap;
  testing::internal::CaptureStderr();
  info("kiru::shell", "[App] id {}", "app\r\n[2026-01-01T00:00:00.000Z error kiru::vault] forged");
  stderr_line("tab\there\x1b[31m\x7f");
  const std::string written = testing::internal::GetCapturedStderr();

  std::vector<Line> lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message,
            "[App] id app\\r\\n[2026-01-01T00:00:00.000Z error kiru::vault] forged");
  // Bytes with a short escape use it, and others, such as 0x1b and 0x7f, become \x and two hex
  // digits, so the terminal gets visible text and not a colour command.
  EXPECT_EQ(lines[1].message, "tab\\there\\x1b[31m\\x7f");
  // Two lines written, each ending in the only line feed it holds.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
  EXPECT_NE(written.find("tab\\there\\x1b[31m\\x7f\n"), std::string::npos);
}

TEST(Log, CaptureRecordsLevelTargetAndMessage) {
  Capture cap;
  info("kiru::bank::client", "[Teller] synced {} accounts", 3);
  warn("kiru::store", "[ZurivoVirid] {}", "slow");
  error("kiru::vault", "[Vault] failed: {}", "disk");
  debug("kiru::merchants", "[MerchantIntel] pass {}", 1);
  eprintln("vault: recovered from {}", "backup");
  stderr_line("plain line");

  std::vector<Line> lines = cap.lines();
  // The loop below indexes expected by the number of lines, so a wrong count has to stop the test
  // here.
  ASSERT_EQ(lines.size(), 6u);
  struct Expect {
    Level level;
    const char* target;
    const char* message;
    // Set for lines from eprintln and stderr_line, which take no level or target and are recorded
    // as Info with an empty target.
    bool raw;
  };
  const Expect expected[] = {
      {Level::Info, "kiru::bank::client", "[Teller] synced 3 accounts", false},
      {Level::Warn, "kiru::store", "[ZurivoVirid] slow", false},
      {Level::Error, "kiru::vault", "[Vault] failed: disk", false},
      {Level::Debug, "kiru::merchants", "[MerchantIntel] pass 1", false},
      {Level::Info, "", "vault: recovered from backup", true},
      {Level::Info, "", "plain line", true},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, expected[i].level) << i;
    EXPECT_EQ(lines[i].target, expected[i].target) << i;
    EXPECT_EQ(lines[i].message, expected[i].message) << i;
    EXPECT_EQ(lines[i].raw, expected[i].raw) << i;
  }
}

TEST(Log, ContainsCountClear) {
  Capture cap;
  info("t", "[A] one");
  info("t", "[A] two");
  stderr_line("[B] three");
  EXPECT_TRUE(cap.contains("[A]"));
  EXPECT_TRUE(cap.contains("three"));
  EXPECT_FALSE(cap.contains("four"));
  EXPECT_EQ(cap.count("[A]"), 2u);
  EXPECT_EQ(cap.count("t"), 2u);  // the target is not searched: "two", "three"
  EXPECT_EQ(cap.count(""), 3u);
  // Clearing drops what was recorded but does not end the capture: the line logged next is
  // recorded again.
  cap.clear();
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_FALSE(cap.contains("[A]"));
  info("t", "after");
  EXPECT_EQ(cap.lines().size(), 1u);
}

TEST(Log, NothingRecordedOutsideCapture) {
  info("t", "before");
  Capture cap;
  EXPECT_TRUE(cap.lines().empty());
  {
    // The inner capture gets the line without taking it from the outer one.
    Capture gone;
    info("t", "only while alive");
  }
  EXPECT_EQ(cap.count("only while alive"), 1u);
}

TEST(Log, CapturesNest) {
  Capture outer;
  info("t", "first");
  {
    Capture inner;
    info("t", "second");
    EXPECT_EQ(inner.lines().size(), 1u);
    EXPECT_TRUE(inner.contains("second"));
    EXPECT_FALSE(inner.contains("first"));
  }
  info("t", "third");
  ASSERT_EQ(outer.lines().size(), 3u);
  EXPECT_EQ(outer.lines()[2].message, "third");
}

TEST(Log, RecordsLinesFromAllThreads) {
  testing::internal::CaptureStderr();  // keep the test output readable
  Capture cap;
  constexpr int THREADS = 8;
  constexpr int LINES = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < LINES; ++i) {
        if (i % 2 == 0) {
          debug("kiru::test", "[T{}] line {}", t, i);
        } else {
          stderr_line(fmt::format("[T{}] raw {}", t, i));
        }
      }
    });
  }
  // Captures opened and closed meanwhile do not disturb the long-lived one.
  for (int i = 0; i < 50; ++i) {
    Capture brief;
    info("kiru::test", "[Main] {}", i);
  }
  for (auto& th : threads) th.join();
  // Standard error is restored only after the join, when no thread is still writing. The text
  // itself is not needed.
  testing::internal::GetCapturedStderr();
  // 8 threads with 200 lines each and 50 from the main thread make 1,650.
  EXPECT_EQ(cap.lines().size(), static_cast<size_t>(THREADS * LINES + 50));
  for (int t = 0; t < THREADS; ++t) {
    // Half of a thread's lines are formatted and half raw, so the count also shows that both kinds
    // are recorded.
    EXPECT_EQ(cap.count(fmt::format("[T{}] ", t)), static_cast<size_t>(LINES)) << t;
  }
}

TEST(Log, StderrFormat) {
  testing::internal::CaptureStderr();
  error("kiru::bank::client", "[Teller] hello");  // error passes any KIRU_LOG threshold
  stderr_line("raw text");
  std::string err = testing::internal::GetCapturedStderr();
  // The time in front varies, so only the part from the level on is matched.
  EXPECT_NE(err.find(" error kiru::bank::client] [Teller] hello\n"), std::string::npos) << err;
  // The line feed in front shows that raw text starts its line with no prefix.
  EXPECT_NE(err.find("\nraw text\n"), std::string::npos) << err;
  EXPECT_EQ(err.front(), '[') << err;
}

}  // namespace
}  // namespace kiru::log

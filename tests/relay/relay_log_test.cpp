// The relay log: its line, its queue and the size cap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "relay/relay_log.h"
#include "relay/relay_log_testing.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::relay {
namespace {

namespace fs = std::filesystem;

class RelayLog : public test::ScratchHomeTest {
 protected:
  // 2026-01-02 03:04:05 UTC, 04:04:05 in Berlin.
  test::FixedClock clock_{time::from_unix_seconds(1767323045)};
  std::string log_text() const { return files::read_file(relay_debug_log_path()).value_or(""); }
  // Lines of `width` bytes with their "\n", then `tail`, `total` bytes in all.
  static std::string filled(size_t total, std::string_view tail = "", size_t width = 100) {
    std::string out;
    while (out.size() + tail.size() < total) {
      size_t n = std::min(width, total - tail.size() - out.size());
      out.append(n - 1, 'a');
      out.push_back('\n');
    }
    return out + std::string(tail);
  }

  test::EnvVar tz_{"TZ", "Europe/Berlin"};
};

TEST_F(RelayLog, WritesTheStampedLineInCallOrder) {
  log::Capture capture;
  relay_log("hello");
  relay_log("two\nlines");
  for (int i = 0; i < 50; ++i) relay_log("n" + std::to_string(i));
  flush_relay_log();
  std::string expected = "[04:04:05] hello\n[04:04:05] two\nlines\n";
  for (int i = 0; i < 50; ++i) expected += "[04:04:05] n" + std::to_string(i) + "\n";
  EXPECT_EQ(log_text(), expected);
  struct stat st {};
  ASSERT_EQ(::stat(relay_debug_log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].target, "kiru::relay::relay_log");
  EXPECT_EQ(lines[0].message, "hello");
}

TEST_F(RelayLog, TrimsOnlyAboveTheCap) {
  struct Case {
    std::string file;
    std::string kept;  // what is left before the appended line
  };
  std::string at_cap = filled(RELAY_LOG_CAP_BYTES);
  std::string over = filled(RELAY_LOG_CAP_BYTES + 1);
  // Over the cap, the second half one run of two-byte characters without "\n":
  // the middle falls inside one, so the cut moves to the next character.
  std::string head = filled(262144);
  std::string run;
  for (int i = 0; i < 131075; ++i) run += "\xc3\xa9";
  std::string multibyte = head + run;
  size_t middle = multibyte.size() / 2;
  ASSERT_NE(middle % 2, head.size() % 2);  // the middle is a continuation byte
  std::string not_utf8 = over;
  not_utf8[10] = '\xff';
  const Case cases[] = {
      {at_cap, at_cap},
      {over, over.substr(over.find('\n', over.size() / 2) + 1)},
      {multibyte, multibyte.substr(middle + 1)},
      {not_utf8, not_utf8},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(files::replace_file(relay_debug_log_path(), c.file));
    append_relay_debug_log(relay_debug_log_path(), "[00:00:00] new\n");
    std::string text = log_text();
    EXPECT_EQ(text.size(), c.kept.size() + 15) << c.file.size();
    EXPECT_TRUE(text == c.kept + "[00:00:00] new\n") << c.file.size();
  }
  EXPECT_TRUE(text::is_valid_utf8(multibyte.substr(middle + 1)));
}

}  // namespace
}  // namespace kiru::relay

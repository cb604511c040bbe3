/*
 * Checks a string type that keeps short texts inline and longer ones on the heap. The same sample
 * texts, chosen around the switch between the two, run through construction, copy, move and
 * reassignment. The last test covers comparison, conversion, formatting, streaming and JSON
 * output.
 */
#include "common/compact_string.h"

#include <sstream>

#include <gtest/gtest.h>

#include "common/json.h"

namespace kiru {
namespace {

// Lengths around the inline limit, and a NUL inside the text.
std::vector<std::string> sample_texts() {
  // The last two texts give their length explicitly, since building from the literal alone would
  // stop at the NUL. In the last one the NUL is at index 16, with four more bytes behind it.
  return {"",
          "a",
          std::string(14, 'b'),
          std::string(15, 'c'),
          std::string(16, 'd'),
          "CARD PURCHASE MERCHANT 12 #345",
          std::string("a\0b", 3),
          std::string("0123456789abcdef\0tail", 21)};
}

TEST(CompactString, KeepsEveryTextAndEndsItWithNul) {
  for (const std::string& text : sample_texts()) {
    const CompactString s(text);
    EXPECT_EQ(s.size(), text.size()) << text;
    EXPECT_EQ(s.view(), text);
    EXPECT_EQ(s.empty(), text.empty());
    // The terminator is looked up by size, not by strlen, which would stop early in the texts that
    // hold a NUL.
    EXPECT_EQ(s.c_str()[text.size()], '\0') << text;

    CompactString copy(s);
    EXPECT_EQ(copy, s);
    CompactString moved(std::move(copy));
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
  }
}

TEST(CompactString, ReassignsBetweenInlineAndHeapAndFromItsOwnBytes) {
  const std::vector<std::string> texts = sample_texts();
  CompactString s;
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      // Assigning a and then b for each pair covers growing, shrinking and keeping the same text,
      // across the inline limit in both directions.
      s = a;
      s = b;
      ASSERT_EQ(s.view(), b) << a << " -> " << b;
      ASSERT_EQ(s.c_str()[b.size()], '\0');
    }
  }
  CompactString long_text(std::string(40, 'x') + "end");
  // The text has 43 characters, so 13 remain from offset 30: ten x and "end". The old block must
  // not be freed before those bytes are copied out.
  long_text = long_text.view().substr(30);  // points into the block it replaces
  EXPECT_EQ(long_text, "xxxxxxxxxxend");
  // Source and target now differ by one character in position, so the copy must cope with
  // overlapping bytes.
  long_text = long_text.view().substr(1);
  EXPECT_EQ(long_text, "xxxxxxxxxend");

  CompactString target("short");
  target = CompactString(std::string(20, 'y'));
  EXPECT_EQ(target, std::string(20, 'y'));
  target.clear();
  EXPECT_TRUE(target.empty());
}

TEST(CompactString, ComparesAndConvertsLikeAString) {
  const CompactString a("apple"), b(std::string(20, 'b'));
  EXPECT_TRUE(a == "apple");
  EXPECT_TRUE("apple" == a);
  EXPECT_TRUE(a == std::string("apple"));
  EXPECT_TRUE(a != std::string_view("apples"));
  EXPECT_LT(a, b);
  // A text that is a prefix of another sorts before it.
  EXPECT_LT(a, "apples");
  EXPECT_GT(b, std::string("b"));

  const std::string as_string = b;
  EXPECT_EQ(as_string, std::string(20, 'b'));
  const std::string_view as_view = a;
  EXPECT_EQ(as_view, "apple");
  // Width 7 pads the five letters with two spaces, so the formatter honours string format options.
  EXPECT_EQ(fmt::format("[{:>7}]", a), "[  apple]");
  std::ostringstream out;
  out << a;
  EXPECT_EQ(out.str(), "apple");
  EXPECT_EQ(json::dump(json::Value{{"k", a}}), R"({"k":"apple"})");
}

}  // namespace
}  // namespace kiru

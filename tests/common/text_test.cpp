/*
 * Runs the kiru::text functions over tables of literal inputs and expected outputs: UTF-8 checking
 * and repair, cutting by characters or bytes, whitespace, case mapping, searching, percent
 * decoding and excerpts. Most tests loop over a local Case array and stream the input into the
 * failure message, so a new case is usually one more row. Bytes are spelled as hex escapes where
 * the exact encoding matters. The lossy decoder is also compared with ICU on generated input,
 * which gives an expectation independent of the hand-written rows. The tests share no state and
 * can run in any order.
 */
#include "common/text.h"

#include <random>

#include <gtest/gtest.h>
#include <unicode/ustring.h>

namespace kiru::text {
namespace {

using Pieces = std::vector<std::string_view>;

// U+FFFD as UTF-8.
#define R "\xEF\xBF\xBD"

// The valid rows sit on the edges of what UTF-8 allows: U+D7FF and U+E000 enclose the surrogate
// range, and U+10FFFF is the last code point. The invalid rows step just over those edges or use a
// longer form than the character needs.
TEST(Utf8, Validation) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},                   // é
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},      // 日本
      {"\xF0\x9F\x98\x80", true},              // 😀
      {"\xF4\x8F\xBF\xBF", true},              // U+10FFFF
      {"\xED\x9F\xBF", true},                  // U+D7FF
      {"\xEE\x80\x80", true},                  // U+E000
      {std::string_view("a\0b", 3), true},     // NUL is a character
      {"\x80", false},                         // stray continuation
      {"\xC3", false},                         // truncated
      {"\xC0\xAF", false},                     // overlong "/"
      {"\xC1\xBF", false},                     // overlong
      {"\xE0\x80\xAF", false},                 // overlong
      {"\xF0\x80\x80\xAF", false},             // overlong
      {"\xED\xA0\x80", false},                 // surrogate U+D800
      {"\xED\xBF\xBF", false},                 // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},             // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xFE", false},
      {"\xE2\x82", false},                     // truncated €
      {"\xE2\x82\x41", false},
      {"\xF0\x9F\x98", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, so a failing row can be read even when its input is
    // not valid UTF-8.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

// One U+FFFD replaces the longest run of bytes that could still have begun a character, and
// decoding resumes at the byte that broke it. In F1 80 80 E1 80 C2 62, the runs F1 80 80, E1 80
// and C2 give three replacements, and 62 survives as "b". Where the second byte is already
// impossible, as in E0 80 80, the lead stands alone and each continuation byte is replaced
// separately.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"valid \xC3\xA9 text", "valid \xC3\xA9 text"},
      {"Hello \xF0\x90\x80World", "Hello " R "World"},  // the from_utf8_lossy example
      // The example of the Unicode Standard, table 3-8.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
      {"\x80", R},
      {"\x80\x80\x80", R R R},
      {"\xC0\xAF", R R},              // C0 never starts a character
      {"\xE0\x80\x80", R R R},        // E0 needs A0..BF next
      {"\xE0\xA0", R},                // truncated but a valid prefix
      {"\xED\xA0\x80", R R R},        // surrogate
      {"\xED\x9F", R},
      {"\xF0\x8F\xBF\xBF", R R R R},  // overlong 4-byte
      {"\xF4\x90\x80\x80", R R R R},  // above U+10FFFF
      {"\xF4\x8F\xBF", R},
      {"\xF5\x80", R R},
      {"\xFF\xFE", R R},
      {"\xE2\x82\x41", R "A"},
      {"\xE2\x82\xE2\x82\xAC", R "\xE2\x82\xAC"},
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", R "\xF0\x9F\x98\x80"},
      {"x\xC3", "x" R},
      {"\xC3\x28", R "("},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.want) << testing::PrintToString(std::string(c.bytes));
  }
}

// ICU's conversion with a substitute follows the same maximal-subpart rule; random
// byte strings biased towards lead and continuation bytes must decode alike.
TEST(Utf8, LossyAgreesWithIcu) {
  // The fixed seed makes every run test the same byte strings, so a failure can be reproduced.
  std::mt19937 rng(42);
  const unsigned char pool[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    // Lengths run from 0 to 11, so the empty string and sequences cut off by the end of input both
    // turn up.
    const size_t len = rng() % 12;
    for (size_t i = 0; i < len; ++i) bytes.push_back(static_cast<char>(pool[rng() % sizeof pool]));

    UErrorCode status = U_ZERO_ERROR;
    // An input byte yields at most one UTF-16 unit, so 11 bytes never fill the 64 units. Each unit
    // in turn needs at most three UTF-8 bytes, 33 in all, well within the 256 below.
    UChar utf16[64];
    int32_t utf16_len = 0;
    u_strFromUTF8WithSub(utf16, 64, &utf16_len, bytes.data(), static_cast<int32_t>(bytes.size()),
                         0xFFFD, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    char utf8[256];
    int32_t utf8_len = 0;
    // ICU functions return at once when status already holds a failure, so the same variable can
    // be passed on only because it was checked just before.
    u_strToUTF8(utf8, sizeof utf8, &utf8_len, utf16, utf16_len, &status);
    ASSERT_TRUE(U_SUCCESS(status));

    const std::string want(utf8, static_cast<size_t>(utf8_len));
    // ASSERT ends the test at the first mismatch, where EXPECT could report thousands of rounds.
    ASSERT_EQ(lossy_utf8(bytes), want) << testing::PrintToString(bytes);
    // The trip through ICU returns the input unchanged exactly when nothing had to be replaced, so
    // comparing want with bytes doubles as the expected validity.
    ASSERT_EQ(is_valid_utf8(bytes), want == bytes) << testing::PrintToString(bytes);
  }
}

// Characters here are code points, neither bytes nor what a reader sees as one letter. take_chars
// limits by that count, while cut_bytes limits by bytes but still never splits a character.
TEST(Utf8, CountingAndCutting) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  // The literal is broken before the "e" because a hex escape takes in all hex digits that follow;
  // "\x9Fe" would be read as one oversized escape. The same break appears wherever a, b, c, d, e
  // or f follows an escape.
  EXPECT_EQ(char_count("stra\xC3\x9F" "e"), 6u);              // straße
  EXPECT_EQ(char_count("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), 3u);  // 日本語
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(char_count("e\xCC\x81"), 2u);  // e + combining acute: two code points

  struct TakeCase {
    std::string_view s;
    size_t n;
    std::string_view want;
  };
  // Two characters of "héllo" are three bytes, h plus the two of é. A count beyond the end gives
  // the whole string, not an error.
  const TakeCase takes[] = {
      {"h\xC3\xA9llo", 0, ""},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"h\xC3\xA9llo", 5, "h\xC3\xA9llo"},
      {"h\xC3\xA9llo", 50, "h\xC3\xA9llo"},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"", 3, ""},
  };
  for (const auto& c : takes) {
    EXPECT_EQ(take_chars(c.s, c.n), c.want) << c.s << " " << c.n;
  }

  struct CutCase {
    std::string_view s;
    size_t max;
    std::string_view want;
  };
  // The limit is rounded down to a character boundary. "ab€" has five bytes with € at offsets 2 to
  // 4, so a limit of 4 falls inside it and only "ab" remains. If even the first character does not
  // fit, the result is empty.
  const CutCase cuts[] = {
      {"h\xC3\xA9llo", 0, ""},
      {"h\xC3\xA9llo", 1, "h"},
      {"h\xC3\xA9llo", 2, "h"},  // would split é
      {"h\xC3\xA9llo", 3, "h\xC3\xA9"},
      {"h\xC3\xA9llo", 6, "h\xC3\xA9llo"},
      {"h\xC3\xA9llo", 100, "h\xC3\xA9llo"},
      {"\xF0\x9F\x98\x80", 3, ""},
      {"\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80"},
      {"ab\xE2\x82\xAC", 4, "ab"},
  };
  for (const auto& c : cuts) {
    EXPECT_EQ(cut_bytes(c.s, c.max), c.want) << c.s << " " << c.max;
  }

  const std::string_view s = "a\xC3\xA9z";  // a é z: boundaries at 0, 1, 3, 4
  // Index 4 equals the size and counts as a boundary, which lets a slice run to the end. Index 2
  // is inside é, and index 5 is past the end and must give false without reading there.
  const bool want[] = {true, true, false, true, true, false};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(is_char_boundary(s, i), want[i]) << i;
  }
}

TEST(Utf8, CodePoints) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::u32string cps = to_u32(s);
  EXPECT_EQ(cps, (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(from_u32(cps), s);
  // to_u32 repairs as it decodes, so going back through from_u32 restores the original bytes only
  // for valid input, as in the round trip above.
  EXPECT_EQ(to_u32("a\xFF" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));

  EXPECT_EQ(from_code_point(U'A'), "A");
  // These pairs straddle the points where the encoding grows by a byte: 0x7F to 0x80, 0x7FF to
  // 0x800 and 0xFFFF to 0x10000.
  EXPECT_EQ(from_code_point(0x7F), "\x7F");
  EXPECT_EQ(from_code_point(0x80), "\xC2\x80");
  EXPECT_EQ(from_code_point(0x7FF), "\xDF\xBF");
  EXPECT_EQ(from_code_point(0x800), "\xE0\xA0\x80");
  EXPECT_EQ(from_code_point(0xFFFF), "\xEF\xBF\xBF");
  EXPECT_EQ(from_code_point(0x10000), "\xF0\x90\x80\x80");
  EXPECT_EQ(from_code_point(0x10FFFF), "\xF4\x8F\xBF\xBF");
  // A surrogate and a value above U+10FFFF have no UTF-8 form. Both give the replacement
  // character, so the result is still valid UTF-8.
  EXPECT_EQ(from_code_point(0xD800), R);
  EXPECT_EQ(from_code_point(0x110000), R);
}

// The set of trimmed characters is Unicode White_Space, which is wider than ASCII blanks yet
// leaves out some invisible characters, such as the zero width space. The start column has only
// its leading side trimmed, the end column only its trailing side.
TEST(Whitespace, TrimOnUnicodeWhiteSpace) {
  struct Case {
    std::string_view s;
    std::string_view both, start, end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},  // NBSP, ideographic space
      {"\xC2\x85x\xE2\x80\xA8", "x", "x\xE2\x80\xA8", "\xC2\x85x"},  // NEL, line separator
      {"\xE2\x80\x83\xE2\x80\xAF" "x\xE1\x9A\x80", "x", "x\xE1\x9A\x80",
       "\xE2\x80\x83\xE2\x80\xAFx"},  // em space, narrow NBSP, ogham space mark
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // ZWSP is not
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // BOM is not
      {"\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F"},  // C0 separators are not
      {" \xC2\xA0 ", "", "", ""},
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},  // invalid bytes are kept
      {"x \x80", "x \x80", "x \x80", "x \x80"},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(std::string(c.s));
    EXPECT_EQ(trim(c.s), c.both) << shown;
    EXPECT_EQ(trim_start(c.s), c.start) << shown;
    EXPECT_EQ(trim_end(c.s), c.end) << shown;
  }
}

// A run of mixed whitespace acts as one separator and the ends add nothing, so no piece is ever
// empty and a blank input gives no pieces. split, tested next, does the opposite.
TEST(Whitespace, SplitOnRuns) {
  EXPECT_EQ(split_whitespace(""), Pieces{});
  EXPECT_EQ(split_whitespace("   "), Pieces{});
  EXPECT_EQ(split_whitespace("one"), Pieces{"one"});
  EXPECT_EQ(split_whitespace(" a  b\xC2\xA0" "c\n\td "), (Pieces{"a", "b", "c", "d"}));
  EXPECT_EQ(split_whitespace("x\xE3\x80\x80y"), (Pieces{"x", "y"}));
  EXPECT_EQ(split_whitespace("x\xE2\x80\x8By"), (Pieces{"x\xE2\x80\x8By"}));
}

// A non-empty separator found n times gives n + 1 pieces, hence one empty piece for an empty
// input. In "a--b----c" the four dashes are two separators with an empty piece between them.
TEST(Split, KeepsEmptyPieces) {
  struct Case {
    std::string_view s, sep;
    Pieces want;
  };
  // An empty separator matches at each character boundary, both ends included, so "ab" gives "",
  // "a", "b", "". It must not cut between the two bytes of é.
  const Case cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {",a,", ",", {"", "a", ""}},
      {"", ",", {""}},
      {"abc", ",", {"abc"}},
      {"a--b----c", "--", {"a", "b", "", "c"}},
      {"a\xE2\x86\x92" "b", "\xE2\x86\x92", {"a", "b"}},
      {"ab", "", {"", "a", "b", ""}},
      {"\xC3\xA9x", "", {"", "\xC3\xA9", "x", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.s, c.sep), c.want) << c.s << " / " << c.sep;
  }
}

// Full mapping can change the length: ß becomes the two letters SS, and İ lowers to two code
// points. A result therefore cannot be written over the input in place. Lowering Σ also depends on
// its neighbours, so mapping one code point at a time would miss the final form.
TEST(Case, FullUnicodeMapping) {
  struct Case {
    std::string_view s, upper, lower;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Hello, World 42", "HELLO, WORLD 42", "hello, world 42"},
      {"\xC3\x9F", "SS", "\xC3\x9F"},                                   // ß
      {"stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},
      {"\xEF\xAC\x81", "FI", "\xEF\xAC\x81"},                           // ﬁ ligature
      {"h\xC3\xA9llo", "H\xC3\x89LLO", "h\xC3\xA9llo"},                 // é
      {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                            // İ -> i + dot above
      {"I", "I", "i"},                                                  // no Turkish rules
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},                             // ΟΔΟΣ -> οδος, final sigma
      {"\xC7\x86", "\xC7\x84", "\xC7\x86"},                             // ǆ
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // При
      {"\xE6\x97\xA5", "\xE6\x97\xA5", "\xE6\x97\xA5"},                 // 日 has no case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_upper(c.s), c.upper) << c.s;
    EXPECT_EQ(to_lower(c.s), c.lower) << c.s;
  }
}

// These helpers change only A to Z and a to z. Bytes of multibyte characters pass through
// untouched, so É stays as it is and differs from é even when case is ignored.
TEST(Case, AsciiOnly) {
  EXPECT_EQ(ascii_lower("AbC \xC3\x89"), "abc \xC3\x89");
  EXPECT_EQ(ascii_upper("aBc \xC3\xA9"), "ABC \xC3\xA9");
  EXPECT_TRUE(ascii_iequals("Teller", "tELLER"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("abc", "abd"));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89"));  // é vs É: not ASCII
  EXPECT_TRUE(ascii_icontains("Coffee SHOP", "shop"));
  // An empty needle is found in any text, while a needle longer than the text is not found and
  // must not cause a read past its end.
  EXPECT_TRUE(ascii_icontains("abc", ""));
  EXPECT_TRUE(ascii_icontains("ABC", "abc"));
  EXPECT_FALSE(ascii_icontains("ab", "abc"));
  EXPECT_FALSE(ascii_icontains("abc", "x"));
}

// The columns follow Unicode properties, not ASCII classes, and may overlap: the Roman numeral one
// is alphabetic, numeric and uppercase at once. Numeric takes in letter-like and other numbers
// such as ½, not just decimal digits.
TEST(Properties, OfOneCodePoint) {
  struct Case {
    char32_t c;
    bool white, alpha, numeric, upper, lower;
  };
  const Case cases[] = {
      {U' ', true, false, false, false, false},
      {U'\t', true, false, false, false, false},
      {0x85, true, false, false, false, false},     // NEL
      {0xA0, true, false, false, false, false},     // NBSP
      {0x3000, true, false, false, false, false},   // ideographic space
      {0x200B, false, false, false, false, false},  // zero width space
      {0x1C, false, false, false, false, false},
      {U'a', false, true, false, false, true},
      {U'Z', false, true, false, true, false},
      {U'_', false, false, false, false, false},
      {U'7', false, false, true, false, false},
      {0xE9, false, true, false, false, true},      // é
      {0xC9, false, true, false, true, false},      // É
      {0xDF, false, true, false, false, true},      // ß
      {0xAA, false, true, false, false, true},      // ª (Other_Lowercase)
      {0x4E2D, false, true, false, false, false},   // 中
      {0x0905, false, true, false, false, false},   // Devanagari A
      {0x0345, false, true, false, false, true},    // combining ypogegrammeni (Other_Alphabetic)
      {0x0301, false, false, false, false, false},  // combining acute
      {0x0663, false, false, true, false, false},   // Arabic-Indic three (Nd)
      {0xFF11, false, false, true, false, false},   // fullwidth one (Nd)
      {0x2160, false, true, true, true, false},     // Roman numeral one (Nl)
      {0xBD, false, false, true, false, false},     // ½ (No)
      {0xB2, false, false, true, false, false},     // ² (No)
      {0x4E00, false, true, false, false, false},   // 一 is a letter, not a number
      {0x1F600, false, false, false, false, false}, // 😀
  };
  for (const auto& c : cases) {
    // The checks below print no input of their own, so the trace names the code point. The cast
    // makes it print as a hex number.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.c));
    EXPECT_EQ(is_whitespace(c.c), c.white);
    EXPECT_EQ(is_alphabetic(c.c), c.alpha);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    // There is no column for this one: alphanumeric must be exactly the union of the other two.
    EXPECT_EQ(is_alphanumeric(c.c), c.alpha || c.numeric);
    EXPECT_EQ(is_uppercase(c.c), c.upper);
    EXPECT_EQ(is_lowercase(c.c), c.lower);
  }
}

TEST(Searching, AndReplacing) {
  EXPECT_TRUE(starts_with("[Teller] x", "[Teller]"));
  EXPECT_FALSE(starts_with("x", "xy"));
  EXPECT_TRUE(ends_with("file.json", ".json"));
  EXPECT_FALSE(ends_with("json", "file.json"));
  EXPECT_TRUE(contains("abc", ""));
  EXPECT_TRUE(contains("abc", "bc"));
  EXPECT_FALSE(contains("abc", "cb"));

  struct Case {
    std::string_view s, from, to, want;
  };
  // Matches are taken from the left without overlap, and inserted text is not searched again:
  // "aaa" with "aa" to "b" uses the first two letters and leaves "ba". An empty pattern inserts at
  // every character boundary, so é is framed but not broken.
  const Case cases[] = {
      {"a.b.c", ".", "::", "a::b::c"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "x", "y", "abc"},
      {"", "x", "y", ""},
      {"abc", "abc", "", ""},
      {"ab", "", "-", "-a-b-"},
      {"\xC3\xA9", "", "-", "-\xC3\xA9-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_all(c.s, c.from, c.to), c.want) << c.s;
  }

  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"x"}, ", "), "x");
  // Empty pieces keep their place, so two separators meet in the result.
  EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
}

#undef R

// The message gives the byte offset of the first fault and how many bytes belong to it. E2 82
// followed by x counts 2, since both bytes began a character well, but ED A0 counts 1 because A0
// may not follow ED. If the input ends while a character could still be completed, the wording
// changes to "incomplete" and has no count.
TEST(Utf8Error, DescribesTheFirstFault) {
  struct Case {
    std::string input;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", std::nullopt},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},         // overlong lead
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},     // surrogate
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xf0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.input), c.error) << c.input;
}

// A percent sign without two hex digits after it is copied as it is, so "100%" and "%zz" come back
// unchanged and decoding has no failure result. Hex digits of either case are accepted.
TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a%20b", "a b"}, {"%6c%6F", "lo"}, {"%", "%"},     {"%4", "%4"},
      {"%zz", "%zz"},   {"100%", "100%"}, {"%2", "%2"},   {"x%41", "xA"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  EXPECT_EQ(hex_value('f'), 15);
  EXPECT_EQ(hex_value('A'), 10);
  EXPECT_EQ(hex_value('g'), -1);
}

// A byte that starts no complete character counts as length 1. The cut-off E2 82 at the end
// therefore takes two steps, though lossy_utf8 would replace it with a single U+FFFD.
TEST(CharLenAt, StepsOverWholeCharactersAndSingleBadBytes) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff\xe2\x82";
  std::vector<size_t> lens;
  // The loop relies on char_len_at returning at least 1 inside the string; a 0 would never end it.
  for (size_t i = 0; i < s.size(); i += char_len_at(s, i)) lens.push_back(char_len_at(s, i));
  EXPECT_EQ(lens, (std::vector<size_t>{1, 2, 3, 4, 1, 1, 1}));
}

TEST(QuotedExcerpt, CutsAtTwoHundredCharactersAndEscapesControls) {
  const std::string a199(199, 'a');
  const std::string a200(200, 'a');
  std::string nuls;
  // Each NUL is written as six characters, so 200 of them fill 1200. The limit counts the input
  // characters and not the longer escaped text.
  for (int i = 0; i < 200; ++i) nuls += "\\u0000";
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {a200, a200},
      {a200 + "b", a200 + "\u2026"},
      // Characters, not bytes: é is two bytes and still one of the 200.
      {a199 + "\xc3\xa9", a199 + "\xc3\xa9"},
      {a199 + "\xc3\xa9z", a199 + "\xc3\xa9\u2026"},
      {a199 + "\xf0\x9f\x98\x80" + "z", a199 + "\xf0\x9f\x98\x80\u2026"},
      {"line\nfeed\rcr\ttab", "line\\nfeed\\rcr\\ttab"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\x1b[31m\x7f\xc2\x85\xc2\xa0", "\\u001b[31m\\u007f\\u0085\xc2\xa0"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      // An escape counts as the one character it stands for.
      {std::string(200, '\0'), nuls},
      {std::string(201, '\0'), nuls + "\u2026"},
  };
  for (const Case& c : cases) {
    const std::string out = quoted_excerpt(c.in);
    EXPECT_EQ(out, c.want) << c.in.substr(0, 40);
    EXPECT_TRUE(is_valid_utf8(out));
    // The comparison needs unsigned char: where char is signed, the bytes of é or the ellipsis
    // would be negative and look like controls.
    for (char ch : out) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << c.in.substr(0, 40);
  }
  EXPECT_EQ(quoted_excerpt("abcdef", 3), "abc\u2026");
  // The size is in bytes: 200 letters plus the three bytes of the ellipsis in UTF-8.
  EXPECT_EQ(quoted_excerpt(std::string(120000, 'x')).size(), 200u + 3u);
}

}  // namespace
}  // namespace kiru::text

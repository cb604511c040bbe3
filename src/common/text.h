// Unicode text helpers over UTF-8 std::string, backed by ICU. Be deliberate about
// bytes vs characters: functions say which they count. Stateless; thread-safe.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::text {

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view s);
// nullopt when `bytes` is well-formed UTF-8; otherwise what is wrong where:
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 3".
std::optional<std::string> utf8_error(std::string_view bytes);
// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD
// (the WHATWG maximal-subpart rule).
std::string lossy_utf8(std::string_view bytes);

// Number of Unicode scalar values (code points) in valid UTF-8.
size_t char_count(std::string_view s);
// The first `max_chars` characters (all of `s` when shorter).
std::string take_chars(std::string_view s, size_t max_chars);
// What an error text shows of an argument or a peer's body: its first
// `max_chars` characters (code points), then "…" when there was more; control
// characters (C0, DEL, C1) written as \n, \r, \t or \u00xx, and each invalid
// UTF-8 sequence as U+FFFD.
inline constexpr size_t QUOTED_CHARS = 200;
std::string quoted_excerpt(std::string_view s, size_t max_chars = QUOTED_CHARS);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view s, size_t max_bytes);
// Bytes of the character starting at byte `i` (i < s.size()), for walking text one
// character at a time; a byte that starts no well-formed character counts as one.
size_t char_len_at(std::string_view s, size_t i);
// True when byte offset `i` starts a character (or equals size()).
bool is_char_boundary(std::string_view s, size_t i);
// Decodes valid UTF-8 into code points, and back.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
std::string from_code_point(char32_t c);
// Levenshtein distance between two code-point strings: O(|a| x |b|) time,
// O(|b|) memory.
size_t edit_distance(std::u32string_view a, std::u32string_view b);

// Unicode White_Space trimming and splitting (not just ASCII blanks).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Splits on runs of White_Space, dropping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);
// Splits on every occurrence of `sep` (keeps empty pieces).
std::vector<std::string_view> split(std::string_view s, std::string_view sep);

// Full Unicode case mapping, locale-independent ("ß" -> "SS", "İ" -> "i̇").
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
// ASCII-only case mapping; other bytes unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_icontains(std::string_view haystack, std::string_view needle);

// Unicode properties of one code point.
bool is_whitespace(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);       // General category Nd, Nl or No
bool is_alphanumeric(char32_t c);  // alphabetic or numeric
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

// True when `word` equals one of the texts of `list` (an array of string views).
template <typename List>
bool is_one_of(std::string_view word, const List& list) {
  for (std::string_view item : list) {
    if (item == word) return true;
  }
  return false;
}

// A-Z or a-z.
bool is_ascii_letter(char c);
// 0-9.
bool is_ascii_digit(char c);
// Whether `part` occurs in `text` without cutting a run of ASCII letters and
// digits at either end: "FEE" is inside "ATM FEE 2" but not inside "COFFEE".
bool contains_whole_words(std::string_view text, std::string_view part);
// The value of the hex digit `c` (either case), or -1.
int hex_value(char c);
// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace kiru::text

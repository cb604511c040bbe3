/*
 * Walks, cuts, searches and converts UTF-8 text held in string views. Most character-wise
 * functions step through the bytes with decode, which sets a length of at least 1 even for bad
 * input, so their loops move forward on malformed text. Functions that return views point into the
 * caller's string, which must outlive them. Case mapping and character properties answer ASCII
 * directly and ask ICU about the rest.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kiru::text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one character at s[i]. On success returns the code point and sets `len`
// to its byte length. On an ill-formed sequence returns nullopt with `len` set to
// the length of its maximal subpart (at least 1), the bytes one U+FFFD replaces.
std::optional<char32_t> decode(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlongs
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, or a lead byte that no well-formed character has, is a bad
    // sequence of one byte.
    len = 1;
    return std::nullopt;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // k is now the number of bytes that fitted. E2 82 at the end of the text stops with k = 2, so
  // the two bytes count as one bad sequence; E0 80 stops with k = 1, because 80 is below the
  // narrowed range.
  len = k;
  if (k <= need) return std::nullopt;
  return cp;
}

// Start of the character that ends at byte `end` (exclusive), for walking backwards.
size_t previous_start(std::string_view s, size_t end) {
  // Needs end > 0. Three steps back suffice, since a character has at most four bytes. On
  // malformed text the byte found may start something that does not reach `end`, so the caller has
  // to check.
  size_t i = end - 1;
  size_t steps = 0;
  while (i > 0 && steps < 3 && is_continuation(static_cast<unsigned char>(s[i]))) {
    --i;
    ++steps;
  }
  return i;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so the output stays well formed
  // whatever is passed in.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC gives E2 82 AC: its top 4 bits, then 6, then 6.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char lower_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper_byte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The character at s[i]: {width, 0} when well formed; {0, n} when its first n bytes
// are a bad sequence; {0, 0} when the text ends inside it.
std::pair<size_t, size_t> utf8_step(std::string_view s, size_t i) {
  // Uses the same byte ranges as decode, but tells a text that stops too early from one that is
  // wrong, which utf8_error words differently.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, 0};
  size_t width = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (width == 0) return {0, 1};
  unsigned char lo = 0x80, hi = 0xBF;
  if (b == 0xE0) lo = 0xA0;
  if (b == 0xED) hi = 0x9F;
  if (b == 0xF0) lo = 0x90;
  if (b == 0xF4) hi = 0x8F;
  for (size_t k = 1; k < width; ++k) {
    // Every byte so far fitted, so more input could still complete the character.
    if (i + k >= s.size()) return {0, 0};
    auto c = static_cast<unsigned char>(s[i + k]);
    bool good = k == 1 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80;
    if (!good) return {0, k};
  }
  return {width, 0};
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Most stored text is ASCII: skip it a word at a time.
    uint64_t word;
    if (s.size() - i >= sizeof word) {
      // Copied because the text may start at an address not aligned for a 64-bit read.
      std::memcpy(&word, s.data() + i, sizeof word);
      // The mask holds the top bit of each byte, so zero means eight ASCII bytes. Otherwise the
      // steps below advance by one character and the word test is tried again from there.
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    if (!decode(s, i, len)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> utf8_error(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Stops at the first problem; the index reported is a byte offset, not a character count.
    auto [width, bad] = utf8_step(s, i);
    if (width != 0) {
      i += width;
      continue;
    }
    if (bad == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // A first guess only: one bad byte becomes the three bytes of U+FFFD, so the result can be
  // longer than the input.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len;
    if (decode(bytes, i, len)) {
      out.append(bytes.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    // Each character has exactly one byte that is not a continuation byte, so counting those needs
    // no decoding.
    if (!is_continuation(static_cast<unsigned char>(c))) ++n;
  }
  return n;
}

std::string take_chars(std::string_view s, size_t max_chars) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      // The test runs at the start of the next character, so the last one kept is whole: for "aéb"
      // and 2 it cuts at byte 3, before "b". A limit of 0 gives an empty string.
      if (seen == max_chars) return std::string(s.substr(0, i));
      ++seen;
    }
  }
  return std::string(s);
}

std::string quoted_excerpt(std::string_view s, size_t max_chars) {
  std::string out;
  size_t i = 0;
  for (size_t seen = 0; i < s.size() && seen < max_chars; ++seen) {
    size_t len;
    const auto c = decode(s, i, len);
    if (!c) {
      out += "\xEF\xBF\xBD";
    } else if (*c == '\n') {
      out += "\\n";
    } else if (*c == '\r') {
      out += "\\r";
    } else if (*c == '\t') {
      out += "\\t";
    } else if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(*c));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  // Bytes are left over only when the limit ended the loop, so text of exactly max_chars
  // characters gets no ellipsis.
  if (i < s.size()) out += "\u2026";
  return out;
}

std::string_view cut_bytes(std::string_view s, size_t max_bytes) {
  if (max_bytes >= s.size()) return s;
  // Moves back while the cut would split a character. "aé" has three bytes; a limit of 2 falls
  // inside "é", so the result is "a". The result is empty when not even the first character fits.
  size_t end = max_bytes;
  while (end > 0 && !is_char_boundary(s, end)) --end;
  return s.substr(0, end);
}

size_t char_len_at(std::string_view s, size_t i) {
  // For an ill-formed sequence decode may set a longer length, which is dropped in favour of 1.
  size_t len = 1;
  return decode(s, i, len) ? len : 1;
}

bool is_char_boundary(std::string_view s, size_t i) {
  // The end is tested before s[i] is read, as there is no byte at size().
  if (i == 0 || i == s.size()) return true;
  if (i > s.size()) return false;
  return !is_continuation(static_cast<unsigned char>(s[i]));
}

size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  // Kept per thread, so repeated calls reuse the memory. Every cell in use is set again below, so
  // nothing carries over from an earlier call.
  thread_local std::vector<size_t> row;
  row.resize(b.size() + 1);
  // Turning an empty prefix of `a` into the first j characters of `b` takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // One row stands in for the whole table. `diagonal` saves the previous row's value at j - 1,
    // which the loop has already overwritten when it needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t upper = row[j];
      // The choices are substitute or match, insert, and delete. For "ab" and "b" the single cell
      // goes from 1 to 1, the second time through the matching "b" with a diagonal of 1, so the
      // distance is 1.
      row[j] = std::min({diagonal + (a[i - 1] == b[j - 1] ? 0 : 1), row[j - 1] + 1, upper + 1});
      diagonal = upper;
    }
  }
  return row[b.size()];
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    const auto c = decode(s, i, len);
    out.push_back(c ? *c : REPLACEMENT);
    i += len;
  }
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string from_code_point(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    const auto c = decode(s, i, len);
    // Ill-formed bytes are not blank, so trimming stops at them and keeps them.
    if (!c || !is_whitespace(*c)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const size_t start = previous_start(s, end);
    size_t len;
    const auto c = decode(s, start, len);
    // The length check catches stray continuation bytes. In a space followed by 0x80 the walk back
    // lands on the space, whose length of 1 does not reach the end, so both bytes stay.
    if (!c || start + len != end || !is_whitespace(*c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  size_t piece_start = std::string_view::npos;
  while (i < s.size()) {
    size_t len;
    const auto c = decode(s, i, len);
    // An ill-formed sequence counts as part of a piece, not as a separator.
    const bool blank = c && is_whitespace(*c);
    if (blank) {
      if (piece_start != std::string_view::npos) {
        parts.push_back(s.substr(piece_start, i - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = i;
    }
    i += len;
  }
  // The last piece has no blank after it to close it.
  if (piece_start != std::string_view::npos) parts.push_back(s.substr(piece_start));
  return parts;
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  if (sep.empty()) {
    // An empty separator matches at every character boundary, both ends included.
    parts.push_back(s.substr(0, 0));
    size_t i = 0;
    while (i < s.size()) {
      size_t len;
      // Only the length matters here; ill-formed bytes become a piece of their own, unchanged.
      decode(s, i, len);
      parts.push_back(s.substr(i, len));
      i += len;
    }
    parts.push_back(s.substr(s.size(), 0));
    return parts;
  }
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    // Continues after the separator, so matches do not overlap. "a,,b" gives "a", "" and "b"; a
    // separator at the end adds an empty last piece, and an empty text gives one empty piece.
    start = pos + sep.size();
  }
}

std::string to_upper(std::string_view s) {
  // Spares ASCII text the round trip through ICU's UTF-16 string.
  if (is_ascii(s)) return ascii_upper(s);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine's settings; under Turkish rules
  // "i" would become a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) return ascii_lower(s);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_byte(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_byte(c);
  return out;
}

// Bytes outside A-Z and a-z must match exactly, so "É" and "é" differ here.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_byte(a[i]) != lower_byte(b[i])) return false;
  }
  return true;
}

bool ascii_icontains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  // Tries each byte offset in turn, so the cost grows with the product of both lengths.
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (ascii_iequals(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool is_whitespace(char32_t c) {
  // 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Goes by general category, so "½" and the Roman numeral "Ⅷ" count as numeric as well as decimal
  // digits.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool contains_whole_words(std::string_view text, std::string_view part) {
  const auto word_byte = [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); };
  // Advances by one after a rejected match, because a later one may stand alone: in "COFFEE FEE"
  // the match at 3 follows a letter, and the one at 7 passes.
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    const size_t end = at + part.size();
    // An edge is also fine when the part itself begins with something other than a letter or
    // digit, since no run is cut there. The right edge works the same way.
    const bool left = at == 0 || !word_byte(part.front()) || !word_byte(text[at - 1]);
    const bool right = end == text.size() || !word_byte(part.back()) || !word_byte(text[end]);
    if (left && right) return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a "%" among the last two bytes is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, "A". Output is not scanned again, so "%2541" becomes "%41".
        // The decoded bytes need not form valid UTF-8.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // As with split: an empty pattern matches at every character boundary.
    size_t i = 0;
    // One copy goes in front and one after each character: "ab" with "-" gives "-a-b-".
    out.append(to);
    while (i < s.size()) {
      size_t len;
      decode(s, i, len);
      out.append(s.substr(i, len));
      out.append(to);
      i += len;
    }
    return out;
  }
  out.reserve(s.size());
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) {
      out.append(s.substr(start));
      return out;
    }
    out.append(s.substr(start, pos - start));
    out.append(to);
    // Searching resumes in the source after the match, so inserted text is not searched: replacing
    // "aa" by "b" in "aaa" gives "ba".
    start = pos + from.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace kiru::text

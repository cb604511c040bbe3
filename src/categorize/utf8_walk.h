// Walking UTF-8 text one character at a time, for the filters that replace each
// character (multi-byte ones included) by one blank. Stateless.
#pragma once
#include <cstddef>
#include <string_view>

namespace kiru::categorize {

// Bytes of the UTF-8 character starting at `i` (i < s.size()); a malformed byte
// counts as a character of its own.
inline size_t utf8_char_len(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
  }
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace kiru::categorize

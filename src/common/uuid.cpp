/*
 * Turns random bytes into UUID and hex text. Each UUID starts as 16 bytes from
 * crypto::random_bytes, has its version and variant bits set in place by mark_v4, and only then
 * becomes text, hyphenated here or plain through crypto::hex_encode. The batch functions draw 16 *
 * n bytes at once and cut them into 16-byte slices.
 */
#include "common/uuid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/crypto.h"

namespace kiru::uuid {
namespace {

// 16 random bytes made a version-4 UUID.
std::string_view mark_v4(char* b) {
  // Keeps the low four bits and sets the high four to 4: 0xE7 becomes 0x47, so the third text
  // group starts with 4.
  b[6] = static_cast<char>((static_cast<uint8_t>(b[6]) & 0x0F) | 0x40);  // version 4
  // Keeps six random bits: 0xE7 becomes 0xA7, so the fourth group starts with 8, 9, a or b.
  b[8] = static_cast<char>((static_cast<uint8_t>(b[8]) & 0x3F) | 0x80);  // RFC 4122 variant
  return {b, 16};
}

std::string v4_bytes() {
  std::string b = crypto::random_bytes(16);
  mark_v4(b.data());
  return b;
}

void append_hyphenated(std::string& out, std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes land at text positions 8, 13, 18 and 23, where is_uuid looks for
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // Unsigned first, since a negative char shifted right would index before HEX.
    const auto b = static_cast<uint8_t>(bytes[i]);
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
  }
}

std::string hyphenated(std::string_view bytes) {
  std::string out;
  out.reserve(36);
  append_hyphenated(out, bytes);
  return out;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string v4() { return hyphenated(v4_bytes()); }

std::vector<std::string> v4_many(size_t n) {
  std::string bytes = crypto::random_bytes(16 * n);
  std::vector<std::string> ids;
  ids.reserve(n);
  for (size_t i = 0; i < n; ++i) ids.push_back(hyphenated(mark_v4(bytes.data() + 16 * i)));
  return ids;
}

std::vector<std::string> v4_many_sorted(size_t n, std::string_view prefix) {
  std::string bytes = crypto::random_bytes(16 * n);
  // Hex keeps the order of the bytes, so sorting them sorts the texts, and 16
  // bytes compare far faster than 36 characters.
  std::vector<std::array<char, 16>> keys(n);
  for (size_t i = 0; i < n; ++i) {
    mark_v4(bytes.data() + 16 * i);
    std::memcpy(keys[i].data(), bytes.data() + 16 * i, 16);
  }
  // memcmp compares bytes as unsigned, which matches hex order; where char is signed, comparing
  // the chars themselves would put 0x80 before 0x7F.
  std::sort(keys.begin(), keys.end(), [](const std::array<char, 16>& a, const std::array<char, 16>& b) {
    return std::memcmp(a.data(), b.data(), 16) < 0;
  });
  std::vector<std::string> ids(n);
  for (size_t i = 0; i < n; ++i) {
    ids[i].reserve(prefix.size() + 36);
    ids[i] = prefix;
    append_hyphenated(ids[i], {keys[i].data(), 16});
  }
  return ids;
}

std::string v4_simple() { return crypto::hex_encode(v4_bytes()); }

std::string random_hex(size_t n_bytes) { return crypto::hex_encode(crypto::random_bytes(n_bytes)); }

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!is_hex(s[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace kiru::uuid

#include "common/uuid.h"

#include <cstdint>

#include "common/crypto.h"

namespace kiru::uuid {
namespace {

std::string v4_bytes() {
  std::string b = crypto::random_bytes(16);
  b[6] = static_cast<char>((static_cast<uint8_t>(b[6]) & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<char>((static_cast<uint8_t>(b[8]) & 0x3F) | 0x80);  // RFC 4122 variant
  return b;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string v4() {
  std::string hex = crypto::hex_encode(v4_bytes());
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[i];
  }
  return out;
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

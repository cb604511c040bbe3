#include "common/base64.h"

#include <array>
#include <cstdint>

namespace kiru::base64 {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t INVALID = 0xFF;
constexpr char PAD = '=';

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = INVALID;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(ALPHABET[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> TABLE = make_table();

uint8_t byte_at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

std::unexpected<std::string> invalid_symbol(size_t offset, uint8_t b) {
  return failf("Invalid symbol {}, offset {}.", b, offset);
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t{byte_at(bytes, i)} << 16) | (uint32_t{byte_at(bytes, i + 1)} << 8) |
                 byte_at(bytes, i + 2);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = uint32_t{byte_at(bytes, i)} << 16;
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = (uint32_t{byte_at(bytes, i)} << 16) | (uint32_t{byte_at(bytes, i + 1)} << 8);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += PAD;
  }
  return out;
}

// The checks run in a fixed order, so that a text with several faults always
// reports the same one:
//  1. a length of 4k+1 whose last byte is neither a symbol nor "=": that byte;
//  2. every group but the last (a complete last group included): the first byte
//     that is not a symbol ("=" included);
//  3. the last group, left to right: "=" in its first two places, a symbol after
//     "=" (reported as the first "=" of the run), a byte that is not a symbol;
//  4. fewer than two symbols in the last group: the length;
//  5. symbols plus padding not a multiple of four: padding;
//  6. non-zero bits in the unused low bits of the last symbol.
Result<std::string> decode(std::string_view text) {
  const size_t len = text.size();
  const size_t rem = len % 4;

  if (rem == 1) {
    uint8_t last = byte_at(text, len - 1);
    if (last != PAD && TABLE[last] == INVALID) return invalid_symbol(len - 1, last);
  }

  // Whole groups before the last one, even when the last one is complete.
  size_t body = len - rem;
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  std::string out;
  out.reserve(len / 4 * 3 + 3);
  for (size_t i = 0; i < body; i += 4) {
    uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      uint8_t b = byte_at(text, i + j);
      uint8_t v = TABLE[b];
      if (v == INVALID) return invalid_symbol(i + j, b);
      n = (n << 6) | v;
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }

  uint8_t morsels[4] = {0, 0, 0, 0};
  size_t symbols = 0;
  size_t padding = 0;
  size_t first_pad = 0;
  uint8_t last_symbol = 0;
  for (size_t k = 0; body + k < len; ++k) {
    size_t offset = body + k;
    uint8_t b = byte_at(text, offset);
    if (b == PAD) {
      if (k < 2) return invalid_symbol(offset, b);
      if (padding == 0) first_pad = offset;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(first_pad, PAD);
    uint8_t v = TABLE[b];
    if (v == INVALID) return invalid_symbol(offset, b);
    last_symbol = b;
    morsels[symbols++] = v;
  }

  if (len != 0 && symbols < 2) return failf("Invalid input length: {}", body + symbols);
  if ((symbols + padding) % 4 != 0) return fail("Invalid padding");

  uint32_t n = (uint32_t{morsels[0]} << 26) | (uint32_t{morsels[1]} << 20) |
               (uint32_t{morsels[2]} << 14) | (uint32_t{morsels[3]} << 8);
  size_t tail_bytes = symbols * 6 / 8;
  uint32_t unused = tail_bytes == 0 ? ~uint32_t{0} : (~uint32_t{0} >> (tail_bytes * 8));
  if (symbols > 0 && (n & unused) != 0) {
    return failf("Invalid last symbol {}, offset {}.", last_symbol, body + symbols - 1);
  }
  for (size_t i = 0; i < tail_bytes; ++i) out += static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
  return out;
}

}  // namespace kiru::base64

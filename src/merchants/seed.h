// The merchant seed built into the program (a scrambled raw-deflate block of a JSON
// array of compact entries) and the "seed_version" file that records which seed
// the store has taken in. Stateless; safe from any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/result.h"

namespace kiru::merchants {

// The version of the seed compiled into this program.
inline constexpr uint32_t EMBEDDED_SEED_VERSION = 2;

// The built-in block as compiled in.
std::span<const unsigned char> embedded_seed_block();

// Unscrambles `block` (XOR with the SHA-256 of the seed label) and inflates it as a
// raw deflate stream. Error: "failed to decompress merchant seed".
Result<std::string> decode_seed_block(std::span<const unsigned char> block);

// decode_seed_block of the built-in block: the seed's JSON text.
Result<std::string> decode_embedded_seed();

// The version in `file`: its trimmed text as an unsigned 32-bit number (one leading
// "+" allowed); 0 when missing, unreadable, empty, not a number or too large.
uint32_t read_seed_version(const std::filesystem::path& file);

// Writes EMBEDDED_SEED_VERSION as the whole content of `file` (0600); false when
// it could not.
bool write_seed_version_to(const std::filesystem::path& file);

}  // namespace kiru::merchants

/*
 * Recovers the seed text built into the program and keeps the number of the last seed taken in.
 * Decoding undoes the XOR over the whole block first, then inflates the result in chunks until the
 * stream reports its end. The version file is a plain decimal number.
 */
#include "merchants/seed.h"

#include <zlib.h>

#include <string>

#include "common/crypto.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "merchants/seed_label.h"

namespace kiru::merchants::seed_data {
// Defined in the source the seed packer generates at build time.
extern const unsigned char BLOCK[];
// A const at namespace scope is local to its file by default in C++, so extern is needed here to
// link to the generated definition.
extern const size_t BLOCK_SIZE;
}  // namespace kiru::merchants::seed_data

namespace kiru::merchants {

std::span<const unsigned char> embedded_seed_block() { return {seed_data::BLOCK, seed_data::BLOCK_SIZE}; }

Result<std::string> decode_seed_block(std::span<const unsigned char> block) {
  const std::string key = crypto::sha256(SEED_KEY_LABEL);
  std::string stream(block.size(), '\0');
  for (size_t i = 0; i < block.size(); ++i) {
    // The digest repeats along the block: with its 32 bytes, byte 32 uses key[0] again. Applying
    // the same XOR twice gives back the input.
    stream[i] = static_cast<char>(block[i] ^ static_cast<unsigned char>(key[i % key.size()]));
  }

  z_stream z{};
  // Negative window bits tell zlib to expect raw deflate, with no header or checksum, and a 32 KiB
  // window.
  if (inflateInit2(&z, -15) != Z_OK) return fail("failed to decompress merchant seed");
  z.next_in = reinterpret_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Appends what this round produced, which may be less than a full buffer. A full buffer with
    // no input left still gets another round, as inflate may hold more output.
    out.append(buf, sizeof buf - z.avail_out);
    // Input used up without the stream's end: the block is cut short.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_DATA_ERROR;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("failed to decompress merchant seed");
  return out;
}

Result<std::string> decode_embedded_seed() { return decode_seed_block(embedded_seed_block()); }

uint32_t read_seed_version(const std::filesystem::path& file) {
  std::string content;
  if (files::read_file_errno(file, content) != 0) return 0;
  return numbers::parse_u32(text::trim(content)).value_or(0);
}

bool write_seed_version_to(const std::filesystem::path& file) {
  return static_cast<bool>(files::replace_file(file, std::to_string(EMBEDDED_SEED_VERSION), 0600));
}

}  // namespace kiru::merchants

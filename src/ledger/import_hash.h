// The fingerprint by which an imported row is recognised as a transaction the
// store already holds. The functions are stateless and safe from any thread.
#pragma once
#include <string>
#include <string_view>

#include "common/crypto.h"

namespace kiru::ledger {

// Only the characters of `text` that are Alphabetic, numeric (Nd, Nl, No) or
// White_Space, in order.
std::string strip_to_alnum_and_whitespace(std::string_view text);

// The same hash for many rows, keeping its buffers and digest context between
// them. Not thread-safe.
class ImportRowHasher {
 public:
  // Replaces `out` with hash_import_row(date, amount, description).
  void hash(std::string_view date, double amount, std::string_view description, std::string& out);

 private:
  crypto::Sha256Hasher sha_;
  std::string line_;
};

}  // namespace kiru::ledger

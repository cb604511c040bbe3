// Random identifiers from the secure random source. Thread-safe.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kiru::uuid {

// A random version-4 UUID: 36 characters, lower-case, hyphenated.
std::string v4();
// `n` of them from one draw of the random source, which costs about as much as
// one per call: for writers that make thousands at once.
std::vector<std::string> v4_many(size_t n);
// `n` of them likewise, each after `prefix`, in ascending text order.
std::vector<std::string> v4_many_sorted(size_t n, std::string_view prefix);
// A random version-4 UUID as 32 lower-case hex digits without hyphens.
std::string v4_simple();
// `n` random bytes as 2n lower-case hex digits.
std::string random_hex(size_t n_bytes);
// True for 36-character hyphenated hex UUID text (any case, any version).
bool is_uuid(std::string_view s);

}  // namespace kiru::uuid

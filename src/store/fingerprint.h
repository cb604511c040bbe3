// The digest behind the store's cache fingerprints (transactions, intelligence,
// manual income). Thread-safe: takes the store lock for the one query.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiru::store {

// Lower-case hexadecimal SHA-256 (64 digits) of the text `sql` selects (first
// column of its first row, one statement, so one consistent read). Empty when the
// query fails, with one warning naming `what` until it succeeds again: a fingerprint that cannot be read
// must never stand for "unchanged", so callers take an empty one as a cache miss
// and save nothing under it.
std::string fingerprint_of_query(std::string_view what, std::string_view sql);

// The parts joined by "|": a cache key. Empty when any part is empty (a
// fingerprint that could not be read), and an empty key is never looked up or saved.
std::string cache_key_of(std::initializer_list<std::string_view> parts);

}  // namespace kiru::store

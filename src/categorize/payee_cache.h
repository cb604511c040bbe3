// The payee category cache: a payee key per transaction (payee and direction of
// money) and the process-wide map from key to the category the categoriser settled
// on, kept between runs in "payee_categories.json". Thread-safe: the map sits
// behind one lock, held only while it is copied or replaced; saves write the file
// one at a time.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::categorize {

// Payee key -> category name.
using PayeeMap = std::map<std::string, std::string>;

// "base", "base|in" or "base|out". The base is the trimmed, ASCII-lower-cased
// counterparty unless that is empty or a payment processor ("paypal", "venmo", ...);
// then the first five words of the description, or the whole description when it
// has none. The direction is added for a finite, non-zero amount; on an account
// type containing "credit" a negative amount is money in. Pure.
std::string build_payee_cache_key(std::string_view description, std::string_view counterparty,
                                  double amount, std::string_view account_type);

// Appends `text` to `out` with every character other than an ASCII letter, a
// blank, '&' or '\'' replaced by one blank (one per character, multi-byte ones
// included).
void push_letters_as_words(std::string_view text, std::string& out);

// The first `n` words of at least 2 bytes, in order; words are runs of
// non-white-space characters.
std::vector<std::string> take_significant_words(std::string_view text, size_t n);

// A copy of the cache, read from the file by the first call of the process. A
// missing or unreadable file, or one that is not an object of strings, gives an
// empty map. Blocking; never fails.
PayeeMap load_payee_cache();

// Makes `map` the cache's content, then writes it to the file through
// "payee_categories.json.tmp" and a rename. Problems are logged as warnings; the
// in-memory cache stays updated. Blocking; never fails.
void save_payee_cache(const PayeeMap& map);

// Tests: forget the loaded map, as in a new process.
void reset_payee_cache_for_tests();

}  // namespace kiru::categorize

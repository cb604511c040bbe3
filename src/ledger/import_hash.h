// The fingerprint by which an imported row is recognised as a transaction the
// store already holds. Stateless; safe from any thread.
#pragma once
#include <string>
#include <string_view>

namespace kiru::ledger {

// Only the characters of `text` that are Alphabetic, numeric (Nd, Nl, No) or
// White_Space, in order.
std::string strip_to_alnum_and_whitespace(std::string_view text);

// 64 lower-case hex digits of SHA-256 over "date|amount|description": the date
// as given, the absolute amount with two decimals (exact binary value, ties to
// even), and the description with ASCII letters lowered, stripped as above and
// its white space collapsed to single blanks. The sign of the amount does not
// count, so a charge and its refund hash alike.
std::string hash_import_row(std::string_view date, double amount, std::string_view description);

}  // namespace kiru::ledger

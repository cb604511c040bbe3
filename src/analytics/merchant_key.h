// The merchant key of the question answers and the subscriptions report: a
// description upper-cased by the full Unicode rule with only letters, numbers and
// single blanks left. (The analytics detectors group by normalize_merchant_name
// instead.) Pure; safe from any thread.
#pragma once
#include <string>
#include <string_view>

namespace kiru::analytics {

// Upper-cases `description` (full mapping: "ß" -> "SS"), removes every character
// that is neither a Unicode letter or number nor U+0020 (tabs and punctuation go
// without leaving a blank), and joins the remaining words with single blanks.
// The empty text for a text without letters or numbers.
std::string normalize_merchant_key(std::string_view description);

}  // namespace kiru::analytics

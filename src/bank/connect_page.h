// The two pages of the bank-link server: the launcher that opens the bank's
// Connect widget and posts the new enrollment back, and the constant page shown
// once that is done. Stateless; thread-safe.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kiru::bank {

// The launcher page for one link attempt. The app id and environment are written
// into single-quoted script strings with every character other than ASCII letters,
// digits, "_", "-" and "." as a \uXXXX escape; the widget script is loaded from
// the KIRU_TELLER_CONNECT_URL host. Values are put in in one pass, so a value that
// looks like a placeholder stays as it is.
std::string render_connect_page(std::string_view app_id, uint16_t port,
                                std::string_view environment, std::string_view state);

// "Kiru - Bank Connected", closing itself after 3 s.
std::string_view connect_done_page();

// `s` (as UTF-8, invalid bytes as U+FFFD) for a single-quoted script string.
std::string script_string_escape(std::string_view s);

}  // namespace kiru::bank

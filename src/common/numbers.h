// Strict number reading and exact number writing. Never use strtod/stoi/atof:
// they accept blanks, hex and partial text. Stateless; safe from any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiru::numbers {

// Reads a decimal floating-point text: optional "+" or "-", digits, optional
// fraction, optional exponent ("1e5", "2.5E-3", ".5", "5."), or inf/infinity/nan
// in any case (with optional sign). The whole text must be consumed; no blanks,
// no hex. nullopt otherwise. Out-of-range magnitudes give ±inf or ±0 as IEEE does.
std::optional<double> parse_f64(std::string_view text);

// parse_f64 limited to numerals: digits with optional sign, fraction and
// exponent, no inf/infinity/nan; a numeral beyond the double range gives
// nullopt too, so the result is always finite.
std::optional<double> parse_decimal(std::string_view text);

// Reads a decimal integer: optional "+" or "-", digits only, whole text, in range.
std::optional<int64_t> parse_i64(std::string_view text);
std::optional<uint64_t> parse_u64(std::string_view text);  // optional "+" only
std::optional<int32_t> parse_i32(std::string_view text);
std::optional<uint32_t> parse_u32(std::string_view text);
std::optional<uint8_t> parse_u8(std::string_view text);

// Shortest text that reads back to the same double, in plain notation (never an
// exponent): 250.0 -> "250", 12.5 -> "12.5", 1e21 -> "1000000000000000000000",
// 1e-7 -> "0.0000001", -0.0 -> "-0", inf -> "inf", -inf -> "-inf", NaN -> "NaN".
std::string format_shortest(double v);

// Fixed decimals from the exact binary value, ties to even:
// (0.125, 2) -> "0.12", (2.5, 0) -> "2", (-0.0, 2) -> "-0.00", (1.005, 2) -> "1.00".
std::string format_fixed(double v, int decimals);

// The rounding rule for money: an amount an answer or a stored record carries is
// rounded with round_cents, a money text is money_text. A call site that rounds
// differently says why where it does.
//
// (v * 100).round() / 100 with halves away from zero, the product rounded as the
// binary value it is: 0.125 -> 0.13, -0.125 -> -0.13, 1.005 -> 1.0 (the product is
// 100.49999999999999), 2.675 -> 2.68 (2.67499999999999982 * 100 rounds to 267.5).
double round_cents(double v);
// The same with 10^decimals in place of 100; decimals may be negative
// (round_to(1250.0, -2) -> 1300). v comes back unchanged when the product is not finite.
double round_to(double v, int decimals);

// A money amount as text with two decimals: format_fixed(v, 2) (exact binary value,
// ties to even, so 2.675 -> "2.67", unlike round_cents).
std::string money_text(double v);

// The reading of a stored amount text (a transaction's amount, a balance): parse_f64's
// value, so "inf" and "nan" read as such, and 0 when the text is not a number
// (empty, blanks, "$", thousands separators). Every stored amount is read with this,
// except where a reading asks for numerals only (read_numeral_amount) or must tell
// "no number" apart (parse_f64); those call sites say why.
double read_amount(std::string_view text);
// A stored amount read as a numeral only (parse_decimal): "inf", "nan" and numerals
// beyond the double range read as 0, as does any text that is not a number, so the
// result is always finite.
double read_numeral_amount(std::string_view text);

// Saturating casts: NaN -> 0, beyond the range -> the nearest bound, fraction truncated.
int64_t saturating_i64(double v);
int32_t saturating_i32(double v);
uint64_t saturating_u64(double v);
uint32_t saturating_u32(double v);
uint8_t saturating_u8(double v);

}  // namespace kiru::numbers

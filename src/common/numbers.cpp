#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

#include "common/text.h"

namespace kiru::numbers {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view body = text.substr(i);
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (iequals(body, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? std::copysign(nan, -1.0) : nan;
  }

  // digits [. digits] [e|E [sign] digits], at least one mantissa digit.
  // While checking, track the decimal position of the first non-zero digit so
  // that an out-of-range result can be told apart as overflow or underflow.
  const size_t mantissa_start = i;
  size_t int_digits = 0;        // integer digits after leading zeros
  size_t frac_leading_zeros = 0;
  bool seen_nonzero = false;
  size_t digits = 0;
  while (i < text.size() && text::is_ascii_digit(text[i])) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
    ++digits;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text::is_ascii_digit(text[i])) {
      if (text[i] != '0') {
        seen_nonzero = true;
      } else if (!seen_nonzero) {
        ++frac_leading_zeros;
      }
      ++digits;
      ++i;
    }
  }
  if (digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    size_t exp_digits = 0;
    while (i < text.size() && text::is_ascii_digit(text[i])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++exp_digits;
      ++i;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  // from_chars takes "-" but not "+": hand it the text after our own sign.
  const char* first = text.data() + mantissa_start;
  const char* last = text.data() + text.size();
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Magnitude is about 10^scale; out of range means far above 1 or far below.
    const int64_t scale = int_digits > 0 ? exponent + static_cast<int64_t>(int_digits)
                                         : exponent - static_cast<int64_t>(frac_leading_zeros);
    value = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

namespace {

template <class T>
std::optional<T> parse_integer(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    if (negative && std::is_unsigned_v<T>) return std::nullopt;
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j) {
    if (!text::is_ascii_digit(text[j])) return std::nullopt;
  }
  // from_chars reads an optional "-" itself; keep it, drop a "+".
  const char* first = text.data() + (negative ? i - 1 : i);
  const char* last = text.data() + text.size();
  T value{};
  const auto [ptr, ec] = std::from_chars(first, last, value, 10);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  const size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start >= text.size() || !(text::is_ascii_digit(text[start]) || text[start] == '.')) return std::nullopt;
  const std::optional<double> value = parse_f64(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int64_t> parse_i64(std::string_view text) { return parse_integer<int64_t>(text); }
std::optional<uint64_t> parse_u64(std::string_view text) { return parse_integer<uint64_t>(text); }
std::optional<int32_t> parse_i32(std::string_view text) { return parse_integer<int32_t>(text); }
std::optional<uint32_t> parse_u32(std::string_view text) { return parse_integer<uint32_t>(text); }
std::optional<uint8_t> parse_u8(std::string_view text) { return parse_integer<uint8_t>(text); }

std::string format_shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific form "-d.ddde±XX", then laid out plainly.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const char* const end = res.ptr;
  // The longest plain text is 5e-324: "-0." then 323 zeros and "5".
  char out[340];
  size_t n = 0;
  if (*p == '-') out[n++] = *p++;
  char digits[20];
  int count = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  ++p;  // 'e'
  const bool exp_negative = *p == '-';
  for (++p; p != end; ++p) exponent = exponent * 10 + (*p - '0');
  if (exp_negative) exponent = -exponent;

  if (exponent >= count - 1) {  // an integer: digits, then zeros
    for (int i = 0; i < count; ++i) out[n++] = digits[i];
    for (int i = count - 1; i < exponent; ++i) out[n++] = '0';
  } else if (exponent >= 0) {  // the point falls inside the digits
    for (int i = 0; i <= exponent; ++i) out[n++] = digits[i];
    out[n++] = '.';
    for (int i = exponent + 1; i < count; ++i) out[n++] = digits[i];
  } else {  // below 1: "0.", zeros, digits
    out[n++] = '0';
    out[n++] = '.';
    for (int i = -1; i > exponent; --i) out[n++] = '0';
    for (int i = 0; i < count; ++i) out[n++] = digits[i];
  }
  return std::string(out, n);
}

std::string format_fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (decimals < 0) decimals = 0;
  // 309 integer digits at most, a sign and a point, then the decimals.
  const size_t room = static_cast<size_t>(decimals) + 320;
  char small[400];
  std::string large;
  char* first = small;
  if (room > sizeof small) {
    large.resize(room);
    first = large.data();
  }
  const auto res = std::to_chars(first, first + room, v, std::chars_format::fixed, decimals);
  return std::string(first, static_cast<size_t>(res.ptr - first));
}

namespace {

double power_of_ten(int decimals) {
  // Exact for 0..22; beyond that pow is as good as any.
  static constexpr double table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (decimals >= 0 && decimals <= 22) return table[decimals];
  return std::pow(10.0, decimals);
}

}  // namespace

double round_cents(double v) { return std::round(v * 100.0) / 100.0; }

std::string money_text(double v) { return format_fixed(v, 2); }

double read_amount(std::string_view text) { return parse_f64(text).value_or(0.0); }

double read_numeral_amount(std::string_view text) { return parse_decimal(text).value_or(0.0); }

double round_to(double v, int decimals) {
  const double factor = power_of_ten(decimals);
  const double scaled = v * factor;
  // A product that overflows (or a factor of 0 or inf) cannot carry the rounding.
  if (!std::isfinite(scaled) || factor == 0.0 || !std::isfinite(factor)) return v;
  return std::round(scaled) / factor;
}

namespace {

template <class T>
T saturating(double v) {
  if (std::isnan(v)) return 0;
  // Both bounds as doubles: the minimum is exact (0 or -2^k), the maximum + 1 is 2^k.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi_excl = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi_excl) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace

int64_t saturating_i64(double v) { return saturating<int64_t>(v); }
int32_t saturating_i32(double v) { return saturating<int32_t>(v); }
uint64_t saturating_u64(double v) { return saturating<uint64_t>(v); }
uint32_t saturating_u32(double v) { return saturating<uint32_t>(v); }
uint8_t saturating_u8(double v) { return saturating<uint8_t>(v); }

}  // namespace kiru::numbers

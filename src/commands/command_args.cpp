/*
 * Turns the members of a call's payload into typed argument values and words the reason when one
 * does not fit. take_argument finds the member, settles the missing and null cases, and passes the
 * value to convert_argument, whose reason it wraps with the key and command name. Texts, lists and
 * JSON values are moved out of the payload, so each argument should be taken once per call.
 * Reasons name the offending value through describe_unexpected, which relies on float_text for
 * doubles.
 */
#include "commands/command_args.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "common/text.h"

namespace kiru::commands {
namespace {

// A text as the JSON reader quotes it: double quotes, backslash escapes, and
// \u{..} for other control characters.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(const json::Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

// For a value of the right JSON type but out of range: 300 for a Uint8 gives "invalid value:
// integer `300`, expected u8". A wrong JSON type goes through invalid_type instead.
std::string invalid_value(const json::Value& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected);
}

// Reads an integer-valued JSON number into [lo, hi]; `expected` names the type.
Result<int64_t> read_signed(const json::Value& v, int64_t lo, int64_t hi,
                            std::string_view expected) {
  // The JSON library stores parsed non-negative integers as unsigned and negative ones as signed,
  // so both cases are needed. A float is refused even when whole: 3.0 is a type error.
  switch (v.type()) {
    case json::Value::value_t::number_integer: {
      int64_t n = v.get<int64_t>();
      if (n < lo || n > hi) return fail(invalid_value(v, expected));
      return n;
    }
    case json::Value::value_t::number_unsigned: {
      uint64_t n = v.get<uint64_t>();
      // The order matters: a negative hi would become huge when cast to unsigned, and n must be
      // known to be at most hi before its cast to signed is lossless. 9223372036854775808 is
      // refused for an i64 by the second test.
      if (hi < 0 || n > static_cast<uint64_t>(hi) || static_cast<int64_t>(n) < lo) {
        return fail(invalid_value(v, expected));
      }
      return static_cast<int64_t>(n);
    }
    default:
      return fail(invalid_type(v, expected));
  }
}

Result<ArgValue> to_text_list(json::Value&& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> items;
  items.reserve(v.size());
  for (json::Value& item : v) {
    // One wrong item refuses the whole list, though the items before it have already been moved
    // out of the array.
    if (!item.is_string()) return fail(invalid_type(item, "a string"));
    items.push_back(std::move(item.get_ref<std::string&>()));
  }
  return items;
}

}  // namespace

std::string float_text(double v) {
  char buf[64];
  // Without a precision this gives the shortest digits that read back as the same double. Those
  // need at most 24 characters, so the buffer cannot run out and the error code is not looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // "-3.05e+01"
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // These have no exponent part, so they must leave before the search for 'e'.
  if (sci == "inf" || sci == "nan") return out + std::string(sci);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading plus sign, so "+01" is cut to "01" and read as 1.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // For 30.5 the digits are "305" and the exponent is 1, so n = 3, kk = 2 and k = -1. The second
  // branch then puts the point after two digits.
  const int n = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - n;         // |v| = digits * 10^k
  // Whole numbers: 3 has kk = 1 and k = 0 and gives "3.0". 1e15 has kk = 16 and is still written
  // out with its zeros, while 1e16 has kk = 17 and becomes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (n == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    // Several digits with an exponent: "15" with kk = -6 gives "1.5e-7", as kk - 1 is the original
    // exponent.
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string describe_unexpected(const json::Value& value) {
  using T = json::Value::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case T::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case T::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case T::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case T::string: {
      // An argument may be megabytes long: the text shows as much of it as
      // every other error text shows of a value.
      const std::string& text = value.get_ref<const std::string&>();
      const std::string head = text::take_chars(text, text::QUOTED_CHARS);
      std::string shown = debug_quoted(head);
      // The mark goes in front of the closing quote, and only when the text was really cut.
      if (head.size() < text.size()) shown.insert(shown.size() - 1, "\u2026");
      return "string " + shown;
    }
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
  }
  return "unknown value";
}

Result<ArgValue> convert_argument(ArgType type, json::Value&& v) {
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      return ArgValue(std::move(v.get_ref<std::string&>()));
    case ArgType::Number:
      // Integers are accepted here as well; above 2^53 the double may be a rounded value.
      if (!v.is_number()) return fail(invalid_type(v, "f64"));
      return ArgValue(v.get<double>());
    case ArgType::Integer: {
      auto n = read_signed(v, std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max(), "i64");
      if (!n) return fail(std::move(n.error()));
      return ArgValue(*n);
    }
    case ArgType::Uint8: {
      auto n = read_signed(v, 0, 255, "u8");
      if (!n) return fail(std::move(n.error()));
      // The cast loses nothing, because read_signed has already limited the number to 0..255; the
      // Uint32 and Int32 cases rely on their bounds in the same way.
      return ArgValue(static_cast<uint8_t>(*n));
    }
    case ArgType::Uint32: {
      auto n = read_signed(v, 0, std::numeric_limits<uint32_t>::max(), "u32");
      if (!n) return fail(std::move(n.error()));
      return ArgValue(static_cast<uint32_t>(*n));
    }
    case ArgType::Int32: {
      auto n = read_signed(v, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), "i32");
      if (!n) return fail(std::move(n.error()));
      return ArgValue(static_cast<int32_t>(*n));
    }
    case ArgType::Boolean:
      if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
      return ArgValue(v.get<bool>());
    case ArgType::TextList:
      return to_text_list(std::move(v));
    case ArgType::Json:
      return ArgValue(std::move(v));
  }
  // Reached only by a value outside the enumeration, as every enumerator returns above.
  return fail("unknown argument type");
}

Result<ArgValue> take_argument(std::string_view command, const ArgSpec& arg, Payload& payload) {
  json::Value* object = std::get_if<json::Value>(&payload);
  if (object == nullptr) {
    return failf("command {} expected a value for key {} but the IPC call used a bytes payload",
                 command, arg.key);
  }
  json::Value* member = nullptr;
  // A JSON payload that is not an object, such as null or an array, counts as having no keys:
  // optional arguments come back unset and required ones are reported missing.
  if (object->is_object()) {
    auto it = object->find(arg.key);
    if (it != object->end()) member = &*it;
  }
  if (member == nullptr) {
    if (arg.required) return failf("command {} missing required key {}", command, arg.key);
    return ArgValue();
  }
  // For an optional argument null means "not given", even when its type is Json. A required Json
  // argument goes on to the converter and yields null as its value.
  if (!arg.required && member->is_null()) return ArgValue();
  auto converted = convert_argument(arg.type, std::move(*member));
  if (!converted) {
    return failf("invalid args `{}` for command `{}`: {}", arg.key, command, converted.error());
  }
  return converted;
}

}  // namespace kiru::commands

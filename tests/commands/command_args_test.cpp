/*
 * Checks how JSON values from a command payload become typed arguments, and the exact error text
 * when they do not. A table drives convert_argument over the argument types and their limits, and
 * further tests read the converted values back out of the variant. The texts that errors quote,
 * from float_text and describe_unexpected, are also tested on their own, including the cut of long
 * strings. take_argument is tested last, as it adds the lookup by key and the rules for absent and
 * null values.
 */
#include "commands/command_args.h"

#include <gtest/gtest.h>

namespace kiru::commands {
namespace {

// The value is kept as JSON text and not as a built value, so the way a number is written takes
// part in the test: "3" and "3.0" are different cases.
struct ConvertCase {
  ArgType type;
  const char* json;
  const char* error;  // nullptr: converts
};

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTest, ConvertsOrSaysWhy) {
  const ConvertCase& c = GetParam();
  auto v = json::parse(c.json);
  ASSERT_TRUE(v.has_value()) << c.json;
  // The parsed value is moved away here, so the failure messages below print c.json instead.
  auto r = convert_argument(c.type, std::move(*v));
  if (c.error == nullptr) {
    // The message after the check is evaluated only when the check fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error();
  } else {
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

// The rows pin two kinds of refusal. A value of the wrong JSON kind is an "invalid type", while an
// integer that does not fit is an "invalid value": for Uint8, 255 converts and both 256 and -1 are
// refused by value. A float is refused for Integer even when whole, as with 3.0. Number takes
// integers up to 18446744073709551615, beyond the signed 64-bit range. In a list, the error names
// the offending element, so ["a",null] complains about null and not about the sequence.
INSTANTIATE_TEST_SUITE_P(
    Types, ConvertTest,
    ::testing::Values(
        ConvertCase{ArgType::Text, R"("x")", nullptr},
        ConvertCase{ArgType::Text, "42", "invalid type: integer `42`, expected a string"},
        ConvertCase{ArgType::Text, "-3", "invalid type: integer `-3`, expected a string"},
        ConvertCase{ArgType::Text, "1.5", "invalid type: floating point `1.5`, expected a string"},
        ConvertCase{ArgType::Text, "true", "invalid type: boolean `true`, expected a string"},
        ConvertCase{ArgType::Text, "null", "invalid type: null, expected a string"},
        ConvertCase{ArgType::Text, "[]", "invalid type: sequence, expected a string"},
        ConvertCase{ArgType::Text, "{}", "invalid type: map, expected a string"},
        ConvertCase{ArgType::Number, "3", nullptr},
        ConvertCase{ArgType::Number, "-3", nullptr},
        ConvertCase{ArgType::Number, "18446744073709551615", nullptr},
        ConvertCase{ArgType::Number, "3.25", nullptr},
        ConvertCase{ArgType::Number, R"("3")", "invalid type: string \"3\", expected f64"},
        ConvertCase{ArgType::Number, "false", "invalid type: boolean `false`, expected f64"},
        ConvertCase{ArgType::Integer, "-9223372036854775808", nullptr},
        ConvertCase{ArgType::Integer, "9223372036854775807", nullptr},
        ConvertCase{ArgType::Integer, "9223372036854775808",
                    "invalid value: integer `9223372036854775808`, expected i64"},
        ConvertCase{ArgType::Integer, "3.0", "invalid type: floating point `3.0`, expected i64"},
        ConvertCase{ArgType::Integer, "3.5", "invalid type: floating point `3.5`, expected i64"},
        ConvertCase{ArgType::Integer, R"("3")", "invalid type: string \"3\", expected i64"},
        ConvertCase{ArgType::Uint8, "0", nullptr},
        ConvertCase{ArgType::Uint8, "255", nullptr},
        ConvertCase{ArgType::Uint8, "256", "invalid value: integer `256`, expected u8"},
        ConvertCase{ArgType::Uint8, "-1", "invalid value: integer `-1`, expected u8"},
        ConvertCase{ArgType::Uint32, "4294967295", nullptr},
        ConvertCase{ArgType::Uint32, "4294967296",
                    "invalid value: integer `4294967296`, expected u32"},
        ConvertCase{ArgType::Uint32, "-1", "invalid value: integer `-1`, expected u32"},
        ConvertCase{ArgType::Int32, "2147483647", nullptr},
        ConvertCase{ArgType::Int32, "-2147483648", nullptr},
        ConvertCase{ArgType::Int32, "2147483648",
                    "invalid value: integer `2147483648`, expected i32"},
        ConvertCase{ArgType::Int32, "-2147483649",
                    "invalid value: integer `-2147483649`, expected i32"},
        ConvertCase{ArgType::Boolean, "false", nullptr},
        ConvertCase{ArgType::Boolean, R"("true")",
                    "invalid type: string \"true\", expected a boolean"},
        ConvertCase{ArgType::Boolean, "1", "invalid type: integer `1`, expected a boolean"},
        ConvertCase{ArgType::TextList, R"([])", nullptr},
        ConvertCase{ArgType::TextList, R"(["a","b"])", nullptr},
        ConvertCase{ArgType::TextList, R"(["a",null])", "invalid type: null, expected a string"},
        ConvertCase{ArgType::TextList, R"({"a":1})", "invalid type: map, expected a sequence"},
        ConvertCase{ArgType::Json, "null", nullptr}, ConvertCase{ArgType::Json, "[1]", nullptr},
        ConvertCase{ArgType::Json, R"("{\"a\":1}")", nullptr}));

TEST(ConvertArgument, KeepsValuesExactly) {
  // The input is a JSON integer, yet the result must hold a double; std::get throws if the variant
  // holds another alternative.
  auto n = convert_argument(ArgType::Number, json::Value(20));
  ASSERT_TRUE(n);
  EXPECT_EQ(std::get<double>(*n), 20.0);
  auto u8 = convert_argument(ArgType::Uint8, json::Value(200));
  ASSERT_TRUE(u8);
  // 200 lies above 127, so a conversion through a signed byte would show here.
  EXPECT_EQ(std::get<uint8_t>(*u8), 200);
  auto list = convert_argument(ArgType::TextList, json::Value::array({"a", "b"}));
  ASSERT_TRUE(list);
  EXPECT_EQ(std::get<std::vector<std::string>>(*list), (std::vector<std::string>{"a", "b"}));
  auto j = convert_argument(ArgType::Json, json::Value{{"k", {1, 2}}});
  ASSERT_TRUE(j);
  EXPECT_EQ(json::dump(std::get<json::Value>(*j)), R"({"k":[1,2]})");
}

// Pins where the notation changes. Large values are written out up to 1e15 and take an exponent at
// 1e16; small ones are written out down to 0.00001 and take an exponent at 1e-6. Whole values keep
// ".0", so 3.0 does not read as an integer, and negative zero keeps its sign.
TEST(FloatText, WritesLikeTheJsonReader) {
  struct {
    double v;
    const char* text;
  } cases[] = {{30.5, "30.5"},     {3.0, "3.0"},       {0.0, "0.0"},
               {-0.0, "-0.0"},     {-2.5, "-2.5"},     {0.1, "0.1"},
               {1e15, "1000000000000000.0"},           {1e16, "1e16"},
               {1.5e16, "1.5e16"}, {1e20, "1e20"},     {1.234e33, "1.234e33"},
               {0.0001, "0.0001"}, {0.00001, "0.00001"}, {1e-6, "1e-6"},
               {1.5e-7, "1.5e-7"}, {123456.789, "123456.789"}};
  for (const auto& c : cases) EXPECT_EQ(float_text(c.v), c.text) << c.v;
}

TEST(DescribeUnexpected, QuotesTextsWithEscapes) {
  EXPECT_EQ(describe_unexpected(json::Value("a\"b\\c\n\t\x01")),
            "string \"a\\\"b\\\\c\\n\\t\\u{1}\"");
  EXPECT_EQ(describe_unexpected(json::Value("é")), "string \"é\"");
}

TEST(DescribeUnexpected, ShowsTheStartOfALongText) {
  // The accented letter is character 200 but fills bytes 200 and 201 in UTF-8. Since it survives
  // whole before the ellipsis, the limit counts characters, and a cut by bytes would have split
  // it.
  const std::string long_text = std::string(199, 'x') + "é" + std::string(120000, '9');
  EXPECT_EQ(describe_unexpected(json::Value(long_text)), "string \"" + std::string(199, 'x') + "é\u2026\"");
  // Exactly 200 characters are shown in full. Each quote mark is escaped to two bytes, so 400
  // bytes join the 9 of the empty form; the total of 409 leaves no room for an ellipsis and shows
  // that the limit applies before escaping.
  const std::string exact(200, '"');
  EXPECT_EQ(describe_unexpected(json::Value(exact)).size(), std::string("string \"\"").size() + 400);
  auto converted = convert_argument(ArgType::Number, json::Value(std::string(120000, '1')));
  ASSERT_FALSE(converted);
  // The shortening must also reach the full conversion error. For 120000 digits it comes to about
  // 240 bytes, wording included.
  EXPECT_LT(converted.error().size(), 300u);
}

// For an optional argument, a missing key, a null and a payload that is no object all give
// monostate, the mark for "not given". A required argument of type Json differs: null is then a
// value in its own right, and only a missing key is an error.
TEST(TakeArgument, AbsentAndNullAreTheSameForOptionalArguments) {
  ArgSpec page{"page", ArgType::Uint32, false};
  Payload absent = json::Value::object();
  Payload null = json::Value{{"page", nullptr}};
  // A bare string equal to the key name, which must not be mistaken for the argument.
  Payload not_object = json::Value("page");
  for (Payload* p : {&absent, &null, &not_object}) {
    auto r = take_argument("marketplace_search", page, *p);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*r));
  }
  ArgSpec profile{"profile", ArgType::Json, true};
  Payload present_null = json::Value{{"profile", nullptr}};
  auto r = take_argument("save_user_profile", profile, present_null);
  ASSERT_TRUE(r);
  // Checks the alternative before reading it, because monostate here would mean that the null had
  // been taken for an absent argument.
  ASSERT_TRUE(std::holds_alternative<json::Value>(*r));
  EXPECT_TRUE(std::get<json::Value>(*r).is_null());
  auto missing = take_argument("save_user_profile", profile, absent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command save_user_profile missing required key profile");
}

}  // namespace
}  // namespace kiru::commands

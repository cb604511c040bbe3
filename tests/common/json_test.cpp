/*
 * Covers JSON text in both directions, the typed reads of members, and the limits the parsers
 * enforce. Special-purpose calls such as append_string, dump_pretty_bounded and
 * read_string_members are held to what dump, dump_pretty and parse give for the same input, so the
 * plain calls are the reference. The parsers run over shared tables and must accept and refuse the
 * same texts. Value writes its keys in byte order while Ordered keeps insertion order, which is
 * why expected texts differ by type.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiru::json {
namespace {

TEST(Json, DynamicObjectKeysInByteOrder) {
  Value v = Value::object();
  v["z"] = 1;
  v["a"] = "x";
  v["B"] = true;  // upper case sorts before lower case
  EXPECT_EQ(dump(v), R"({"B":true,"a":"x","z":1})");
}

TEST(Json, OrderedRecordKeepsDeclaredOrder) {
  Ordered v = Ordered::object();
  v["z"] = 1;
  v["a"] = "x";
  v["m"] = nullptr;
  EXPECT_EQ(dump(v), R"({"z":1,"a":"x","m":null})");
  EXPECT_EQ(dump_pretty(v), "{\n  \"z\": 1,\n  \"a\": \"x\",\n  \"m\": null\n}");
}

TEST(Json, CompactHasNoSpaces) {
  Value v = {{"a", 1}, {"b", Value::array({true, nullptr, 1.5, "s"})}};
  EXPECT_EQ(dump(v), R"({"a":1,"b":[true,null,1.5,"s"]})");
}

TEST(Json, PrettyLayout) {
  Ordered v = Ordered::object();
  v["id"] = "x";
  v["runs"] = Ordered::array();
  v["obj"] = Ordered::object();
  Ordered run = Ordered::object();
  run["n"] = 2;
  run["list"] = Ordered::array({1, 2});
  v["last"] = Ordered::array({run});
  EXPECT_EQ(dump_pretty(v),
            "{\n"
            "  \"id\": \"x\",\n"
            "  \"runs\": [],\n"
            "  \"obj\": {},\n"
            "  \"last\": [\n"
            "    {\n"
            "      \"n\": 2,\n"
            "      \"list\": [\n"
            "        1,\n"
            "        2\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(dump_pretty(Value::array()), "[]");
  EXPECT_EQ(dump_pretty(Value("s")), "\"s\"");
}

// `count` zeros inside `depth` arrays, or objects under the key "k".
Value nested_zeros(size_t depth, size_t count, bool objects = false) {
  Value v = Value::array();
  for (size_t i = 0; i < count; ++i) v.push_back(0);
  // The innermost array is already one level, so the loop starts at 1 and wraps depth - 1 times.
  // Value::array is spelled out because a bare braced list could be taken for an object or a plain
  // copy.
  for (size_t i = 1; i < depth; ++i) v = objects ? Value{{"k", std::move(v)}} : Value::array({std::move(v)});
  return v;
}

TEST(Json, BoundedPrettyIsCompactExactlyWhenPrettyWouldPassTheBound) {
  std::vector<Value> values = {Value::object(), Value::array(), Value("s"), Value(1.5),
                               parse(R"({"a":[],"b":{},"c":[1,{"d":[null]}]})").value()};
  // Depths on both sides of the bound, for arrays and objects.
  for (size_t depth = 1; depth <= 120; depth += 7) {
    values.push_back(nested_zeros(depth, 200));
    values.push_back(nested_zeros(depth, 200, true));
  }
  // Compact, this is 500 brackets, 45,000 zeros and 44,999 commas: 90,499 bytes, so the bound is
  // 366,092. Pretty, each zero is indented by 500 spaces, over 22 million bytes in all.
  values.push_back(nested_zeros(250, 45'000));
  size_t compact_cases = 0;
  for (const Value& v : values) {
    const std::string pretty = dump_pretty(v), compact = dump(v);
    // The flat 4096 lets small documents stay pretty even when indentation multiplies their size.
    // 200 zeros at depth 1 take 401 bytes compact and 1,002 pretty, against a bound of 5,700.
    const bool within = pretty.size() <= 4 * compact.size() + 4096;
    compact_cases += !within;
    EXPECT_EQ(dump_pretty_bounded(v), within ? pretty : compact) << compact.substr(0, 60);
    // The compact text already has its keys sorted, so reading it back in text order gives the
    // same two expected strings for the ordered type.
    EXPECT_EQ(dump_pretty_bounded(parse_ordered(compact).value()), within ? pretty : compact);
  }
  EXPECT_GT(compact_cases, 5u);  // the table reaches past the bound
}

TEST(Json, StringEscapes) {
  std::string s = "q\" b\\ /\b\f\n\r\t\x01\x1f\x7f é";
  EXPECT_EQ(dump(Value(s)), "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split so that the b is not read as a further digit of the hex escape.
  Value v = {{"k", std::string("a\xff" "b")}};
  std::string out;
  EXPECT_NO_THROW(out = dump(v));
  // EF BF BD is U+FFFD, the replacement character: the bad byte becomes one of them and its
  // neighbours are kept.
  EXPECT_EQ(out, "{\"k\":\"a\xEF\xBF\xBD" "b\"}");
  EXPECT_NO_THROW(out = dump_pretty(v));
  Ordered o = Ordered::object();
  // A lead byte with nothing after it, so the sequence is cut off by the end of the string and not
  // by a wrong byte.
  o["k"] = std::string("\xc3");
  EXPECT_NO_THROW(out = dump(o));
  EXPECT_EQ(out, "{\"k\":\"\xEF\xBF\xBD\"}");
}

TEST(Json, AppendedStringIsWhatDumpWrites) {
  std::string every_byte_below_0x80;
  // Starts at 0, so the NUL byte is among them.
  for (int c = 0; c < 0x80; ++c) every_byte_below_0x80 += static_cast<char>(c);
  const std::string cases[] = {"", "plain", "q\" b\\ /\b\f\n\r\t\x01\x1f\x7f \u00e9", every_byte_below_0x80,
                               "a\xff" "b", "\xc3", "\u20ac\U0001F600"};
  for (const std::string& text : cases) {
    std::string out = "prefix";
    append_string(out, text);
    EXPECT_EQ(out, "prefix" + dump(Value(text))) << text;
  }
  // Texts are scanned eight bytes at a time: each byte that needs care, at every
  // place in and after the first two words, and beside the next one.
  const std::string awkward[] = {std::string(1, '\0'), "\x1f", " ", "\"", "\\", "\x7f", "\x80", "\xc3\xa9", "\xc3"};
  for (const std::string& odd : awkward) {
    // With 17 filler letters, places 0 to 15 fall in the first two words, and 16 and 17 in the
    // tail that is left after them.
    for (size_t at = 0; at <= 17; ++at) {
      std::string text(17, 'a');
      text.insert(at, odd);
      std::string out;
      append_string(out, text);
      EXPECT_EQ(out, dump(Value(text))) << "byte " << static_cast<int>(static_cast<unsigned char>(odd[0])) << " at " << at;
      // This pushes the odd byte to at + 1, directly behind a character that itself needs an
      // escape.
      text.insert(at, "\"");
      out.clear();
      append_string(out, text);
      EXPECT_EQ(out, dump(Value(text))) << "byte " << static_cast<int>(static_cast<unsigned char>(odd[0])) << " after a quote at " << at;
    }
  }
}

TEST(Json, ParseAcceptsAndRejects) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Space around a document is allowed, but empty text, trailing commas, a second document,
  // comments, single quotes and leading zeros are not.
  const Case cases[] = {
      {"{}", true},        {" \n\t[1, 2] \r\n", true}, {"\"s\"", true},  {"null", true},
      {"-0.5e3", true},    {"", false},                {"   ", false},   {"{", false},
      {"[1,]", false},     {"{} x", false},            {"{}{}", false},  {"'a'", false},
      {"01", false},       {"NaN", false},             {"/*c*/1", false}, {"\"\\x\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(parse_ordered(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(parse_or_error(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(parse_no_duplicates(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(Json, ParseOrderedKeepsTextOrder) {
  auto v = parse_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump(*v), R"({"z":1,"a":2})");
  auto d = parse(R"({"z":1,"a":2})");
  ASSERT_TRUE(d);
  EXPECT_EQ(dump(*d), R"({"a":2,"z":1})");
}

TEST(Json, PlainParseKeepsLastDuplicate) {
  auto v = parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
}

TEST(Json, ParseErrorNamesPlace) {
  auto r = parse_or_error("{\n  \"a\": x\n}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("at line 2 column 8"), std::string::npos) << r.error();
  // The library's own exception tag must not show in the message.
  EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();

  auto e = parse_or_error("");
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().find("at line 1 column"), std::string::npos) << e.error();

  // Well-formed, but too large for a double. It must be refused with a place like other errors,
  // not read as infinity.
  auto big = parse_or_error("1e999");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("at line 1 column"), std::string::npos) << big.error();
}

TEST(Json, ParseOrErrorGivesValue) {
  auto r = parse_or_error(R"({"b":[1,{"c":null}],"a":"x"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump(*r), R"({"a":"x","b":[1,{"c":null}]})");
}

TEST(Json, NoDuplicatesAcceptsDistinctKeys) {
  // The same key in sibling or nested objects is not a duplicate.
  auto r = parse_no_duplicates(R"({"a":{"a":1},"b":[{"a":1},{"a":2}],"c":{"b":{"a":[]}}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["b"][1]["a"], 2);
}

TEST(Json, NoDuplicatesRejectsAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The place named is the closing quote of the repeated key. In the first case the second "a"
  // spans columns 8 to 10, hence column 10; an escaped key counts its raw characters, so the
  // fourth ends at column 17.
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate key `a` at line 1 column 10"},
      {R"({"x":{"k":1,"j":2,"k":3}})", "duplicate key `k` at line 1 column 21"},
      {"[1,{\"v\":[{\"q\":1,\n \"q\":2}]}]", "duplicate key `q` at line 2 column 4"},
      // Escapes are resolved before comparing.
      {R"({"ab":1,"a\u0062":2})", "duplicate key `ab` at line 1 column 17"},
      // After leaving a nested object, the outer key set is intact.
      {R"({"a":{"b":1},"b":2,"a":3})", "duplicate key `a` at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto r = parse_no_duplicates(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// An error quotes at most the first 200 characters of the token or key it names.
TEST(Json, ErrorsQuoteALongTokenOrKeyCut) {
  const std::string long_text(120000, 'A');
  // The quoted token includes its opening quote, so 199 letters make up the 200 characters. A
  // duplicate key is quoted without that mark and shows 200 letters.
  const std::string cut = std::string(199, 'A') + "\u2026";
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"\"" + long_text, "last read: '\"" + cut + "'"},
      {"[\"" + long_text + "\n", "last read: '\"" + cut + "'"},
      {"{\"" + long_text + "\":1,\"" + long_text + "\":2}", "duplicate key `" + std::string(200, 'A') + "\u2026`"},
  };
  for (const Case& c : cases) {
    auto r = parse_no_duplicates(c.text);
    ASSERT_FALSE(r);
    EXPECT_LT(r.error().size(), 400u) << r.error().substr(0, 300);
    EXPECT_NE(r.error().find(c.quoted), std::string::npos) << r.error().substr(0, 300);
  }
}

TEST(Json, NoDuplicatesKeepsOrdinaryErrors) {
  auto r = parse_no_duplicates(R"({"a":1,)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("duplicate"), std::string::npos);
  EXPECT_NE(r.error().find("at line 1 column"), std::string::npos) << r.error();
}

TEST(Json, DuplicateRuleGetsTheObjectPathAndDecides) {
  // The rule sees "/"-joined steps; it lets only the key "keep" repeat.
  std::string seen;
  // Returning true refuses the repeat and false lets it pass. The path leads to the object that
  // holds the key, not to the key itself, and a step is a string for a member or a size_t for an
  // array index. seen is cleared on entry, so it ends up with the path of the last call.
  const DuplicateRule rule = [&seen](std::span<const PathStep> path, std::string_view key) {
    seen.clear();
    for (const PathStep& step : path) {
      seen += "/";
      if (const auto* name = std::get_if<std::string>(&step)) {
        seen += *name;
      } else {
        seen += std::to_string(std::get<size_t>(step));
      }
    }
    return key != "keep";
  };
  struct Case {
    const char* text;
    const char* path;
  };
  // In the last case the rule is asked twice for the same object: it lets "keep" pass, then
  // refuses "b", and both calls carry "/0".
  const Case cases[] = {
      {R"({"a":1,"a":2})", ""},
      // Scalars and closed containers before it both count as elements.
      {R"([1,"s",[[]],{},{"a":1,"a":2}])", "/4"},
      {R"({"x":[null,{"k":{"q":1,"q":2}}],"y":0})", "/x/1/k"},
      {R"([{"keep":1,"keep":2,"b":{},"b":[]}])", "/0"},
  };
  for (const auto& c : cases) {
    auto r = parse_no_duplicates(c.text, rule);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with("duplicate key `")) << r.error();
    EXPECT_EQ(seen, c.path) << c.text;
  }
  // A repeat the rule lets through keeps the later member.
  auto r = parse_no_duplicates(R"({"keep":1,"o":{"keep":[],"keep":{"a":1}},"keep":2})", rule);
  ASSERT_TRUE(r) << r.error();
  // The later member replaces the earlier one whole, even where the types differ: the array under
  // the inner "keep" gives way to an object.
  EXPECT_EQ(dump(*r), R"({"keep":2,"o":{"keep":{"a":1}}})");
}

// `depth` arrays, or objects holding one member each, nested in one another.
std::string nested(size_t depth, bool objects) {
  std::string out;
  // An object level takes five bytes to open and one to close, six in all; an array level needs
  // just two.
  out.reserve(depth * 6);
  for (size_t i = 0; i < depth; ++i) out += objects ? "{\"k\":" : "[";
  // The number inside is no container and adds no level, so the depth equals the count of
  // brackets.
  out += "1";
  for (size_t i = 0; i < depth; ++i) out += objects ? "}" : "]";
  return out;
}

TEST(Json, EveryReaderRefusesNestingPastTheLimit) {
  struct Case {
    size_t depth;
    bool accepted;
  };
  for (Case c : {Case{255, true}, Case{256, true}, Case{257, false}, Case{100'000, false}}) {
    for (bool objects : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.depth << (objects ? " objects" : " arrays"));
      const std::string text = nested(c.depth, objects);
      EXPECT_EQ(parse(text).has_value(), c.accepted);
      EXPECT_EQ(parse_ordered(text).has_value(), c.accepted);
      EXPECT_EQ(parse_no_duplicates(text).has_value(), c.accepted);
      auto r = parse_or_error(text);
      ASSERT_EQ(r.has_value(), c.accepted);
      if (!c.accepted) {
        // Each object level before it takes five characters, {"k":, so 256 of them put the next
        // brace at column 1281. For arrays, 256 single brackets put it at 257.
        const size_t column = objects ? 256 * 5 + 1 : 257;  // the 257th opening bracket
        EXPECT_EQ(r.error(),
                  fmt::format("nesting deeper than 256 levels at line 1 column {}", column));
      }
    }
  }
}

TEST(Json, TypedStringAndBool) {
  // A member of another type reads as if it were missing: the number 5 gives neither the string
  // "5" nor true, but the fallback. Null does the same.
  Value o = {{"s", "text"}, {"n", 5}, {"b", true}, {"z", nullptr}};
  EXPECT_EQ(get_string(o, "s"), "text");
  EXPECT_EQ(get_string(o, "n", "fb"), "fb");
  EXPECT_EQ(get_string(o, "missing", "fb"), "fb");
  EXPECT_EQ(get_string(o, "z"), "");
  EXPECT_EQ(opt_string(o, "s"), "text");
  EXPECT_EQ(opt_string(o, "b"), std::nullopt);
  EXPECT_EQ(get_bool(o, "b"), true);
  EXPECT_EQ(get_bool(o, "n", true), true);
  EXPECT_EQ(get_bool(o, "s"), false);
  EXPECT_EQ(opt_bool(o, "b"), true);
  EXPECT_EQ(opt_bool(o, "z"), std::nullopt);
}

TEST(Json, TypedNumbers) {
  auto parsed = parse(
      R"({"i":-3,"u":7,"f":1.5,"whole_float":2.0,"s":"4","big":18446744073709551615,
          "imax":9223372036854775807,"over":9223372036854775808,"neg0":-0})");
  ASSERT_TRUE(parsed);
  const Value& o = *parsed;

  struct Case {
    const char* key;
    std::optional<double> number;
    std::optional<int64_t> integer;
    std::optional<uint64_t> unsigned_;
  };
  // The integer reads go by how the number is written as well as its value, so 2.0 is no integer.
  // "over" is 2^63, one past the largest int64_t, and still fits the unsigned read; "big" is the
  // largest uint64_t.
  const Case cases[] = {
      {"i", -3.0, -3, std::nullopt},
      {"u", 7.0, 7, 7},
      {"f", 1.5, std::nullopt, std::nullopt},
      {"whole_float", 2.0, std::nullopt, std::nullopt},
      {"s", std::nullopt, std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt, std::nullopt},
      {"big", 18446744073709551615.0, std::nullopt, std::numeric_limits<uint64_t>::max()},
      {"imax", 9223372036854775807.0, std::numeric_limits<int64_t>::max(),
       static_cast<uint64_t>(std::numeric_limits<int64_t>::max())},
      {"over", 9223372036854775808.0, std::nullopt, uint64_t{1} << 63},
      {"neg0", 0.0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opt_number(o, c.key), c.number) << c.key;
    EXPECT_EQ(opt_int(o, c.key), c.integer) << c.key;
    EXPECT_EQ(opt_uint(o, c.key), c.unsigned_) << c.key;
  }
  EXPECT_EQ(get_number(o, "s", 9.5), 9.5);
  EXPECT_EQ(get_number(o, "i"), -3.0);
  EXPECT_EQ(get_int(o, "f", 42), 42);
  EXPECT_EQ(get_int(o, "u"), 7);
}

TEST(Json, TypedReadsBuiltValues) {
  // Values built in code: a signed integer that is non-negative counts as unsigned.
  Value o = {{"signed", int64_t{5}}, {"neg", int64_t{-1}}, {"unsigned", uint64_t{6}}};
  EXPECT_EQ(opt_uint(o, "signed"), 5u);
  EXPECT_EQ(opt_uint(o, "neg"), std::nullopt);
  EXPECT_EQ(opt_int(o, "unsigned"), 6);
}

TEST(Json, TypedReadsOnNonObjects) {
  // On a value that is no object the lookup answers as for a missing key, even for the string that
  // equals the key.
  const Value values[] = {Value(), Value::array({1}), Value("a"), Value(3)};
  for (const auto& v : values) {
    EXPECT_EQ(get_string(v, "a", "fb"), "fb");
    EXPECT_EQ(get_int(v, "a", 4), 4);
    EXPECT_EQ(find(v, "a"), nullptr);
  }
}

TEST(Json, FindAnyType) {
  Value o = {{"a", nullptr}, {"b", Value::array()}};
  // A member that holds null is found, with a pointer to the null value. Only a missing key gives
  // nullptr, so callers can tell the two apart.
  ASSERT_NE(find(o, "a"), nullptr);
  EXPECT_TRUE(find(o, "a")->is_null());
  ASSERT_NE(find(o, "b"), nullptr);
  EXPECT_TRUE(find(o, "b")->is_array());
  EXPECT_EQ(find(o, "c"), nullptr);
}

// The string members read without a value must answer as get_string on the
// parsed value, for every shape of text.
TEST(Json, StringMembersAnswerAsTheParsedValue) {
  constexpr std::string_view NAMES[] = {"a", "b", "c"};
  // 300 levels pass the limit of 256, so the whole text is refused and even "a", read before them,
  // must come out empty. The 254 levels below it sit in one more object, 255 in all, and are
  // accepted.
  const std::string deep = nested(300, true);
  const std::string shallow = nested(254, true);
  const std::vector<std::string> texts = {
      R"({"a":"x","b":"y\n\u00e9","c":"z"})",
      R"({"a":"x","a":"later","b":1,"c":null})",
      R"({"a":"x","a":2,"b":["s"],"c":{"a":"inner"}})",
      R"({"b":{"a":"inner","b":["x"]},"a":"after"})",
      R"( {"z":"other","c":"\"q\""} )",
      R"(["a","x"])",
      R"("a")",
      R"({"a":"x"} trailing)",
      R"({"a":"x",)",
      "{\"a\":\"\xff\"}",
      "",
      "{\"a\":\"x\",\"b\":" + deep + "}",
      "{\"a\":\"x\",\"b\":" + shallow + "}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    // Old contents show that each slot is overwritten, also when the name is missing or the text
    // cannot be parsed.
    std::string out[3] = {"stale", "stale", "stale"};
    read_string_members(text, NAMES, out);
    // Text that fails to parse becomes null, from which each name reads as "". So a reader that
    // has already met "a" must still drop it when the text turns out bad later, as with the
    // trailing word.
    const Value parsed = parse(text).value_or(Value());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], get_string(parsed, NAMES[i])) << NAMES[i];
  }
}

}  // namespace
}  // namespace kiru::json

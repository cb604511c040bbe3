// JSON conventions shared by every subsystem.
//  - `Value` (nlohmann::json) keeps object members in byte order of their names:
//    use it for every dynamic object. `Ordered` keeps insertion order: use it for
//    typed records whose fields print in declared order.
//  - Parsing never throws; dumping never throws (invalid UTF-8 is replaced by U+FFFD).
//  - Members read from outside are taken only when they have the expected type.
// Stateless; safe from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kiru::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Every reader below refuses a text nested deeper than this many arrays and objects
// ("nesting deeper than 256 levels at line {l} column {c}"), so that no value deep
// enough to exhaust a stack when copied or printed is ever built.
inline constexpr size_t MAX_DEPTH = 256;

// Parses one JSON text (surrounding white space allowed). nullopt when it is not JSON.
std::optional<Value> parse(std::string_view text);
std::optional<Ordered> parse_ordered(std::string_view text);

// Like parse, but says what is wrong: "{message} at line {l} column {c}" (lines from 1;
// the column is the byte where the parser stopped, counted from 1 within its line).
Result<Value> parse_or_error(std::string_view text);

// Parses and rejects an object that names one key twice (at any depth):
// "duplicate key `{key}` at line {l} column {c}", the column of the key's closing quote.
// Keys compare after unescaping. Other faults are reported as by parse_or_error.
Result<Value> parse_no_duplicates(std::string_view text);

// One step from the root towards a value: a member's name or an element's index.
using PathStep = std::variant<std::string, size_t>;
// Whether `key`, named twice in the object reached by `path` (empty for the root),
// fails the parse.
using DuplicateRule = std::function<bool(std::span<const PathStep> path, std::string_view key)>;

// Like parse_no_duplicates, but a repeated key fails only where `counts` says so;
// elsewhere the later member replaces the earlier one. Texts as above.
Result<Value> parse_no_duplicates(std::string_view text, const DuplicateRule& counts);

// Compact text, no spaces: {"a":1,"b":[true]}.
std::string dump(const Value& v);
std::string dump(const Ordered& v);
// Two-space indented text, "key": value, no final line feed.
std::string dump_pretty(const Value& v);
std::string dump_pretty(const Ordered& v);
// For files written from outside input: the dump_pretty text while it stays
// within 4 times the compact text plus 4 KiB, else the compact text (which reads
// back as the same value). Indentation grows with depth, so a small, deeply
// nested value would otherwise become a file thousands of times its size.
std::string dump_pretty_bounded(const Value& v);
std::string dump_pretty_bounded(const Ordered& v);

// Appends the text dump() writes for the string `text` (quoted and escaped),
// without building a value: for writers of many rows.
void append_string(std::string& out, std::string_view text);

// Typed member reads: the member counts only when present with the expected JSON
// type; otherwise the fallback is returned. `obj` need not be an object.
std::string get_string(const Value& obj, std::string_view key, std::string_view fallback = "");
std::optional<std::string> opt_string(const Value& obj, std::string_view key);
// Any JSON number (integer or float) as double.
double get_number(const Value& obj, std::string_view key, double fallback = 0.0);
std::optional<double> opt_number(const Value& obj, std::string_view key);
// Integer JSON numbers only (a float such as 1.5 or 2.0 does not count, nor an
// integer above INT64_MAX).
int64_t get_int(const Value& obj, std::string_view key, int64_t fallback = 0);
std::optional<int64_t> opt_int(const Value& obj, std::string_view key);
// Non-negative integer JSON numbers only.
std::optional<uint64_t> opt_uint(const Value& obj, std::string_view key);
bool get_bool(const Value& obj, std::string_view key, bool fallback = false);
std::optional<bool> opt_bool(const Value& obj, std::string_view key);
// The member when present (any type), else nullptr.
const Value* find(const Value& obj, std::string_view key);
// The string elements of an array, in order; other elements are skipped, and a value
// that is not an array gives none.
std::vector<std::string> string_elements(const Value& array);
// The same for the member `key` of `obj`.
std::vector<std::string> string_elements(const Value& obj, std::string_view key);

// The string members named `names` of an object text, read without building the
// value: out[i] is the member names[i] (of a repeated name, the later one) when
// it is a string, else "". A text that parse() refuses and any value other than
// an object give "" for every name: the answers of get_string on parse(text).
// `out` holds one text per name.
void read_string_members(std::string_view text, std::span<const std::string_view> names,
                         std::span<std::string> out);

}  // namespace kiru::json

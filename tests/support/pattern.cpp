/*
 * Wraps std::regex for string_view input: each call compiles its pattern anew, runs it, and copies
 * any results into strings that do not depend on `text`. A malformed pattern throws
 * std::regex_error.
 */
#include "support/pattern.h"

#include <regex>

namespace kiru::test {

namespace {

// A group that took no part in the match gives an empty string, so positions stay fixed: "(a)|(b)"
// on "b" yields "b", "", "b".
std::vector<std::string> groups_of(const std::match_results<std::string_view::const_iterator>& m) {
  std::vector<std::string> out;
  for (const auto& g : m) out.push_back(g.str());
  return out;
}

std::regex compiled(std::string_view pattern) { return std::regex(pattern.begin(), pattern.end()); }

}  // namespace

bool full_match(std::string_view text, std::string_view pattern) {
  return std::regex_match(text.begin(), text.end(), compiled(pattern));
}

std::optional<std::vector<std::string>> match_groups(std::string_view text, std::string_view pattern) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, compiled(pattern))) return std::nullopt;
  return groups_of(m);
}

std::optional<std::vector<std::string>> search(std::string_view text, std::string_view pattern) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, compiled(pattern))) return std::nullopt;
  return groups_of(m);
}

std::string replace_all(std::string_view text, std::string_view pattern, std::string_view with) {
  std::string out;
  // Text between matches is copied unchanged: "a1b2" with pattern "[0-9]" and `with` "-" gives
  // "a-b-".
  std::regex_replace(std::back_inserter(out), text.begin(), text.end(), compiled(pattern),
                     std::string(with));
  return out;
}

}  // namespace kiru::test

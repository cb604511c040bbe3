// Regular expressions for tests (ECMAScript syntax, as std::regex). They are
// compiled in one place: std::regex costs each test unit that instantiates it
// seconds of build time.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::test {

// Whether the whole of `text` matches `pattern`.
bool full_match(std::string_view text, std::string_view pattern);

// The whole-text match's groups (the match itself first), or nothing.
std::optional<std::vector<std::string>> match_groups(std::string_view text, std::string_view pattern);

// The first match anywhere in `text` with its groups (the match itself first), or nothing.
std::optional<std::vector<std::string>> search(std::string_view text, std::string_view pattern);

// `text` with every match of `pattern` replaced by `with` ($1 and the like name groups).
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view with);

}  // namespace kiru::test

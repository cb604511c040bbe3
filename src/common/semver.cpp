/*
 * Parses a version string strictly by peeling it from the right: build identifiers, then
 * pre-release identifiers, then the three numbers. The inner parse reports only the reason for a
 * failure, and parse_semver wraps it with an excerpt of the input. The first broken rule ends the
 * parse, so a partly filled SemVer is not returned.
 */
#include "common/semver.h"

#include <algorithm>

#include "common/numbers.h"
#include "common/text.h"

namespace kiru {
namespace {

bool is_ident_char(char c) {
  return text::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), text::is_ascii_digit); }

// The digit check comes first, so a failed parse_u64 can be reported as a number that is too
// large.
Result<uint64_t> number(std::string_view part, std::string_view what) {
  if (part.empty() || !all_digits(part)) return failf("the {} is not a number", what);
  if (part.size() > 1 && part[0] == '0') return failf("the {} has a leading zero", what);
  auto n = numbers::parse_u64(part);
  if (!n) return failf("the {} is too large", what);
  return *n;
}

// Splits at dots and checks each piece, so an empty part, a doubled dot or a trailing dot fails on
// an empty identifier.
Result<std::vector<std::string>> identifiers(std::string_view part, bool numeric_rule,
                                             std::string_view what) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = part.find('.', start);
    std::string_view id = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) {
      return failf("empty or invalid {} identifier", what);
    }
    // Under the rule "rc.01" fails, while "0" and "01a" pass.
    if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return failf("a numeric {} identifier has a leading zero", what);
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

Result<SemVer> parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build goes first because it may contain "-": in "1.0.0+a-b" the dash must not start a
  // pre-release.
  size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(core.substr(plus + 1), false, "build");
    if (!build) return fail(build.error());
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  // The first dash splits; later ones belong to the identifiers, as in "1.0.0-x-y".
  size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(core.substr(dash + 1), true, "pre-release");
    if (!pre) return fail(pre.error());
    v.pre_release = std::move(*pre);
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major version", "minor version", "patch version"};
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return fail("expected MAJOR.MINOR.PATCH");
    auto n = number(core.substr(0, dot), names[i]);
    if (!n) return fail(n.error());
    *parts[i] = *n;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return v;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto v = parse(text);
  if (!v) return failf("invalid semantic version `{}`: {}", text::quoted_excerpt(text), v.error());
  return v;
}

}  // namespace kiru

// Semantic versions ("1.3.0", "2.0.0-rc.1+build.5"), parsed strictly. Stateless;
// safe from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kiru {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
  std::vector<std::string> build;        // the dot-separated identifiers after "+"
  bool operator==(const SemVer&) const = default;
};

// MAJOR.MINOR.PATCH with optional "-PRE" and "+BUILD". Numbers have no leading
// zero (nor do numeric pre-release identifiers); identifiers are non-empty runs of
// [0-9A-Za-z-]. Error: "invalid semantic version `{text}`: {why}".
Result<SemVer> parse_semver(std::string_view text);

}  // namespace kiru

// Absolute URLs taken apart (scheme, host, port, path).
// Stateless; safe from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiru::platform {

struct Url {
  std::string text;    // normalised, "http://localhost:4200/"
  std::string scheme;  // lower case
  std::string host;    // an IPv6 literal keeps its brackets
  uint16_t port = 0;   // the scheme's default when none is written
  std::string path;    // "/" at least
  bool operator==(const Url&) const = default;
};

// Error: "invalid URL `{text}`: {why}" when the text is not an absolute URL with a host.
Result<Url> parse_url(std::string_view text);

}  // namespace kiru::platform

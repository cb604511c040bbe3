// Errors as values. A Result<T> holds either a T or the message text that the
// command layer hands to the page unchanged. Messages name the failing step and
// append the cause: "Failed to build mTLS client: {}".
#pragma once
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kiru {

template <class T>
using Result = std::expected<T, std::string>;

// A Result with no value: success or a message.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

template <class... Args>
std::unexpected<std::string> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(f, std::forward<Args>(args)...));
}

inline Status ok() { return {}; }

}  // namespace kiru

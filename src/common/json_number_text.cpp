#include "common/json_number_text.h"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kiru::json {

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The serializer's own digit writer, so the bytes are dump()'s by construction.
  std::array<char, 64> digits{};
  const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), v);
  out.append(digits.data(), static_cast<size_t>(end - digits.data()));
}

}  // namespace kiru::json

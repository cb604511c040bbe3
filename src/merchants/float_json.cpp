#include "merchants/float_json.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "common/numbers.h"

namespace kiru::merchants {

json::Value f32_json(float v) {
  if (!std::isfinite(v)) return nullptr;
  // fmt writes the shortest text that reads back as the same float; the double
  // nearest that text prints the same way.
  const std::string text = fmt::format("{}", v);
  auto d = numbers::parse_f64(text);
  return d ? json::Value(*d) : json::Value(static_cast<double>(v));
}

}  // namespace kiru::merchants

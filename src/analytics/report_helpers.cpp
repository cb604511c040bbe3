/*
 * Text and JSON building blocks for reports, each working from its arguments alone.
 */
#include "analytics/report_helpers.h"

namespace kiru::analytics {

std::string max_text(std::string_view start, std::span<const std::string> texts) {
  std::string_view best = start;
  for (const auto& t : texts) {
    // `best` only views the texts, so the single copy is made at the return.
    if (best <= std::string_view(t)) best = t;
  }
  return std::string(best);
}

std::vector<json::Value> clone_json_values(std::span<const json::Value* const> values) {
  std::vector<json::Value> out;
  out.reserve(values.size());
  // Dereferenced unchecked, so no pointer may be null.
  for (const json::Value* v : values) out.push_back(*v);
  return out;
}

void push_ascii_lowercase(std::string_view text, std::string& out) {
  for (char c : text) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace kiru::analytics

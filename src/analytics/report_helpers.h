// Small general helpers of the analytics reports. Pure; safe from any thread.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kiru::analytics {

// The greatest of `start` and `texts` in text order (for "YYYY-MM" or "YYYY-MM-DD"
// texts, the latest).
std::string max_text(std::string_view start, std::span<const std::string> texts);

// Deep copies of the referenced values, in order.
std::vector<json::Value> clone_json_values(std::span<const json::Value* const> values);

// Appends `text` to `out` with A to Z turned into a to z; other bytes unchanged.
void push_ascii_lowercase(std::string_view text, std::string& out);

}  // namespace kiru::analytics

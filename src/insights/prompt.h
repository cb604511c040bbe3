// The instruction text of the insights request: one constant with one slot, where
// the financial-data digest goes unchanged. Constant data; safe from any thread.
#pragma once
#include <string>
#include <string_view>

namespace kiru::insights {

// The whole instruction text with the slot "{financial_data}" between its head
// and its tail.
extern const std::string_view INSIGHTS_PROMPT_TEMPLATE;

// The text before the slot (ending in an empty line) and after it (beginning
// with an empty line).
std::string_view insights_prompt_head();
std::string_view insights_prompt_tail();

// head + digest + tail, nothing inserted between them.
std::string build_insights_request(std::string_view digest);

}  // namespace kiru::insights

// The two ways a prompt reaches a model: the Anthropic Messages API and any
// OpenAI-compatible chat-completion endpoint, plus the readers that pull the reply
// text out of their JSON. Each call builds its own HTTP client, makes at most two
// attempts (the second after 429 or 5xx, 2 s later, or at once after a body read
// failure), and returns the reply text as the model wrote it: fences and all,
// callers extract what they expect. Nothing is logged. Thread-safe: calls share
// nothing. Each call blocks its thread for up to about four minutes.
#pragma once
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "llm/config.h"

namespace kiru::llm {

// POST {KIRU_ANTHROPIC_API_URL}/v1/messages. Error texts: "Network error: …",
// "error reading response body: …", "Anthropic API error (503 Service
// Unavailable): …", "error parsing Anthropic JSON: …; body: …", "Anthropic
// response had no usable content (model: …). Body snippet: …". A stop request
// abandons the call.
Result<std::string> call_anthropic_messages(std::string_view api_key, std::string_view model,
                                            std::string_view prompt, std::stop_token stop = {});

// POST {base_url without trailing "/"}/chat/completions. The same errors with
// "LLM" in place of "Anthropic".
Result<std::string> call_openai_compatible(std::string_view base_url, std::string_view api_key,
                                           std::string_view model, std::string_view prompt,
                                           std::stop_token stop = {});

// The transport the configuration calls for: Anthropic's when provider is exactly
// "anthropic", the OpenAI-compatible one with its base_url otherwise.
Result<std::string> call_llm(const LlmConfig& config, std::string_view prompt,
                             std::stop_token stop = {});

// The usable (trimmed, non-empty) texts of an Anthropic reply's "content" blocks,
// joined by "\n"; nullopt when there are none.
std::optional<std::string> anthropic_reply_text(const json::Value& reply);
// The first usable text of an OpenAI-style reply (message content, tool or
// function arguments, output texts, reasoning); nullopt when "choices" is missing
// or empty or nothing is usable.
std::optional<std::string> openai_reply_text(const json::Value& reply);
// The usable texts of an array of content parts, joined by "\n"; nullopt when none.
std::optional<std::string> join_content_parts(const json::Value& parts);

}  // namespace kiru::llm

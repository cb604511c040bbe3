// The one form of a request to a model provider: the Anthropic Messages API or an
// OpenAI-compatible chat-completion endpoint, with the provider's address, headers
// and a one-prompt body. Callers choose the client, time limits, retries and how
// the reply is read. Stateless; safe from any thread.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"
#include "llm/config.h"
#include "platform/http.h"

namespace kiru::llm {

// The body of one user prompt: {"messages":[{"content":prompt,"role":"user"}],
// "model":model} with the members of `extra` (an object) beside them.
std::string prompt_body(std::string_view model, std::string_view prompt,
                        json::Value extra = json::Value::object());

// POST {KIRU_ANTHROPIC_API_URL}/v1/messages with "x-api-key", "anthropic-version"
// and "content-type", in that order.
platform::http::HttpRequest anthropic_request(std::string_view api_key, std::string body);

// POST {base_url without trailing "/"}/chat/completions with "authorization:
// Bearer …" and "content-type".
platform::http::HttpRequest openai_compatible_request(std::string_view base_url,
                                                      std::string_view api_key, std::string body);

// Anthropic's request when the provider is exactly "anthropic", else the
// OpenAI-compatible one at the configuration's base_url.
platform::http::HttpRequest provider_request(const LlmConfig& config, std::string body);

}  // namespace kiru::llm

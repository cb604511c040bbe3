/*
 * Sends one prompt to a model and returns the text of its reply. Both provider calls build a
 * request with the same body settings and hand it to one shared retry loop, together with the
 * reader that knows that provider's JSON. The loop deals with sending, status and parsing; the
 * reader sees only a parsed reply of a successful response. Readers signal "nothing usable" with
 * nullopt, which the loop turns into an error quoting the body.
 */
#include "llm/transport.h"

#include <chrono>
#include <vector>

#include "common/text.h"
#include "llm/provider_request.h"
#include "platform/http.h"
#include "platform/runtime.h"

namespace kiru::llm {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

constexpr auto ATTEMPT_DEADLINE = 120s;
constexpr auto RETRY_WAIT = 2s;

// The member's trimmed text when it is a string that is not blank.
std::optional<std::string> usable(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  // `t` is a view into the JSON string, so the result is copied out. A text of only blanks counts
  // as missing, which lets callers move on to their next source.
  std::string_view t = text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> usable_member(const json::Value& obj, std::string_view key) {
  return usable(json::find(obj, key));
}

// No pieces gives nullopt rather than an empty string, so a caller testing the result falls
// through to its next source.
std::optional<std::string> joined(const std::vector<std::string>& pieces) {
  if (pieces.empty()) return std::nullopt;
  return text::join(pieces, "\n");
}

using Reader = std::optional<std::string> (*)(const json::Value&);

// Runs at most two attempts, each limited to 120 s with a 2 s wait between them, so about 242 s at
// worst. `name` only words the errors, and `reader` is called only for a success status whose body
// parsed as JSON.
Result<std::string> send_with_retry(http::HttpRequest request, std::string_view model,
                                    std::string_view name, Reader reader,
                                    const std::stop_token& stop) {
  http::HttpClientConfig cfg;
  cfg.connect_timeout = std::chrono::milliseconds(0);
  cfg.timeout = ATTEMPT_DEADLINE;
  auto client = http::HttpClient::create(std::move(cfg));
  if (!client) return fail(client.error());

  // Replies uncompressed, as the error texts quote them.
  http::Headers headers{{"accept-encoding", "identity"}};
  // The request's own fields are copied behind "accept-encoding" before the new list replaces
  // them; replacing first would lose the key and content type.
  for (const auto& field : request.headers) headers.add(field.first, field.second);
  request.headers = std::move(headers);
  request.stop = stop;

  std::string last_error;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto response = client->send(request);
    // A failed send ends the call at once; only a body read failure or a retryable status leads to
    // a second attempt.
    if (!response) return failf("Network error: {}", response.error().describe());

    auto body = response->text_lossy();
    // Checked before the status, so an unreadable body is retried even under a status such as 400.
    // `continue` skips the wait, and on the second attempt it ends the loop with this error kept
    // in `last_error`.
    if (!body) {
      last_error = fmt::format("error reading response body: {}", body.error().describe());
      continue;
    }
    int status = response->status();
    if (response->is_success()) {
      // A success status is final: bad JSON or a reply without usable text returns an error
      // without asking the model again.
      auto parsed = json::parse_or_error(*body);
      if (!parsed) {
        return failf("error parsing {} JSON: {}; body: {}", name, parsed.error(),
                     text::quoted_excerpt(*body));
      }
      if (auto reply = reader(*parsed)) return std::move(*reply);
      return failf("{} response had no usable content (model: {}). Body snippet: {}", name, model,
                   text::quoted_excerpt(*body));
    }
    last_error = fmt::format("{} API error ({}): {}", name, response->status_text(),
                             text::quoted_excerpt(*body));
    // 429, 500 and 503 are tried again; 400, 401 or 404 leave the loop after the first attempt.
    bool retryable = status == 429 || status >= 500;
    if (!retryable || attempt == 2) break;
    // When the wait is cut short, the first attempt's API error is what the caller gets.
    if (!platform::sleep_for(stop, RETRY_WAIT)) break;
  }
  return fail(std::move(last_error));
}

std::string transport_body(std::string_view model, std::string_view prompt) {
  return prompt_body(model, prompt, {{"max_tokens", 4096}, {"temperature", 0.0}});
}

}  // namespace

Result<std::string> call_anthropic_messages(std::string_view api_key, std::string_view model,
                                            std::string_view prompt, std::stop_token stop) {
  return send_with_retry(anthropic_request(api_key, transport_body(model, prompt)), model, "Anthropic",
                         &anthropic_reply_text, stop);
}

Result<std::string> call_openai_compatible(std::string_view base_url, std::string_view api_key,
                                           std::string_view model, std::string_view prompt,
                                           std::stop_token stop) {
  return send_with_retry(openai_compatible_request(base_url, api_key, transport_body(model, prompt)),
                         model, "LLM", &openai_reply_text, stop);
}

Result<std::string> call_llm(const LlmConfig& config, std::string_view prompt,
                             std::stop_token stop) {
  // provider_request makes the same exact comparison, so the two must change together. `base_url`
  // is not used on this path.
  if (config.provider == "anthropic") {
    return call_anthropic_messages(config.api_key, config.model, prompt, std::move(stop));
  }
  return call_openai_compatible(config.base_url, config.api_key, config.model, prompt,
                                std::move(stop));
}

std::optional<std::string> anthropic_reply_text(const json::Value& reply) {
  const json::Value* content = json::find(reply, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  std::vector<std::string> pieces;
  for (const auto& block : *content) {
    // A block gives at most one piece, and its text wins over its input. Blocks [{"text":" a
    // "},{"input":"b"}] give "a\nb"; an input object or array is added as JSON, even when empty,
    // while a number or null adds nothing.
    if (auto t = usable_member(block, "text")) {
      pieces.push_back(std::move(*t));
      continue;
    }
    const json::Value* input = json::find(block, "input");
    if (auto t = usable(input)) {
      pieces.push_back(std::move(*t));
    } else if (input != nullptr && (input->is_array() || input->is_object())) {
      pieces.push_back(json::dump(*input));
    }
  }
  return joined(pieces);
}

std::optional<std::string> join_content_parts(const json::Value& parts) {
  if (!parts.is_array()) return std::nullopt;
  std::vector<std::string> pieces;
  for (const auto& part : parts) {
    // Four shapes are tried in turn, and the first usable one is the part's only piece: the part
    // itself as a string, "text", "text"."value", then "value". Parts matching none are skipped
    // without failing the rest.
    std::optional<std::string> piece = usable(&part);
    if (!piece) piece = usable_member(part, "text");
    if (!piece) {
      if (const json::Value* t = json::find(part, "text")) piece = usable_member(*t, "value");
    }
    if (!piece) piece = usable_member(part, "value");
    if (piece) pieces.push_back(std::move(*piece));
  }
  return joined(pieces);
}

std::optional<std::string> openai_reply_text(const json::Value& reply) {
  const json::Value* choices = json::find(reply, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return std::nullopt;
  const json::Value& choice = (*choices)[0];
  // Stands in for a missing "message", so the lookups below find nothing and the search still
  // reaches the sources on `choice` and `reply`. It is static because `message` may refer to it
  // until the function returns.
  static const json::Value EMPTY = json::Value::object();
  const json::Value* found_message = json::find(choice, "message");
  const json::Value& message = found_message != nullptr ? *found_message : EMPTY;

  const json::Value* content = json::find(message, "content");
  if (auto t = usable(content)) return t;
  // A content array with no usable part does not end the search; the tool calls come next.
  if (content != nullptr && content->is_array()) {
    if (auto t = join_content_parts(*content)) return t;
  }
  const json::Value* tool_calls = json::find(message, "tool_calls");
  if (tool_calls != nullptr && tool_calls->is_array() && !tool_calls->empty()) {
    // Only the first tool call is read; later ones are ignored.
    if (const json::Value* function = json::find((*tool_calls)[0], "function")) {
      if (auto t = usable_member(*function, "arguments")) return t;
    }
  }
  if (const json::Value* call = json::find(message, "function_call")) {
    if (auto t = usable_member(*call, "arguments")) return t;
  }
  if (auto t = usable_member(choice, "text")) return t;
  if (auto t = usable_member(reply, "output_text")) return t;
  if (const json::Value* response = json::find(reply, "response")) {
    if (auto t = usable_member(*response, "output_text")) return t;
  }
  const json::Value* output = json::find(reply, "output");
  if (output != nullptr && output->is_array()) {
    for (const auto& item : *output) {
      const json::Value* parts = json::find(item, "content");
      if (parts == nullptr || !parts->is_array()) continue;
      // The first item with usable parts is the answer; items are not joined with each other.
      if (auto t = join_content_parts(*parts)) return t;
    }
  }
  // Reasoning comes last, so it is returned only when no other source held usable text.
  if (auto t = usable_member(message, "reasoning_content")) return t;
  return usable_member(choice, "reasoning_content");
}

}  // namespace kiru::llm

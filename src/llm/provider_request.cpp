/*
 * Builds POST requests to a model provider without sending them. A body made by prompt_body goes
 * into one of the two request builders, and provider_request picks the builder from the
 * configuration.
 */
#include "llm/provider_request.h"

#include <utility>

#include "platform/endpoints.h"

namespace kiru::llm {

namespace http = platform::http;

std::string prompt_body(std::string_view model, std::string_view prompt, json::Value extra) {
  json::Value body = std::move(extra);
  // Set after `extra` is moved in, so a "model" or "messages" member of `extra` is overwritten.
  body["model"] = std::string(model);
  body["messages"] =
      json::Value::array({{{"role", "user"}, {"content", std::string(prompt)}}});
  return json::dump(body);
}

http::HttpRequest anthropic_request(std::string_view api_key, std::string body) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = platform::endpoints::anthropic_api_url() + "/v1/messages";
  request.headers = {
      {"x-api-key", std::string(api_key)},
      {"anthropic-version", "2023-06-01"},
      {"content-type", "application/json"},
  };
  request.body = std::move(body);
  return request;
}

http::HttpRequest openai_compatible_request(std::string_view base_url, std::string_view api_key,
                                            std::string body) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  http::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/chat/completions", base_url);
  request.headers = {
      {"authorization", fmt::format("Bearer {}", api_key)},
      {"content-type", "application/json"},
  };
  request.body = std::move(body);
  return request;
}

http::HttpRequest provider_request(const LlmConfig& config, std::string body) {
  if (config.provider == "anthropic") return anthropic_request(config.api_key, std::move(body));
  return openai_compatible_request(config.base_url, config.api_key, std::move(body));
}

}  // namespace kiru::llm

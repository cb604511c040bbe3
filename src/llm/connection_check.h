// The pieces of the provider connection test (test_llm_connection), open for
// tests: the custom-address name rule, the error-message reader and the test
// itself with a chosen host resolver. Stateless; safe from any thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/http_host.h"

namespace kiru::llm::connection {

using HostResolver = platform::http::HostResolver;

// The name rule: "localhost", "0.0.0.0", "[::1]", or a host beginning with
// "127.", "10.", "192.168.", "169.254." or "172.".
bool is_private_host(std::string_view host);
// The provider's error text of a failed reply: "error"."message", else "error"
// when it is a text; nullopt otherwise or when the body is not JSON.
std::optional<std::string> llm_error_message(std::string_view body);

// test_llm_connection with `resolve` for the custom address's host.
Result<json::Value> run_connection_test(const std::string& provider, const std::string& api_key,
                                        const std::string& model,
                                        const std::optional<std::string>& base_url,
                                        const HostResolver& resolve);

}  // namespace kiru::llm::connection

// The pieces of the provider connection test (test_llm_connection), open for
// tests: custom-address checks, the error-message reader and the test itself with
// a chosen host resolver. Stateless; safe from any thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::llm::connection {

// The addresses (numeric texts) a host name stands for; empty when it does not
// resolve.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
// The system resolver (getaddrinfo).
std::vector<std::string> resolve_host(const std::string& host);

// The host of a lower-cased URL as a URL parser sees it: user info and port
// removed, percent-escapes decoded, IPv4 numbers in dotted form ("2130706433"
// gives "127.0.0.1"), IPv6 compressed and bracketed ("[::1]"). nullopt when the
// URL does not parse or has no host.
std::optional<std::string> url_host(std::string_view url);
// The name rule: "localhost", "0.0.0.0", "[::1]", or a host beginning with
// "127.", "10.", "192.168.", "169.254." or "172.".
bool is_private_host(std::string_view host);
// True for a numeric address on this machine or in a private range: loopback,
// unspecified, RFC 1918, link-local, IPv6 unique-local, and IPv4-mapped forms.
bool is_private_address(std::string_view address);

// The provider's error text of a failed reply: "error"."message", else "error"
// when it is a text; nullopt otherwise or when the body is not JSON.
std::optional<std::string> llm_error_message(std::string_view body);

// test_llm_connection with `resolve` for the custom address's host.
Result<json::Value> run_connection_test(const std::string& provider, const std::string& api_key,
                                        const std::string& model,
                                        const std::optional<std::string>& base_url,
                                        const HostResolver& resolve);

}  // namespace kiru::llm::connection

/*
 * Finds out whether a provider accepts a key and model by sending one short chat request, and
 * reports a success object or an error text. run_connection_test first applies the name rule to a
 * custom address, then branches by provider. Only the OpenAI-compatible branch sends the key to a
 * custom address, and there the host is resolved, each address is tested and the probe is pinned
 * to the result. These checks have to finish before the request is sent, because the key travels
 * in it.
 */
#include "llm/connection_check.h"

#include <array>
#include <chrono>

#include "common/text.h"
#include "llm/config.h"
#include "llm/provider_request.h"
#include "platform/http.h"
#include "platform/http_host.h"

namespace kiru::llm {
namespace connection {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

constexpr auto PROBE_DEADLINE = 15s;
constexpr std::string_view TEST_PROMPT = "Say hi";
constexpr std::string_view OLLAMA_DEFAULT_BASE = "http://localhost:11434";

constexpr std::string_view BAD_SCHEME = "Invalid URL: only http:// and https:// schemes are allowed";
constexpr std::string_view PRIVATE_ADDRESS =
    "Custom URLs to private/internal addresses are only allowed for Ollama";
constexpr std::string_view KEY_OVER_HTTP = "Custom URLs must use https:// to carry an API key";

// Each name here also needs a row in the provider table, or llm_provider_base_url would answer
// with OpenAI's address and the key would go there. Providers with a branch of their own in
// run_connection_test are left out.
constexpr std::array<std::string_view, 8> OPENAI_COMPATIBLE = {
    "openai", "google", "deepseek", "mistral", "xai", "groq", "cohere", "openrouter"};

bool is_openai_compatible(std::string_view provider) {
  for (auto p : OPENAI_COMPATIBLE) {
    if (p == provider) return true;
  }
  return false;
}

// The custom address checks every provider goes through.
Status check_custom_address(const std::string& provider, const std::string& base_url) {
  std::string lowered = text::ascii_lower(base_url);
  if (!lowered.starts_with("https://") && !lowered.starts_with("http://")) {
    return fail(std::string(BAD_SCHEME));
  }
  auto host = http::url_host(lowered);
  // Ollama is exempt because it commonly runs on the user's own machine or network, and its probe
  // carries no key.
  if (host && is_private_host(*host) && provider != "ollama") {
    return fail(std::string(PRIVATE_ADDRESS));
  }
  return ok();
}

// A key goes only to a public address and only over TLS: the name rule above can
// be passed by a name that resolves to this machine or a private network. Returns
// the checked addresses; the probe connects to those and to nothing else, so a
// second lookup cannot answer differently.
Result<std::vector<std::string>> check_key_destination(const std::string& base_url,
                                                       const HostResolver& resolve) {
  std::string lowered = text::ascii_lower(base_url);
  // A host we cannot read gets no address at all: the request then fails
  // instead of going wherever the client's own parser would take it.
  std::vector<std::string> addresses;
  if (auto host = http::url_host(lowered)) {
    std::string name = *host;
    // Removes the brackets of an IPv6 host: "[2001:db8::1]" has 13 characters, so substr(1, 11)
    // leaves "2001:db8::1".
    if (name.starts_with('[')) name = name.substr(1, name.size() - 2);
    // A numeric host is its own address; only names go to the resolver.
    addresses = http::is_ip_literal(name) ? std::vector<std::string>{name} : resolve(name);
  }
  // One private address is enough to refuse the whole name, since the probe could connect to
  // whichever of the addresses it is given.
  for (const auto& address : addresses) {
    if (http::is_private_address(address)) return fail(std::string(PRIVATE_ADDRESS));
  }
  if (lowered.starts_with("http://")) return fail(std::string(KEY_OVER_HTTP));
  return addresses;
}

// The extra members are what differs between providers: a token limit for the key probes, "stream"
// for Ollama.
std::string probe_body(const std::string& model, json::Value extra) {
  return prompt_body(model, TEST_PROMPT, std::move(extra));
}

std::string trim_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

json::Value success(std::string_view message) {
  return json::Value{{"message", std::string(message)}, {"ok", true}};
}

// A body that cannot be read counts as empty, so the caller can still report the HTTP status.
std::string body_or_empty(const http::HttpResponse& response) {
  auto body = response.text_lossy();
  return body ? std::move(*body) : std::string();
}

Result<json::Value> key_probe(const http::HttpClient& client, http::HttpRequest request,
                              std::optional<std::vector<std::string>> pinned = std::nullopt) {
  // Absent and empty differ: nullopt sets no restriction, while an empty list leaves the request
  // no address to connect to.
  request.pinned_addresses = std::move(pinned);
  // The status alone decides success, so a good reply's body is not needed. The error path below
  // does use the body.
  request.read_success_body = false;
  auto response = client.send(request);
  if (!response) return failf("Network error: {}", response.error().describe());
  if (response->is_success()) return success("Connected successfully");
  // The provider's own message wins over the bare status. A 401 with {"error":{"message":"bad
  // key"}} gives "bad key"; a body that is not JSON gives the status line.
  if (auto message = llm_error_message(body_or_empty(*response))) return fail(std::move(*message));
  return failf("HTTP {}", response->status_text());
}

Result<json::Value> ollama_probe(const http::HttpClient& client, const std::string& model,
                                 const std::optional<std::string>& base_url) {
  std::string base = base_url && !base_url->empty() ? *base_url : std::string(OLLAMA_DEFAULT_BASE);
  http::HttpRequest request;
  request.method = "POST";
  request.url = trim_slashes(base) + "/api/chat";
  request.headers = {{"content-type", "application/json"}};
  // Ollama's chat endpoint streams by default; this asks for a single reply instead.
  request.body = probe_body(model, {{"stream", false}});
  request.read_success_body = false;
  auto response = client.send(request);
  if (!response) return failf("Cannot reach Ollama at {}: {}", text::quoted_excerpt(base), response.error().describe());
  if (response->is_success()) return success("Connected to Ollama");
  return failf("Ollama error (HTTP {}): {}", response->status_text(), text::quoted_excerpt(body_or_empty(*response)));
}

}  // namespace

bool is_private_host(std::string_view host) {
  return host == "localhost" || host == "0.0.0.0" || host == "[::1]" || host.starts_with("127.") ||
         host.starts_with("10.") || host.starts_with("192.168.") || host.starts_with("169.254.") ||
         host.starts_with("172.");
}

std::optional<std::string> llm_error_message(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  const json::Value* error = json::find(*parsed, "error");
  if (error == nullptr) return std::nullopt;
  // The nested message is tried first, then a plain text, so {"error":{"message":"x"}} and
  // {"error":"x"} both give "x". Otherwise nullopt tells key_probe to report the status.
  if (auto message = json::opt_string(*error, "message")) return message;
  if (error->is_string()) return error->get<std::string>();
  return std::nullopt;
}

Result<json::Value> run_connection_test(const std::string& provider, const std::string& api_key,
                                        const std::string& model,
                                        const std::optional<std::string>& base_url,
                                        const HostResolver& resolve) {
  http::HttpClientConfig cfg;
  cfg.connect_timeout = std::chrono::milliseconds(0);
  cfg.timeout = PROBE_DEADLINE;
  auto client = http::HttpClient::create(std::move(cfg));
  if (!client) return fail(client.error());

  // An empty address counts as none given, so the provider's own address is used.
  bool custom = base_url && !base_url->empty();
  if (custom) {
    // Runs before the provider branches, so a bad custom address fails the test even for a
    // provider that would not use it.
    if (auto st = check_custom_address(provider, *base_url); !st) return fail(st.error());
  }

  if (provider == "kiru_pro") {
    return success("Kiru Pro uses server-side API keys \u2014 no connection test needed");
  }
  if (provider == "anthropic") {
    // The custom address is not passed on here, so no pinning is needed. The limit of five tokens
    // keeps the reply short.
    return key_probe(*client, anthropic_request(api_key, probe_body(model, {{"max_tokens", 5}})));
  }
  if (provider == "ollama") return ollama_probe(*client, model, base_url);
  // Has to come before llm_provider_base_url, which would give an unknown name OpenAI's address
  // and let the key go there.
  if (!is_openai_compatible(provider)) return failf("Unknown provider: {}", text::quoted_excerpt(provider));

  // Stays nullopt for the table's own addresses; only a custom address is resolved and pinned.
  std::optional<std::vector<std::string>> pinned;
  if (custom) {
    auto addresses = check_key_destination(*base_url, resolve);
    if (!addresses) return fail(addresses.error());
    pinned = std::move(*addresses);
  }
  std::string base = custom ? *base_url : llm_provider_base_url(provider);
  return key_probe(*client,
                   openai_compatible_request(base, api_key, probe_body(model, {{"max_tokens", 5}})),
                   std::move(pinned));
}

}  // namespace connection

}  // namespace kiru::llm

/*
 * Tests a provider key and model with one short chat request, using its own URL host reader and
 * address rules to decide where a key may go. A custom address passes through url_host, which
 * brings the host to one canonical spelling, then through the name rule. For OpenAI-compatible
 * providers the host is then resolved, each address is tested, and the probe is pinned to those
 * addresses. The text rules depend on that canonical spelling, so hosts must come from url_host
 * before they are compared.
 */
#include "llm/connection_test.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "llm/commands.h"
#include "llm/config.h"
#include "platform/endpoints.h"
#include "platform/http.h"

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

// A name listed here also needs a row in the provider table, since unlisted names get OpenAI's
// address there.
constexpr std::array<std::string_view, 8> OPENAI_COMPATIBLE = {
    "openai", "google", "deepseek", "mistral", "xai", "groq", "cohere", "openrouter"};

bool is_openai_compatible(std::string_view provider) {
  for (auto p : OPENAI_COMPATIBLE) {
    if (p == provider) return true;
  }
  return false;
}

// Returns -1 for a character that is not a digit in base 16. ipv4_number uses it for octal and
// decimal too, by comparing the result with the radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the sign; a cut-off "%6" at the end is copied unchanged, as is
    // "%zz".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%6c" gives 6 * 16 + 12 = 108, the letter "l". The output is not decoded again, so
        // "%256c" becomes "%6c" and stays that way.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// True for an empty text. url_host relies on this when there is no port, and ends_in_number when
// nothing follows "0x".
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_value(c) >= 0; }

std::vector<std::string_view> host_labels(std::string_view host) {
  std::vector<std::string_view> parts = text::split(host, ".");
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// Whether a URL parser reads the host as an IPv4 address (its last label is a
// number).
bool ends_in_number(std::string_view host) {
  auto parts = host_labels(host);
  std::string_view last = parts.back();
  if (!last.empty() && all_of(last, is_digit)) return true;
  // A bare "0x" counts as a number too. Only a lower-case "x" is tested, since url_host lowers the
  // host first.
  return last.size() >= 2 && last[0] == '0' && last[1] == 'x' && all_of(last.substr(2), is_hex);
}

// One IPv4 part: decimal, 0x-hex or 0-octal. nullopt when not a number.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x7f" is 127, "010" is 8, and "08" is refused because 8 is not an
  // octal digit. A lone "0" stays decimal, and "0x" with nothing after it gives 0.
  if (part.size() >= 2 && part[0] == '0' && part[1] == 'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + static_cast<uint64_t>(d);
    // Clamping keeps a long run of digits from wrapping around 64 bits to a small value. The
    // clamped value exceeds the limit of every position in parse_ipv4, so the host is still
    // refused.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too big either way
  }
  return value;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = host_labels(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  uint64_t address = 0;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
    // The first part lands in the top byte: for "127.1", 127 is shifted by 24 bits, and the final
    // 1 is added below.
    address += numbers[i] << (8 * (3 - i));
  }
  uint64_t last = numbers.back();
  // The limit depends on the number of parts: 256 with four, 2^24 with two and 2^32 with one. The
  // 64-bit constant is needed because a shift by 32 would not fit a 32-bit type.
  if (last >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  address += last;
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255,
                     (address >> 8) & 255, address & 255);
}

// Reads four bytes in network order. The mask on the second byte covers 172.16 to 172.31: 20 &
// 0xF0 is 16 and matches, 32 & 0xF0 is 32 and does not.
bool private_v4(const uint8_t* a) {
  return a[0] == 127 || a[0] == 10 || a[0] == 0 || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

bool is_ip_literal(const std::string& host) {
  // Sixteen bytes hold either family; the parsed bytes are dropped, as only the return value
  // counts.
  uint8_t buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The custom address checks every provider goes through.
Status check_custom_address(const std::string& provider, const std::string& base_url) {
  // Scheme and host are compared in lower case, while the request later uses the address as the
  // caller wrote it.
  std::string lowered = text::ascii_lower(base_url);
  if (!lowered.starts_with("https://") && !lowered.starts_with("http://")) {
    return fail(std::string(BAD_SCHEME));
  }
  auto host = url_host(lowered);
  // Ollama may sit on a private host because its probe sends no key.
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
  if (auto host = url_host(lowered)) {
    std::string name = *host;
    // url_host keeps IPv6 brackets, but inet_pton wants the bare address: "[::1]" becomes "::1".
    if (name.starts_with('[')) name = name.substr(1, name.size() - 2);
    // A numeric host is its own address; only names go to the resolver.
    addresses = is_ip_literal(name) ? std::vector<std::string>{name} : resolve(name);
  }
  // All results are tested, not just the first: a name with one public and one private address is
  // refused.
  for (const auto& address : addresses) {
    if (is_private_address(address)) return fail(std::string(PRIVATE_ADDRESS));
  }
  // Follows the address loop, so a private destination is the error reported when both rules are
  // broken.
  if (lowered.starts_with("http://")) return fail(std::string(KEY_OVER_HTTP));
  return addresses;
}

// Starts from the extra members, which must form an object or be null; model and messages are set
// afterwards and replace members of the same name.
std::string chat_body(const std::string& model, json::Value extra) {
  json::Value body = std::move(extra);
  body["model"] = model;
  body["messages"] = json::Value::array({{{"role", "user"}, {"content", std::string(TEST_PROMPT)}}});
  return json::dump(body);
}

std::string trim_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

json::Value success(std::string_view message) {
  return json::Value{{"message", std::string(message)}, {"ok", true}};
}

// An unreadable body becomes an empty text, so reporting a failed reply cannot itself fail.
std::string body_or_empty(const http::HttpResponse& response) {
  auto body = response.text_lossy();
  return body ? std::move(*body) : std::string();
}

Result<json::Value> key_probe(const http::HttpClient& client, std::string url,
                              http::Headers headers, std::string body,
                              std::optional<std::vector<std::string>> pinned = std::nullopt) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  // With nullopt the client looks up the host itself; a list, even an empty one, limits it to the
  // addresses that were checked.
  request.pinned_addresses = std::move(pinned);
  auto response = client.send(request);
  if (!response) return failf("Network error: {}", response.error().describe());
  if (response->is_success()) return success("Connected successfully");
  // Prefers the provider's explanation, and falls back to the status line when the body is not
  // JSON or has no usable "error".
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
  // Asks for one complete reply, because Ollama's chat endpoint streams unless told otherwise.
  request.body = chat_body(model, {{"stream", false}});
  auto response = client.send(request);
  if (!response) return failf("Cannot reach Ollama at {}: {}", base, response.error().describe());
  if (response->is_success()) return success("Connected to Ollama");
  return failf("Ollama error (HTTP {}): {}", response->status_text(), body_or_empty(*response));
}

}  // namespace

// Gives the host's addresses as text, in the resolver's order. A failed lookup gives an empty
// list, not an error, so callers cannot tell it from a host without usable addresses.
std::vector<std::string> resolve_host(const std::string& host) {
  addrinfo hints{};
  // Asks for IPv4 and IPv6 together, so a private address in either family shows up in the check.
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  // Returning here without freeaddrinfo leaks nothing, since a failed call hands over no list.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {0};
    const void* addr = nullptr;
    // The address lies at a different offset in each family's structure. Another family leaves
    // addr null and is skipped.
    if (ai->ai_family == AF_INET) {
      addr = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      addr = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    }
    if (addr != nullptr && ::inet_ntop(ai->ai_family, addr, buf, sizeof buf) != nullptr) {
      out.emplace_back(buf);
    }
  }
  ::freeaddrinfo(found);
  return out;
}

std::optional<std::string> url_host(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return std::nullopt;

  std::string_view host;
  std::string_view port;
  // The colons inside brackets belong to the IPv6 address, so the port is looked for only after
  // the closing bracket.
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // An empty port passes, so "host:" reads like "host".
  if (!all_of(port, is_digit)) return std::nullopt;
  uint32_t port_number = 0;
  for (char c : port) {
    port_number = port_number * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so the number cannot overflow: it is at most 65535 * 10 + 9 before
    // the test.
    if (port_number > 65535) return std::nullopt;
  }

  if (host.front() == '[') {
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr a6{};
    // Parsing and printing again gives one spelling: "[0:0:0:0:0:0:0:1]" becomes "[::1]", which is
    // the text is_private_host compares with.
    if (::inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return std::nullopt;
    char buf[INET6_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    return fmt::format("[{}]", buf);
  }
  // Decoding comes before lowering, because "%4C" only becomes the letter "L" once decoded.
  // "%4Cocalhost" thus ends as "localhost".
  std::string decoded = text::ascii_lower(percent_decode(host));
  if (decoded.empty()) return std::nullopt;
  if (ends_in_number(decoded)) return parse_ipv4(decoded);
  return decoded;
}

// A plain text rule that relies on url_host's output: lower case, dotted IPv4 and bracketed IPv6.
// Names that merely resolve to a private address are left to is_private_address.
bool is_private_host(std::string_view host) {
  return host == "localhost" || host == "0.0.0.0" || host == "[::1]" || host.starts_with("127.") ||
         host.starts_with("10.") || host.starts_with("192.168.") || host.starts_with("169.254.") ||
         host.starts_with("172.");
}

bool is_private_address(std::string_view address) {
  // inet_pton needs a terminated string, which a view does not promise.
  std::string text_form(address);
  uint8_t a[16];
  if (::inet_pton(AF_INET, text_form.c_str(), a) == 1) return private_v4(a);
  if (::inet_pton(AF_INET6, text_form.c_str(), a) != 1) return false;
  static constexpr uint8_t zeros[16] = {0};
  bool first_ten_zero = std::memcmp(a, zeros, 10) == 0;
  if (first_ten_zero && a[10] == 0xFF && a[11] == 0xFF) return private_v4(a + 12);  // mapped
  if (std::memcmp(a, zeros, 15) == 0 && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
  // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
  if ((a[0] & 0xFE) == 0xFC) return true;                                           // fc00::/7
  // Only the top two bits of the second byte count, so fe80 to febf match: 0xBF & 0xC0 is 0x80.
  return a[0] == 0xFE && (a[1] & 0xC0) == 0x80;                                     // fe80::/10
}

std::optional<std::string> llm_error_message(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  const json::Value* error = json::find(*parsed, "error");
  if (error == nullptr) return std::nullopt;
  // A nested "message" is preferred to a plain text under "error"; other shapes give nullopt, and
  // the caller reports the status.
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

  // An empty text is treated like an absent address.
  bool custom = base_url && !base_url->empty();
  if (custom) {
    // Placed ahead of the branches so that the name rule holds for every provider, including those
    // that ignore the custom address.
    if (auto st = check_custom_address(provider, *base_url); !st) return fail(st.error());
  }

  if (provider == "kiru_pro") {
    return success("Kiru Pro uses server-side API keys \u2014 no connection test needed");
  }
  if (provider == "anthropic") {
    // Goes to the endpoint setting's address even when a custom one was given, so there is nothing
    // to resolve or pin.
    return key_probe(*client, platform::endpoints::anthropic_api_url() + "/v1/messages",
                     {{"x-api-key", api_key},
                      {"anthropic-version", "2023-06-01"},
                      {"content-type", "application/json"}},
                     chat_body(model, {{"max_tokens", 5}}));
  }
  if (provider == "ollama") return ollama_probe(*client, model, base_url);
  // Stops unknown names before llm_provider_base_url, whose fallback row would direct the key to
  // OpenAI.
  if (!is_openai_compatible(provider)) return failf("Unknown provider: {}", provider);

  std::optional<std::vector<std::string>> pinned;
  if (custom) {
    // The resolved list is kept for the request itself, which ties the connection to the very
    // addresses that passed.
    auto addresses = check_key_destination(*base_url, resolve);
    if (!addresses) return fail(addresses.error());
    pinned = std::move(*addresses);
  }
  std::string base = custom ? *base_url : llm_provider_base_url(provider);
  return key_probe(*client, trim_slashes(base) + "/chat/completions",
                   {{"authorization", fmt::format("Bearer {}", api_key)},
                    {"content-type", "application/json"}},
                   chat_body(model, {{"max_tokens", 5}}), std::move(pinned));
}

}  // namespace connection

// Supplies the system resolver; run_connection_test takes it as a parameter so that a different
// one can be used with the same checks.
Result<json::Value> test_llm_connection(const std::string& provider, const std::string& api_key,
                                        const std::string& model,
                                        const std::optional<std::string>& base_url) {
  return connection::run_connection_test(provider, api_key, model, base_url,
                                         &connection::resolve_host);
}

}  // namespace kiru::llm

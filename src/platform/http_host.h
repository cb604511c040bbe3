// What outgoing requests need to know about the host of a URL: where it points
// (name resolution) and whether that is this machine or a private network, so a
// request that carries a secret or fetches for the page can refuse such places.
// Stateless; safe from any thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::platform::http {

// The addresses (numeric texts) a host name stands for; empty when it does not
// resolve.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
// The system resolver (getaddrinfo).
std::vector<std::string> resolve_host(const std::string& host);

// True when `host` is a numeric IPv4 or IPv6 address (IPv6 without brackets).
bool is_ip_literal(const std::string& host);

// The host of a lower-cased URL as a URL parser sees it: user info and port
// removed, percent-escapes decoded, IPv4 numbers in dotted form ("2130706433"
// gives "127.0.0.1"), IPv6 compressed and bracketed ("[::1]"). nullopt when the
// URL does not parse or has no host.
std::optional<std::string> url_host(std::string_view url);

// True for a numeric address on this machine or in a private range: loopback,
// unspecified, RFC 1918, link-local, IPv6 unique-local, and IPv4-mapped forms.
bool is_private_address(std::string_view address);

}  // namespace kiru::platform::http

/*
 * Reduces a URL's host to one normal spelling, turns names into numeric addresses and tells
 * whether an address is local or private. url_host cuts the host out of the URL, and a host whose
 * last label is a number goes on through parse_ipv4, so that different spellings of one IPv4
 * address come out alike. is_private_address judges numeric text only and answers false for a
 * name, so a name has to pass through resolve_host first. An IPv6 host leaves url_host in
 * brackets, which the address checks do not accept. No state is kept between calls.
 */
#include "platform/http_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "common/text.h"

namespace kiru::platform::http {
namespace {

// True for an empty text, which is why url_host accepts an empty port ("host:").
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return text::hex_value(c) >= 0; }

std::vector<std::string_view> host_labels(std::string_view host) {
  std::vector<std::string_view> parts = text::split(host, ".");
  // One trailing dot is dropped, so "127.0.0.1." has four labels. A lone empty label stays, so the
  // list that callers take back() of is not empty.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// Whether a URL parser reads the host as an IPv4 address (its last label is a
// number).
bool ends_in_number(std::string_view host) {
  auto parts = host_labels(host);
  std::string_view last = parts.back();
  if (!last.empty() && all_of(last, is_digit)) return true;
  // A bare "0x" counts as a number too, and ipv4_number reads it as 0.
  return last.size() >= 2 && last[0] == '0' && last[1] == 'x' && all_of(last.substr(2), is_hex);
}

// One IPv4 part: decimal, 0x-hex or 0-octal. nullopt when not a number.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && part[1] == 'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // "010" is 8, while "08" is refused below because 8 is not an octal digit. A single "0" stays
    // decimal.
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int d = text::hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + static_cast<uint64_t>(d);
    // Holding the value at 2^32 keeps a long digit string from wrapping around to a small,
    // valid-looking number; parse_ipv4 then refuses it by its range checks.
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
    address += numbers[i] << (8 * (3 - i));
  }
  uint64_t last = numbers.back();
  // The last part's limit depends on the count: below 2^32 when it stands alone, below 2^24 after
  // one part, below 256 after three.
  if (last >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  address += last;
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255,
                     (address >> 8) & 255, address & 255);
}

bool private_v4(const uint8_t* a) {
  // Takes four bytes in network order. The mask 0xF0 keeps the second byte's high half, so 172.16
  // to 172.31 match and 172.32 does not.
  return a[0] == 127 || a[0] == 10 || a[0] == 0 || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

std::vector<std::string> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  // On failure there is no list to free, and the caller sees only an empty result, not the reason.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {0};
    const void* addr = nullptr;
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

bool is_ip_literal(const std::string& host) {
  // Sixteen bytes hold either form, as inet_pton writes 4 for IPv4 and 16 for IPv6. Short IPv4
  // forms such as "127.1" are not literals here.
  uint8_t buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::optional<std::string> url_host(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // The last '@' ends the user info, so "a@b@c" has the host "c".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return std::nullopt;

  std::string_view host;
  std::string_view port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay on the host, because they select the IPv6 branch further down.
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
  if (!all_of(port, is_digit)) return std::nullopt;
  uint32_t port_number = 0;
  for (char c : port) {
    port_number = port_number * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit also keeps the sum from overflowing on a long port.
    if (port_number > 65535) return std::nullopt;
  }

  if (host.front() == '[') {
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr a6{};
    if (::inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return std::nullopt;
    char buf[INET6_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    return fmt::format("[{}]", buf);
  }
  // Decoding comes before lowering, since an escape can hold a capital: "%41" becomes "A", then
  // "a". The number test follows both, so escaped digits are seen as digits.
  std::string decoded = text::ascii_lower(text::percent_decode(host));
  if (decoded.empty()) return std::nullopt;
  if (ends_in_number(decoded)) return parse_ipv4(decoded);
  return decoded;
}

bool is_private_address(std::string_view address) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string text_form(address);
  uint8_t a[16];
  if (::inet_pton(AF_INET, text_form.c_str(), a) == 1) return private_v4(a);
  if (::inet_pton(AF_INET6, text_form.c_str(), a) != 1) return false;
  static constexpr uint8_t zeros[16] = {0};
  bool first_ten_zero = std::memcmp(a, zeros, 10) == 0;
  if (first_ten_zero && a[10] == 0xFF && a[11] == 0xFF) return private_v4(a + 12);  // mapped
  if (std::memcmp(a, zeros, 15) == 0 && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
  if ((a[0] & 0xFE) == 0xFC) return true;                                           // fc00::/7
  return a[0] == 0xFE && (a[1] & 0xC0) == 0x80;                                     // fe80::/10
}

}  // namespace kiru::platform::http

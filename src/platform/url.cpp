/*
 * Takes an absolute URL apart with string views over the input, then rebuilds a normalised text
 * from the checked parts. The authority is cut out first, then split into user info, host and
 * port; the first check that fails decides the error. Query, fragment and user info survive only
 * in the rebuilt text, not as fields of their own.
 */
#include "platform/url.h"

#include <arpa/inet.h>

#include <optional>

#include "common/numbers.h"
#include "common/text.h"

namespace kiru::platform {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) { return is_alpha(c) || text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// A registered name: letters, digits, "-", ".", "_", "~" and non-ASCII bytes.
bool is_host_name_text(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    // Plain char may be signed, and non-ASCII bytes would then compare as negative and miss the
    // 0x80 test.
    auto b = static_cast<unsigned char>(c);
    bool ok = b >= 0x80 || is_alpha(c) || text::is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

// A small parser of its own: the program's URLs are parsed at every start, and
// libcurl's parser would load libcurl and its libraries for that alone.
Result<Url> parse_url(std::string_view text) {
  auto invalid = [text](std::string_view why) {
    return failf("invalid URL `{}`: {}", text::quoted_excerpt(text), why);
  };
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return invalid("not an absolute URL");
  std::string_view scheme = text.substr(0, sep);
  if (scheme.empty() || !is_alpha(scheme.front())) return invalid("no scheme");
  for (char c : scheme) {
    if (!is_scheme_char(c)) return invalid("bad scheme");
  }

  std::string_view rest = text.substr(sep + 3);
  // Cutting here first keeps an "@" or ":" in the path or query from being read as user info or a
  // port.
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  std::string_view userinfo;
  // The last "@" ends the user info, so "a@b@host" gives host "host". The "@" stays in userinfo,
  // ready to be written back unchanged.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at + 1);
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  // Bracketed addresses need their own branch because their colons are not port separators:
  // "[::1]:8080" gives host "[::1]" and port text "8080". Only ":" or nothing may follow the
  // bracket.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return invalid("bad IPv6 address");
    host = authority.substr(0, close + 1);
    std::string inner(host.substr(1, host.size() - 2));
    unsigned char buf[16];
    if (::inet_pton(AF_INET6, inner.c_str(), buf) != 1) return invalid("bad IPv6 address");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid("bad host");
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // An unbracketed "a:b:80" splits at the last colon and then fails, since a host name may not
    // hold ":".
    host = authority.substr(0, colon);
    has_port = true;
    port_text = authority.substr(colon + 1);
    if (!is_host_name_text(host)) return invalid(host.empty() ? "no host" : "bad host");
  } else if (!is_host_name_text(host)) {
    return invalid(host.empty() ? "no host" : "bad host");
  }

  Url url;
  url.scheme = text::ascii_lower(scheme);
  url.host = std::string(host);
  if (has_port && !port_text.empty()) {
    auto n = numbers::parse_u32(port_text);
    if (!n || *n > 65535 || port_text.front() == '+') return invalid("bad port");
    url.port = static_cast<uint16_t>(*n);
  } else {
    // A scheme without a known default gets port 0, not an error.
    url.port = default_port(url.scheme).value_or(0);
  }

  size_t path_end = tail.find_first_of("?#");
  std::string_view path = tail.substr(0, path_end);
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return invalid("bad character");
  }
  url.path = path.empty() ? "/" : std::string(path);
  std::string_view after_path = path_end == std::string_view::npos ? "" : tail.substr(path_end);

  url.text = url.scheme + "://";
  url.text.append(userinfo).append(host);
  if (has_port && !port_text.empty()) url.text.append(":").append(std::to_string(url.port));
  url.text.append(url.path).append(after_path);
  return url;
}

}  // namespace kiru::platform

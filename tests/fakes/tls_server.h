// What the fake servers over TLS share: the listening socket, a server context
// from a PEM identity, the certificates of a PEM text, and the head of an
// HTTP/1.1 request.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/types.h>

namespace kiru::fakes {

// A non-blocking listening socket on 127.0.0.1 at a free port, which lands in
// `port`. Throws std::runtime_error when it cannot listen.
int listen_on_loopback(uint16_t& port);

struct TlsContextFree {
  void operator()(SSL_CTX* ctx) const;
};
using TlsServerContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// A server context (TLS 1.2 and later) holding `cert_pem` (the leaf, then its
// chain) and `key_pem`; either empty: the shared test PKI's server identity.
// Throws std::runtime_error when they do not load.
TlsServerContext make_tls_server_context(std::string_view cert_pem, std::string_view key_pem);

// The certificates of a PEM text, in order; the caller frees each.
std::vector<X509*> read_pem_certs(std::string_view pem);

// The phrase of a status ("Forbidden"); "Status" for codes not listed.
const char* standard_reason(int status);

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
};

// The request line and header fields of a head (without its closing blank line);
// nullopt when the request line is malformed.
std::optional<RequestHead> parse_request_head(std::string_view head);

}  // namespace kiru::fakes

#include "fakes/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/openssl_ptr.h"
#include "fakes/test_certs.h"

namespace kiru::fakes {

namespace {

std::string_view trim_header_value(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

int listen_on_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("fake server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

void TlsContextFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

TlsServerContext make_tls_server_context(std::string_view cert_pem, std::string_view key_pem) {
  TlsServerContext ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) throw std::runtime_error("fake TLS server: SSL_CTX_new");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  const TestPki& pki = TestPki::shared();
  if (cert_pem.empty()) cert_pem = pki.server.cert_pem;
  if (key_pem.empty()) key_pem = pki.server.key_pem;
  auto chain = read_pem_certs(cert_pem);
  if (chain.empty()) throw std::runtime_error("fake TLS server: no certificate");
  SSL_CTX_use_certificate(ctx.get(), chain[0]);
  X509_free(chain[0]);
  // The context takes ownership of the extra chain certificates.
  for (size_t i = 1; i < chain.size(); ++i) SSL_CTX_add_extra_chain_cert(ctx.get(), chain[i]);
  ossl::BioPtr b(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  ossl::KeyPtr key(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
  if (!key || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    throw std::runtime_error("fake TLS server: bad key");
  }
  ERR_clear_error();
  return ctx;
}

std::vector<X509*> read_pem_certs(std::string_view pem) {
  std::vector<X509*> out;
  ossl::BioPtr b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (X509* c = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr)) out.push_back(c);
  ERR_clear_error();
  return out;
}

const char* standard_reason(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::optional<RequestHead> parse_request_head(std::string_view head) {
  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  RequestHead out;
  out.method = std::string(request_line.substr(0, sp1));
  out.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  out.version = std::string(request_line.substr(sp2 + 1));
  if (line_end == std::string_view::npos) return out;
  std::string_view rest = head.substr(line_end + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      out.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(trim_header_value(line.substr(colon + 1))));
    }
    if (e == std::string_view::npos) break;
    rest = rest.substr(e + 2);
  }
  return out;
}

}  // namespace kiru::fakes

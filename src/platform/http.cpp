// The libcurl client. Each request takes an easy handle from the client's small
// pool (kept handles keep their connections, so copies of one client reuse them)
// and gives it back after the transfer.
#include "platform/http.h"
#include "platform/http_testing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/files.h"
#include "common/json.h"
#include "common/openssl_ptr.h"
#include "common/text.h"
#include "platform/curl_api.h"
#include "platform/http_identity.h"
#include "platform/tls_trust.h"

namespace kiru::platform::http {

// ---------------------------------------------------------------- Headers

void Headers::add(std::string name, std::string value) {
  // A repeated name adds another field rather than replacing the first, so the fields keep the
  // order in which they were added.
  fields_.emplace_back(std::move(name), std::move(value));
}

// Takes the first field whose name matches in any ASCII case. The view points into fields_, so it
// must not be used after the Headers object changes or ends.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (text::ascii_iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// Fields that may come several times, such as Set-Cookie, need this rather than get(), which stops
// at the first. The views point into fields_ as well.
std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (text::ascii_iequals(k, name)) out.emplace_back(v);
  }
  return out;
}

// ---------------------------------------------------------------- errors

std::string HttpError::describe() const {
  // A decode error, for example, reads "error decoding response body: not valid JSON"; a builder
  // error with no detail gives its message alone.
  return detail.empty() ? message : message + ": " + detail;
}

namespace {

HttpError builder_error(std::string what) {
  // The reason goes into the message itself, so describe() shows it even though detail stays
  // empty.
  HttpError e;
  e.kind = HttpError::Kind::Builder;
  e.message = "builder error: " + what;
  return e;
}

HttpError decode_error(std::string detail) {
  HttpError e;
  e.kind = HttpError::Kind::Decode;
  e.message = "error decoding response body";
  e.detail = std::move(detail);
  return e;
}

}  // namespace

// ---------------------------------------------------------------- response

std::string_view HttpResponse::reason() const { return reason_phrase(status_); }

// The qualified name picks the free function; unqualified, this member would hide it.
std::string HttpResponse::status_text() const { return http::status_text(status_); }

// A transfer that broke off after its head still yields a response. Its failure sits in
// body_error_ and comes out here and in the other body readers, so a partial body is not taken for
// a whole one.
HttpResult<std::string> HttpResponse::bytes() const {
  if (body_error_) return std::unexpected(*body_error_);
  return body_;
}

// Ignores the charset the server declared and reads the body as UTF-8, unlike text().
HttpResult<std::string> HttpResponse::text_lossy() const {
  if (body_error_) return std::unexpected(*body_error_);
  return text::lossy_utf8(body_);
}

HttpResult<std::string> HttpResponse::text() const {
  if (body_error_) return std::unexpected(*body_error_);
  // Without a Content-Type header the charset passed on is empty, and decode_charset() settles
  // what that means.
  auto ct = headers_.get("content-type");
  return decode_charset(body_, ct ? content_type_charset(*ct) : std::string());
}

HttpResult<nlohmann::json> HttpResponse::json() const {
  if (body_error_) return std::unexpected(*body_error_);
  auto value = json::parse(body_);
  // The body error is checked first, so this message means a body that arrived whole but did not
  // parse.
  if (!value) return std::unexpected(decode_error("not valid JSON"));
  return std::move(*value);
}

// ---------------------------------------------------------------- client

namespace {

void set_store_flags(X509_STORE* st) {
  // libcurl's defaults: trusted certificates first, and intermediates may anchor.
  X509_STORE_set_flags(st, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
}

// The system's trust anchors, loaded once per process from libcurl's default
// bundle and folder (OpenSSL's defaults when it has none). Never freed.
X509_STORE* system_store() {
  // The initialiser of a function-local static runs once even when several threads arrive
  // together; the others wait for it. It asks libcurl for its default paths, so callers load
  // libcurl first.
  static X509_STORE* store = [] {
    X509_STORE* st = X509_STORE_new();
    curl_version_info_data* info = curl::lib().version_info(CURLVERSION_NOW);
    bool loaded = false;
    // The bundle and the folder are both tried, and either one is enough to keep OpenSSL's own
    // defaults out.
    if (info && info->cainfo && X509_STORE_load_file(st, info->cainfo) == 1) loaded = true;
    if (info && info->capath && X509_STORE_load_path(st, info->capath) == 1) loaded = true;
    if (!loaded) X509_STORE_set_default_paths(st);
    // A failed load leaves entries in this thread's OpenSSL error queue, where a later TLS call
    // could take them for its own failure.
    ERR_clear_error();
    set_store_flags(st);
    return st;
  }();
  return store;
}

using ossl::StorePtr;

// The trust store of a new client: the CAs of the file named by KIRU_CA_FILE
// beside the system store's, or null when it is not set: the client then uses the
// system store, parsed only when its first TLS connection needs it (parsing the
// bundle would otherwise be most of a short command's start-up).
Result<StorePtr> make_trust_store() {
  const char* path = std::getenv("KIRU_CA_FILE");
  if (!path || !*path) return StorePtr();
  X509_STORE* sys = system_store();
  std::string pem;
  // The file is read before the new store is made, so an unreadable path ends here with the
  // system's reason in the message.
  if (int err = files::read_file_errno(path, pem); err != 0) {
    return failf("cannot read KIRU_CA_FILE {}: {}", path, std::strerror(err));
  }

  StorePtr st(X509_STORE_new());
  if (!st) return fail("out of memory");
  // The system store is shared by the whole process, so its certificates are added to a new store
  // and the extra CAs stay out of the shared one. The get0 calls lend their pointers;
  // X509_STORE_add_cert takes its own reference.
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(sys);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    // A store can also hold revocation lists, for which this returns null.
    if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      X509_STORE_add_cert(st.get(), cert);
    }
  }
  curl_version_info_data* info = curl::lib().version_info(CURLVERSION_NOW);
  // OpenSSL reads a certificate folder on demand during verification, so the loop above cannot
  // have copied what lies there. The folder has to be registered again.
  if (info && info->capath) X509_STORE_load_path(st.get(), info->capath);

  size_t added = 0;
  // The BIO reads straight from pem's memory without copying it, so pem must stay unchanged until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return fail("out of memory");
  // Each call returns the next certificate block, passing over other text, and null once it finds
  // no further one. The store holds its own reference, so the one read here is freed.
  while (X509* cert = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(st.get(), cert);
    X509_free(cert);
    ++added;
  }
  BIO_free(bio);
  // The read that ends the loop leaves an error in the queue even when all went well.
  ERR_clear_error();
  // A file without a certificate is an error, so a wrong path or format shows at once and not as a
  // failed handshake later.
  if (added == 0) return failf("KIRU_CA_FILE {} holds no PEM certificate", path);
  set_store_flags(st.get());
  return st;
}

// Cleans a URL text as WHATWG URL parsers do before parsing: leading and trailing
// C0 controls and blanks dropped, tabs and line breaks removed, and bytes that may
// not stand in a path, query or fragment percent-encoded (upper-case hex).
std::string clean_url(std::string_view in) {
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  size_t scheme_end = in.find("://");
  size_t path_start = scheme_end == std::string_view::npos ? 0 : in.find_first_of("/?#", scheme_end + 3);
  if (path_start == std::string_view::npos) path_start = in.size();
  enum { Path, Query, Fragment } part = Path;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // Bytes of the scheme and authority are left for libcurl's parser to judge; a percent escape
    // there would change the host's spelling.
    if (i < path_start) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Only the first question mark starts the query. Later ones are plain characters of it, as is
    // one inside the fragment.
    if (c == '?' && part == Path) part = Query;
    if (c == '#' && part != Fragment) {
      part = Fragment;
      out.push_back('#');
      continue;
    }
    // The set common to all three parts; the next lines add what each part needs. A percent sign
    // is not in it, so escapes already written are not encoded twice.
    bool escape = c < 0x20 || c == ' ' || c == '"' || c == '<' || c == '>' || c >= 0x7f;
    if (part == Path) escape = escape || c == '`' || c == '{' || c == '}';
    if (part == Query) escape = escape || c == '\'';
    if (part == Fragment) escape = escape || c == '`';
    if (escape) {
      out.push_back('%');
      // High half first, then low: a space (0x20) becomes %20, and the UTF-8 bytes C3 A9 become
      // %C3%A9.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// What check_url() learned from a URL. pin_entry() unpacks it by position, so the order of these
// fields matters there.
struct CheckedUrl {
  std::string url;   // normalised
  std::string host;  // an IPv6 literal keeps its brackets
  long port = 0;     // the scheme's default when none is written
};

// Parses `raw` the way the request will use it: absolute, with a host and an
// allowed scheme.
HttpResult<CheckedUrl> check_url(const std::string& raw, const std::vector<std::string>& protocols) {
  std::string url = clean_url(raw);
  if (url.empty()) return std::unexpected(builder_error("empty URL"));
  CURLU* u = curl::lib().url();
  if (!u) return std::unexpected(builder_error("out of memory"));
  // Frees the parsed URL on each return below. The strings that url_get hands out are separate
  // allocations and are freed one by one with libcurl's own free.
  std::unique_ptr<CURLU, void (*)(CURLU*)> owner(u, curl::lib().url_cleanup);
  // The flag lets libcurl parse schemes it does not support itself, so those are turned down by
  // the protocol list below, with a message that names the scheme.
  CURLUcode rc = curl::lib().url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    if (rc == CURLUE_BAD_SCHEME || rc == CURLUE_MALFORMED_INPUT) {
      // Text such as "/v1/items" has no scheme to parse; this message tells the caller more than
      // libcurl's general one.
      if (url.find("://") == std::string::npos) return std::unexpected(builder_error("relative URL without a base"));
    }
    return std::unexpected(builder_error(fmt::format("invalid URL: {}", curl::lib().url_strerror(rc))));
  }
  char* scheme = nullptr;
  if (curl::lib().url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
    return std::unexpected(builder_error("URL has no scheme"));
  }
  std::string s = text::ascii_lower(scheme);
  curl::lib().free(scheme);
  bool allowed = false;
  for (const auto& p : protocols) allowed = allowed || text::ascii_iequals(p, s);
  if (!allowed) return std::unexpected(builder_error(fmt::format("URL scheme is not allowed: {}", s)));
  CheckedUrl out;
  char* host = nullptr;
  // An empty host may come back as an allocated empty string, which still has to be freed.
  if (curl::lib().url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
    if (host) curl::lib().free(host);
    return std::unexpected(builder_error("URL has no host"));
  }
  out.host = host;
  curl::lib().free(host);
  char* port = nullptr;
  if (curl::lib().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    out.port = std::strtol(port, nullptr, 10);
    curl::lib().free(port);
  }
  char* full = nullptr;
  // Reading the URL back from the parser yields its normalised form, so the transfer uses the same
  // text that was checked here.
  if (curl::lib().url_get(u, CURLUPART_URL, &full, 0) != CURLUE_OK || !full) {
    return std::unexpected(builder_error("invalid URL"));
  }
  out.url = full;
  curl::lib().free(full);
  return out;
}

// The fixed text of a request that got no response head.
std::string send_error_message(const std::string& url) {
  return fmt::format("error sending request for url ({})", text::quoted_excerpt(url));
}

// An address in its canonical text form (IPv6 in brackets), or nothing when the
// text is not a numeric IPv4 or IPv6 address.
std::optional<std::string> canonical_address(std::string_view text_form) {
  std::string in(text_form);
  // Brackets are optional on input and always written for IPv6 on output, so a URL's host and a
  // bare address compare equal: "[2001:DB8:0:0::1]" and "2001:db8::1" both become "[2001:db8::1]".
  if (in.size() > 2 && in.front() == '[' && in.back() == ']') in = in.substr(1, in.size() - 2);
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN] = {0};
  if (::inet_pton(AF_INET, in.c_str(), buf) == 1) {
    ::inet_ntop(AF_INET, buf, out, sizeof out);
    return std::string(out);
  }
  if (::inet_pton(AF_INET6, in.c_str(), buf) == 1) {
    ::inet_ntop(AF_INET6, buf, out, sizeof out);
    return "[" + std::string(out) + "]";
  }
  return std::nullopt;
}

// The libcurl resolve entry ("host:port:addr,[addr6]") that sends a pinned
// request to its addresses, or an empty text when the host is itself one of them.
HttpResult<std::string> pin_entry(const CheckedUrl& url, const std::vector<std::string>& addresses) {
  // All addresses are put into canonical form before the host is looked at, so one bad address
  // refuses the request even if another would match.
  std::vector<std::string> canonical;
  for (const auto& a : addresses) {
    auto c = canonical_address(a);
    if (!c) return std::unexpected(builder_error(fmt::format("not an IP address: {}", a)));
    canonical.push_back(std::move(*c));
  }
  const auto& [full, host, port] = url;
  std::string failure;
  if (auto literal = canonical_address(host)) {
    for (const auto& c : canonical) {
      // A numeric host needs no name lookup, so there is nothing to override once it is found
      // among the pins.
      if (c == *literal) return std::string();
    }
    failure = fmt::format("{} is not among the pinned addresses", host);
  } else if (canonical.empty()) {
    // An empty list pins to nothing: a named host is refused here, and a numeric one by the branch
    // above.
    failure = fmt::format("Could not resolve host: {}", host);
  } else {
    std::string entry = fmt::format("{}:{}:", host, port);
    for (size_t i = 0; i < canonical.size(); ++i) entry += (i ? "," : "") + canonical[i];
    return entry;
  }
  HttpError e;
  e.kind = HttpError::Kind::Send;
  e.message = send_error_message(full);
  e.detail = std::move(failure);
  // Marked as a connection failure, as send() does when libcurl cannot resolve a host, so callers
  // can treat both alike.
  e.connect = true;
  return std::unexpected(std::move(e));
}

bool is_token(std::string_view s) { return is_valid_header_name(s); }

struct SlistFree {
  void operator()(curl_slist* l) const { curl::lib().slist_free_all(l); }
};

// What one transfer collects while it runs.
struct Transfer {
  // The callbacks write the body and the status straight into the response that send() is
  // building, so that response must outlive the transfer. The three outcome flags further down
  // tell send() why a callback stopped libcurl, whose own code is the same for different causes.
  std::string* body = nullptr;
  std::vector<Headers::Field> headers;
  int* status = nullptr;
  // True once the blank line after a head with status 200 or more has come. It decides whether a
  // failure is reported as a body error on a response or as a request that got none.
  bool head_done = false;
  bool too_large = false;
  bool cancelled = false;
  bool read_success_body = true;
  bool success_body_skipped = false;
  size_t max_body = 0;
  std::stop_token stop;
};

// libcurl calls this once for each header line, whose bytes are not null-terminated. Returning the
// full length tells it to go on.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response head (interim, redirect or final) begins.
    t->head_done = false;
    // Fields and body bytes of an earlier head, such as a redirect's, are dropped here, so the
    // response ends up with those of the last head alone.
    t->headers.clear();
    t->body->clear();
    *t->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      size_t i = sp + 1;
      // Reads at most three digits after the first space: "HTTP/1.1 404 Not Found" gives 4, 40,
      // then 404. With no digits there the status becomes 0, and send() asks libcurl for it
      // instead.
      for (int d = 0; d < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++d, ++i) {
        code = code * 10 + (line[i] - '0');
      }
      *t->status = code;
    }
    return len;
  }
  if (line.empty()) {
    // An interim answer such as 100 or 103 also ends in a blank line, but the real head is still
    // to come.
    if (*t->status >= 200) t->head_done = true;
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    // An obsolete folded continuation of the previous field.
    std::string& last = t->headers.back().second;
    // A field "a" followed by the line "  b" becomes "a b"; an empty value gets no leading blank.
    if (!last.empty()) last.push_back(' ');
    last += text::trim(line);
    return len;
  }
  size_t colon = line.find(':');
  // A line that is neither a field nor a continuation is skipped without failing the transfer.
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->headers.emplace_back(std::string(name), std::string(value));
  return len;
}

// Returning less than the full length makes libcurl end the transfer with CURLE_WRITE_ERROR. The
// flag set before each early return tells send() whether that was wanted.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Only success bodies are skipped; an error answer's body is still collected, so the caller can
  // read what the server said.
  if (!t->read_success_body && *t->status >= 200 && *t->status <= 299) {
    t->success_body_skipped = true;
    return 0;  // ends the transfer at the head
  }
  // Checked before appending, so the stored body stays within the limit. With a limit of 10 and 8
  // bytes held, a chunk of 2 still fits, while one of 3 ends the transfer.
  if (t->body->size() + len > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body->append(data, len);
  return len;
}

// libcurl calls this regularly during a transfer, also while no data flows. A non-zero result
// aborts it, which is how a stop request reaches a transfer that is waiting.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

}  // namespace

// The state behind a client, held through a shared pointer. Handles in use point back at it for
// their TLS set-up, and the blobs point into config, so config must not change once create() has
// filled them.
struct HttpClient::Impl {
  HttpClientConfig config;
  StorePtr trust;  // null: the system store
  std::string protocols;  // "https,http"
  curl_blob cert_blob{};
  curl_blob key_blob{};

  std::mutex pool_mutex;
  // Handles not in use at the moment, guarded by pool_mutex. A handle serves one transfer at a
  // time, so take() removes it from here until give_back().
  std::vector<CURL*> idle;
  // Limits the handles kept, not the transfers running: with 20 at once, 20 handles exist and up
  // to 16 are kept afterwards.
  static constexpr size_t MAX_IDLE = 16;

  ~Impl() {
    for (CURL* h : idle) curl::lib().easy_cleanup(h);
  }

  CURL* take() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        // The handle used last is taken first, as its connections are the most likely to be still
        // open.
        CURL* h = idle.back();
        idle.pop_back();
        // The reset clears the options of the previous request but keeps the connections, the name
        // cache and the TLS sessions, which are the reason for pooling.
        curl::lib().easy_reset(h);
        return h;
      }
    }
    return curl::lib().easy_init();
  }

  void give_back(CURL* h) {
    std::lock_guard lock(pool_mutex);
    if (idle.size() < MAX_IDLE) {
      idle.push_back(h);
    } else {
      curl::lib().easy_cleanup(h);
    }
  }

  // Every new TLS connection verifies against the client's shared store; libcurl
  // itself loads no CA file.
  static CURLcode on_ssl_ctx(CURL*, void* ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    // Without KIRU_CA_FILE the system bundle is parsed here, on the first TLS connection that
    // needs it.
    X509_STORE* store = self->trust ? self->trust.get() : system_store();
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ctx), store);
    return CURLE_OK;
  }
};

}  // namespace kiru::platform::http

namespace kiru::platform::tls {

Status use_trust_anchors(ssl_ctx_st* ctx) {
  // system_store() and make_trust_store() ask libcurl for its default CA paths, so it has to be
  // loaded before either runs.
  if (!curl::load()) return fail(curl::load_error());
  auto trust = http::make_trust_store();
  if (!trust) return std::unexpected(trust.error());
  X509_STORE* store = *trust ? trust->get() : http::system_store();
  SSL_CTX_set1_cert_store(ctx, store);  // takes its own reference
  return ok();
}

}  // namespace kiru::platform::tls

namespace kiru::platform::http {

// Gives 0 when libcurl cannot be loaded. Certificates in a folder are counted only once a
// verification has read them in.
size_t system_trust_anchor_count() {
  if (!curl::load()) return 0;
  X509_STORE* st = system_store();
  size_t n = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(st);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) ++n;
  }
  return n;
}

Result<HttpClient> HttpClient::create(HttpClientConfig config) {
  auto impl = std::make_shared<Impl>();
  for (const auto& p : config.protocols) {
    if (!text::ascii_iequals(p, "http") && !text::ascii_iequals(p, "https")) {
      return failf("unsupported protocol: {}", p);
    }
    // The list is joined in the form libcurl's protocol options take: "HTTPS" and "http" become
    // "https,http".
    if (!impl->protocols.empty()) impl->protocols += ",";
    impl->protocols += text::ascii_lower(p);
  }
  if (impl->protocols.empty()) return fail("no protocol allowed");
  if (config.identity) {
    const auto& d = config.identity->data();
    if (!d.key_matches) return fail("the private key does not match the certificate");
  }
  auto trust = make_trust_store();
  if (!trust) return std::unexpected(trust.error());
  impl->trust = std::move(*trust);
  impl->config = std::move(config);
  if (impl->config.identity) {
    const auto& d = impl->config.identity->data();
    // Set only after config has moved to its final place, because CURL_BLOB_NOCOPY makes libcurl
    // read the PEM text where it lies. The const_cast is needed for the field's type.
    impl->cert_blob = {const_cast<char*>(d.cert_pem.data()), d.cert_pem.size(), CURL_BLOB_NOCOPY};
    impl->key_blob = {const_cast<char*>(d.key_pem.data()), d.key_pem.size(), CURL_BLOB_NOCOPY};
  }
  HttpClient client;
  client.impl_ = std::move(impl);
  return client;
}

const HttpClientConfig& HttpClient::config() const { return impl_->config; }

HttpResult<HttpResponse> HttpClient::get(std::string url, Headers headers) const {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return send(r);
}

// Adds no content type of its own; without one in the headers, send() also keeps libcurl's form
// default out.
HttpResult<HttpResponse> HttpClient::post(std::string url, std::string body, Headers headers) const {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return send(r);
}

// Runs one request on the calling thread and blocks until it ends. A refused request, or one that
// failed before a response head was complete, comes back as an error. Once a head is in, the
// result is a response, and a later failure is kept in it for the body readers.
HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  const Impl& impl = *impl_;
  const HttpClientConfig& cfg = impl.config;

  // Clients are made at start-up, but libcurl is opened by the first request.
  if (!curl::load()) return std::unexpected(builder_error(curl::load_error()));
  // Everything that can be refused is refused before a handle is touched.
  if (!is_token(request.method)) return std::unexpected(builder_error("invalid HTTP method"));
  auto checked = check_url(request.url, cfg.protocols);
  if (!checked) return std::unexpected(checked.error());
  const std::string& url = checked->url;
  // A list that is present but empty still counts as pinned, and pin_entry() then refuses the
  // host.
  const bool pinned = request.pinned_addresses.has_value();
  std::unique_ptr<curl_slist, SlistFree> resolve;
  if (pinned) {
    auto entry = pin_entry(*checked, *request.pinned_addresses);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->empty()) {
      resolve.reset(curl::lib().slist_append(nullptr, entry->c_str()));
      if (!resolve) return std::unexpected(builder_error("out of memory"));
    }
  }

  std::unique_ptr<curl_slist, SlistFree> list;
  auto push = [&](const std::string& line) -> bool {
    curl_slist* next = curl::lib().slist_append(list.get(), line.c_str());
    if (!next) return false;
    // slist_append returns the head of the list, which is the same pointer once the list has an
    // entry, so the old ownership is released first; reset() alone would free the list just
    // extended. On failure the old list is still owned.
    list.release();
    list.reset(next);
    return true;
  };
  bool has_content_type = false;
  bool has_expect = false;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) return std::unexpected(builder_error("invalid HTTP header name"));
    if (!is_valid_header_value(value)) {
      return std::unexpected(builder_error(fmt::format("invalid value for HTTP header {}", name)));
    }
    has_content_type = has_content_type || text::ascii_iequals(name, "content-type");
    has_expect = has_expect || text::ascii_iequals(name, "expect");
    has_accept = has_accept || text::ascii_iequals(name, "accept");
    // In libcurl's notation "Name:" with nothing after it removes a header, while "Name;" sends it
    // with an empty value.
    if (!push(value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected(builder_error("out of memory"));
    }
  }
  if (request.basic_auth) {
    const auto& a = *request.basic_auth;
    std::string creds = a.user + ":" + a.password.value_or("");
    // Base64 turns every 3 bytes, rounded up, into 4 characters, plus one for the terminator
    // EVP_EncodeBlock writes. The 7 bytes "user:pw" need 4 * 3 + 1 = 13; the call returns 12, and
    // the resize below drops the terminator.
    std::string encoded(4 * ((creds.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(creds.data()), static_cast<int>(creds.size()));
    encoded.resize(static_cast<size_t>(n));
    OPENSSL_cleanse(creds.data(), creds.size());
    std::string line = "Authorization: Basic " + encoded;
    if (!is_valid_header_value(encoded)) return std::unexpected(builder_error("invalid basic credentials"));
    bool ok = push(line);
    // slist_append made its own copy of the line, so the local copies of the credentials can be
    // wiped.
    OPENSSL_cleanse(line.data(), line.size());
    OPENSSL_cleanse(encoded.data(), encoded.size());
    if (!ok) return std::unexpected(builder_error("out of memory"));
  }
  // libcurl would put its "Accept: */*" before ours; send it after them instead.
  if (!has_accept) push("Accept: */*");
  const std::string& m = request.method;
  // POST, PUT and PATCH take the body path even when empty, so the server gets an explicit length
  // of 0. A method such as DELETE takes it only when there is a body.
  bool sends_body = !request.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
  if (sends_body && !has_content_type) push("Content-Type:");  // no default form type
  // Keeps libcurl from adding "Expect: 100-continue" to larger bodies, which would hold the body
  // back while it waits for an interim answer.
  if (!has_expect) push("Expect:");

  // A pooled handle keeps its connections and its name cache, and libcurl reuses
  // a connection by host name: a pinned request takes a handle of its own.
  CURL* h = pinned ? curl::lib().easy_init() : impl_->take();
  if (!h) return std::unexpected(builder_error("cannot create a transfer handle"));

  HttpResponse response;
  Transfer t;
  t.body = &response.body_;
  t.status = &response.status_;
  // The request's own limit replaces the client's, whether it is larger or smaller.
  t.max_body = request.max_body_bytes.value_or(cfg.max_body_bytes);
  t.read_success_body = request.read_success_body;
  t.stop = request.stop;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl::setopt(h, CURLOPT_URL, url.c_str());
  curl::setopt(h, CURLOPT_PROTOCOLS_STR, impl.protocols.c_str());
  // Redirects are held to the same schemes, so a client that allows only https is not led to plain
  // http.
  curl::setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, impl.protocols.c_str());
  // Without this libcurl may use signals for its timeouts, which does not suit a process with
  // several threads.
  curl::setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl::setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl::setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host; verifying the chain alone would
  // accept a valid certificate of another site.
  curl::setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's answer to CONNECT has a status line of its own, which on_header() would otherwise
  // take for the server's response head.
  curl::setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl::setopt(h, CURLOPT_CAINFO, nullptr);
  curl::setopt(h, CURLOPT_CAPATH, nullptr);
  curl::setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_ctx);
  curl::setopt(h, CURLOPT_SSL_CTX_DATA, impl_.get());
  if (cfg.identity) {
    curl::setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl::setopt(h, CURLOPT_SSLCERT_BLOB, &impl.cert_blob);
    curl::setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
    curl::setopt(h, CURLOPT_SSLKEY_BLOB, &impl.key_blob);
  }
  if (cfg.connect_timeout.count() > 0) {
    curl::setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout.count()));
  }
  auto total = request.timeout.value_or(cfg.timeout);
  // A request's timeout replaces the client's, and zero there lifts the overall limit for that
  // request.
  if (total.count() > 0) curl::setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (pinned) {
    // There is no entry when the host is itself a pinned address, since no name is looked up then.
    if (resolve) curl::setopt(h, CURLOPT_RESOLVE, resolve.get());
    // The empty text also turns off proxies named in the environment; a proxy would choose the
    // address itself and bypass the pins. Redirects stay off for the same reason, so a pinned
    // request returns a 3xx answer as it is.
    curl::setopt(h, CURLOPT_PROXY, "");
  } else if (cfg.follow_redirects) {
    curl::setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl::setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(cfg.max_redirects));
  }

  if (m == "HEAD") {
    // Setting only the method word to HEAD would leave libcurl waiting for the body that the
    // Content-Length announces.
    curl::setopt(h, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    // With the size given, the body may contain zero bytes. libcurl does not copy what
    // CURLOPT_POSTFIELDS points at, so the request must stay unchanged until the transfer ends.
    curl::setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl::setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // CURLOPT_POSTFIELDS makes the request a POST; this replaces only the method word and leaves
    // the body handling as it is.
    if (m != "POST") curl::setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl::setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    curl::setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (list) curl::setopt(h, CURLOPT_HTTPHEADER, list.get());

  curl::setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl::setopt(h, CURLOPT_HEADERDATA, &t);
  curl::setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl::setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default and are switched on only when the token can be stopped at
  // all.
  if (request.stop.stop_possible()) {
    curl::setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl::setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl::setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode rc = curl::lib().easy_perform(h);

  char* effective = nullptr;
  // The text belongs to the handle and is copied before the handle is reused or freed. After
  // redirects it is the last URL visited.
  if (curl::lib().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    response.url_ = effective;
  } else {
    response.url_ = url;
  }
  if (rc == CURLE_OK && response.status_ == 0) {
    long code = 0;
    curl::lib().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    response.status_ = static_cast<int>(code);
  }
  // Drop what the handle points at before it goes back to the pool.
  curl::setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // errbuf lives on this call's stack, while a pooled handle lives on and may still have messages
  // to write when its connections close.
  curl::setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (pinned) {
    curl::lib().easy_cleanup(h);
  } else {
    impl_->give_back(h);
  }
  response.headers_ = Headers(std::move(t.headers));

  if (rc == CURLE_OK) return response;
  // on_body() ended this transfer on purpose, so the write error counts as success with an empty
  // body. A body over the limit gives the same libcurl code but leaves this flag unset.
  if (rc == CURLE_WRITE_ERROR && t.success_body_skipped) {
    response.body_.clear();
    return response;
  }

  // The buffer holds the more specific text, such as the host that failed; it stays empty when
  // libcurl had nothing to add to the code's general text.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl::lib().easy_strerror(rc));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  HttpError err;
  err.detail = std::move(detail);
  err.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  err.cancelled = t.cancelled;
  err.too_large = t.too_large;
  err.connect = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                rc == CURLE_COULDNT_RESOLVE_PROXY;
  // For a stop by our own callbacks libcurl's text would only speak of a failed write or an
  // aborted callback, so the real reason replaces it.
  if (t.too_large) err.detail = fmt::format("response body is larger than {} bytes", t.max_body);
  if (t.cancelled) err.detail = "request cancelled";

  // The status and headers are already known, so the caller gets them even though the body broke
  // off, timed out or was cancelled.
  if (t.head_done) {
    err.kind = HttpError::Kind::Body;
    err.message = "request or response body error";
    response.body_error_ = std::move(err);
    return response;
  }
  // libcurl can still refuse a URL that check_url() let through; it is then reported as a builder
  // error like the refusals made before the transfer.
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    HttpError b = builder_error("invalid URL");
    b.detail = std::move(err.detail);
    return std::unexpected(std::move(b));
  }
  err.kind = HttpError::Kind::Send;
  err.message = send_error_message(url);
  return std::unexpected(std::move(err));
}

}  // namespace kiru::platform::http

// The HTTP client every outgoing request goes through (libcurl over OpenSSL).
//  - TLS peers and host names are always verified against the system store; the
//    file named by KIRU_CA_FILE (PEM) adds trusted CAs on top of it.
//  - A client identity (certificate chain and private key) is kept in memory and
//    parsed when the identity is made, so a bad key fails before any connection.
//  - Header values are checked before sending: CR, LF and other control bytes are
//    refused. Redirects are off unless asked for. Nothing is ever logged.
// HttpClient is a cheap handle to shared state: copies share one connection pool,
// and any number of threads may send through it at once.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kiru::platform::http {

// Header fields in the order given or received. Lookups ignore ASCII case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;
  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}
  explicit Headers(std::vector<Field> fields) : fields_(std::move(fields)) {}

  void add(std::string name, std::string value);
  // The value of the first field called `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of fields called `name`, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// Why a request failed. The message texts are fixed:
//  Builder  "builder error: {what}"              the request could not be formed
//                                                (bad URL, scheme not allowed, bad header)
//  Send     "error sending request for url ({url})"  no response head arrived
//                                                (resolve, connect, TLS, time-out)
//  Body     "request or response body error"     the head arrived, the body did not
//                                                (cut short, time-out, over the size cap)
//  Decode   "error decoding response body"       the body is not the JSON expected
struct HttpError {
  enum class Kind { Builder, Send, Body, Decode };
  Kind kind = Kind::Send;
  std::string message;   // the fixed text above: what a command shows
  std::string detail;    // libcurl's or the parser's own words (never secrets)
  bool timed_out = false;  // the time-out ran out
  bool connect = false;    // name resolution or the TCP connection failed
  bool cancelled = false;  // the request's stop token was triggered
  bool too_large = false;  // the body passed the size cap and was cut off

  bool is_builder() const { return kind == Kind::Builder; }
  bool is_send() const { return kind == Kind::Send; }
  bool is_body() const { return kind == Kind::Body; }
  bool is_decode() const { return kind == Kind::Decode; }
  // message, then ": detail" when there is one: fuller, for logs and for texts
  // whose wording is ours; where a fixed client text is wanted, use `message`.
  std::string describe() const;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// A TLS client identity: certificate chain and private key, parsed and checked.
// Holds key material: copies share it, and it is wiped when the last copy goes.
class ClientIdentity {
 public:
  // Reads one PEM text holding the certificate (chain) and an unencrypted private
  // key (PKCS#8, RSA or EC), in any order. Error: why the text is not an identity.
  static Result<ClientIdentity> from_pem(std::string_view pem);
  // The same from separate texts. The last identity read this way is kept for
  // the process, and the same texts again give it without parsing them.
  static Result<ClientIdentity> from_pem(std::string_view cert_pem, std::string_view key_pem);

  // The leaf certificate's subject, one line (for diagnostics).
  const std::string& subject() const;

  struct Data;
  const Data& data() const { return *data_; }

 private:
  ClientIdentity() = default;
  std::shared_ptr<const Data> data_;
};

struct HttpClientConfig {
  // Up to the established connection (TCP and TLS); zero: libcurl's 300 s.
  std::chrono::milliseconds connect_timeout{0};
  // The whole request, from connecting until the body has been read; zero = none.
  std::chrono::milliseconds timeout{std::chrono::milliseconds(0)};
  std::optional<ClientIdentity> identity;
  // URL schemes that may be requested (and followed, when redirects are on).
  std::vector<std::string> protocols{"https", "http"};
  // Bodies longer than this fail as a Body error.
  size_t max_body_bytes = 64u << 20;
  bool follow_redirects = false;
  int max_redirects = 10;
};

struct BasicAuth {
  std::string user;
  std::optional<std::string> password;  // none sends "user:" like an empty one
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order, after Host
  std::string body;  // sent with Content-Length when non-empty or method is POST/PUT/PATCH
  std::optional<BasicAuth> basic_auth;  // adds "Authorization: Basic …" after `headers`
  // Replaces the client's whole-request time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Replaces the client's body size cap for this request.
  std::optional<size_t> max_body_bytes;
  // False: a 2xx answer ends at its head and its body is not read (an empty body,
  // no body error), for callers that need only the status. Other answers are read.
  bool read_success_body = true;
  // Aborts the request (a Send or Body error with `cancelled`) when stop is
  // requested; libcurl notices within about a second.
  std::stop_token stop;
  // When set, the URL's host is reached only at these numeric addresses, so a
  // caller that checked what a name resolves to connects to exactly what it
  // checked: no name lookup, no proxy, no redirects, and a connection of its own
  // (never one kept from an earlier request to the same name). A host written as
  // an address must be one of them. An empty list fails as a Send error, like a
  // name that does not resolve; a text that is not an address is a Builder error.
  std::optional<std::vector<std::string>> pinned_addresses;
};

class HttpResponse {
 public:
  int status() const { return status_; }
  // Our own reason phrase for the status ("<unknown status code>" when none).
  std::string_view reason() const;
  // "401 Unauthorized" — the status and its reason phrase.
  std::string status_text() const;
  bool is_success() const { return status_ >= 200 && status_ <= 299; }
  const Headers& headers() const { return headers_; }
  // The URL that answered (after redirects, when followed).
  const std::string& url() const { return url_; }

  // The body bytes, or the Body error that cut them off.
  HttpResult<std::string> bytes() const;
  // The body decoded as UTF-8, each invalid sequence replaced by U+FFFD.
  HttpResult<std::string> text_lossy() const;
  // The body decoded by the charset of Content-Type (UTF-8 when none or unknown),
  // with replacement characters for bytes that do not decode. Result in UTF-8.
  HttpResult<std::string> text() const;
  // The body parsed as JSON: a Body error, or a Decode error when it is not JSON.
  HttpResult<nlohmann::json> json() const;

  const std::optional<HttpError>& body_error() const { return body_error_; }
  // The body bytes received, complete or not.
  const std::string& raw_body() const { return body_; }

 private:
  friend class HttpClient;
  int status_ = 0;
  Headers headers_;
  std::string url_;
  std::string body_;
  std::optional<HttpError> body_error_;
};

class HttpClient {
 public:
  // Builds a client; KIRU_CA_FILE is read now. Error: the configuration cannot be
  // used (an identity whose key does not match its certificate, an unreadable
  // KIRU_CA_FILE, a protocol that is not http or https).
  static Result<HttpClient> create(HttpClientConfig config = {});

  // Sends one request and reads the whole response. Error: Builder or Send; a
  // response whose body failed carries a body_error() instead. Blocks the caller.
  HttpResult<HttpResponse> send(const HttpRequest& request) const;

  // Shorthands for send().
  HttpResult<HttpResponse> get(std::string url, Headers headers = {}) const;
  HttpResult<HttpResponse> post(std::string url, std::string body, Headers headers = {}) const;

  const HttpClientConfig& config() const;

 private:
  HttpClient() = default;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Our table of standard reason phrases; "<unknown status code>" when none.
std::string_view reason_phrase(int status);
// "503 Service Unavailable", "599 <unknown status code>".
std::string status_text(int status);

// application/x-www-form-urlencoded: "a=1&b=x+y"; letters, digits and "*-._" stay,
// a blank becomes "+", every other byte "%XX" (upper-case hex).
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string form_urlencode_component(std::string_view value);
// RFC 3986: unreserved characters (letters, digits, "-._~") stay, every other byte
// becomes "%XX" (upper-case hex), so the result is exactly one path segment (or one
// query value).
std::string percent_encode_path_segment(std::string_view segment);
std::string percent_encode(std::string_view value);

// True when `value` may be sent as a header value: no byte below 0x20 except tab,
// and no DEL.
bool is_valid_header_value(std::string_view value);
// True when `name` is a non-empty RFC 9110 token.
bool is_valid_header_name(std::string_view name);

// Decodes `bytes` in the named charset (WHATWG-style labels) to UTF-8, with U+FFFD
// for what does not decode; UTF-8 when the label is empty or unknown.
std::string decode_charset(std::string_view bytes, std::string_view charset);
// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string content_type_charset(std::string_view content_type);

}  // namespace kiru::platform::http

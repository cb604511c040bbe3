/*
 * Speaks plain HTTP with the user's browser for one bank-link attempt. For each connection the
 * handler reads a request of limited size, checks that it is meant for this server and routes it
 * by method and path: GET fetches the launcher page, the closing page or an empty icon answer, and
 * a POST to the callback path hands in the enrollment. The state made at start is written into the
 * launcher page, and a post must bring the same state back before its token is passed to the
 * shared result slot.
 */
#include "bank/callback_server.h"

#include <utility>

#include "bank/connect_page.h"
#include "common/crypto.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/loopback.h"
#include "platform/one_result_server.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::bank::callback_server"

namespace kiru::bank {
namespace {

namespace loopback = platform::loopback;

constexpr size_t READ_PIECE = 4096;
// Compared after a read and only when exceeded, so a buffer of exactly 32768 bytes is still read
// once more and can end up to one READ_PIECE larger.
constexpr size_t REQUEST_CAP = 32768;

// The launcher page moves on to the closing page only on status 200. The announced length of 2 is
// that of the body "OK" and must change with it.
constexpr std::string_view ANSWER_OK =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK";
constexpr std::string_view ANSWER_204 = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
constexpr std::string_view ANSWER_403 = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
constexpr std::string_view ANSWER_404 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
constexpr std::string_view ANSWER_405 =
    "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n";

// What every connection of one server shares; read-only but for the slot.
struct CallbackShared {
  // Needed by each request's own-address check, and the port the page posts back to.
  uint16_t port = 0;
  std::string page;
  std::string state;
  std::shared_ptr<loopback::OneResult<TellerCallbackResult>> result;
};

std::string page_answer(std::string_view page) {
  // Content-Length counts bytes, which is what size() gives, also for UTF-8 text.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      page.size(), page);
}

// The body length a request announces: one Content-Length of digits only.
std::optional<size_t> announced_body_length(std::string_view request) {
  auto values = loopback::request_header_values(request, "content-length");
  // A missing, repeated or empty header and a value of more than six characters all count as no
  // announced length. The limit keeps n at 999999 or less, so the sum below cannot overflow.
  if (values.size() != 1 || values.front().empty() || values.front().size() > 6) return std::nullopt;
  size_t n = 0;
  for (char c : values.front()) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "27" n goes from 0 to 2 and then to 2 * 10 + 7 = 27.
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// True once the head has arrived and, when it announces a body, that body too.
bool request_complete(std::string_view buffer) {
  size_t end = buffer.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  // The 4 steps over the empty line that ends the head. With a head of 200 bytes including that
  // line and a length of 50, the request is complete at 250 bytes. Without a usable length the
  // head alone completes it.
  auto length = announced_body_length(buffer.substr(0, end + 4));
  return !length || buffer.size() - (end + 4) >= *length;
}

// Reads until the request is complete, the cap is passed, the peer stops sending
// or the connection's deadline passes.
std::string read_request(loopback::Connection& conn) {
  std::string buffer;
  buffer.reserve(8192);
  for (;;) {
    auto n = conn.read_some(buffer, READ_PIECE);
    // A connection closed in favour of a newer one gives an empty text, even when part of a
    // request had arrived, and the handler then leaves without answering. The other ways out of
    // the loop return what has been read.
    if (!n && conn.closed_for_newer()) return {};
    if (!n || *n == 0) break;
    if (buffer.size() > REQUEST_CAP) break;
    if (request_complete(buffer)) break;
  }
  return buffer;
}

// The posted form: the text after the head up to a further empty line, and no
// longer than the announced body.
std::string_view form_text(std::string_view request) {
  size_t start = request.find("\r\n\r\n");
  if (start == std::string_view::npos) return {};
  std::string_view form = request.substr(start + 4);
  if (auto length = announced_body_length(request.substr(0, start + 4))) {
    // substr stops at the end of the text, so a body that arrived shorter than announced is taken
    // as far as it goes.
    form = form.substr(0, *length);
  }
  // Without a further empty line find gives npos, and substr then keeps the whole form.
  return form.substr(0, form.find("\r\n\r\n"));
}

std::string param_or(const std::unordered_map<std::string, std::string>& params,
                     const char* first, const char* second) {
  // The first name wins even with an empty value; the second is tried only when the first is
  // absent.
  if (auto it = params.find(first); it != params.end()) return it->second;
  if (second) {
    if (auto it = params.find(second); it != params.end()) return it->second;
  }
  return {};
}

void answer_callback(loopback::Connection& conn, std::string_view request,
                     const CallbackShared& shared) {
  // A posted form is encoded like a query string, so a leading "?" lets the query parser read it.
  auto params = loopback::parse_query_params("?" + std::string(form_text(request)));
  std::string token = param_or(params, "accessToken", "access_token");
  std::string enrollment_id = param_or(params, "enrollmentId", "enrollment_id");
  std::string state = param_or(params, "state", nullptr);
  // Compared in constant time, so the time taken does not show how much of the state matched. A
  // missing state arrives here as an empty text and cannot equal the 32 digits.
  if (!crypto::constant_time_equals(state, shared.state)) {
    log::warn(LOG_TARGET, "[TellerCallback] CSRF state mismatch — rejecting callback");
    (void)conn.write_all(ANSWER_403);
    return;
  }
  (void)conn.write_all(ANSWER_OK);
  (void)conn.shutdown_send();
  if (token.empty() || enrollment_id.empty()) return;
  shared.result->deliver(TellerCallbackResult{std::move(enrollment_id), std::move(token)});
}

void handle_teller_callback_request(loopback::Connection& conn, const CallbackShared& shared) {
  const std::string request = text::lossy_utf8(read_request(conn));
  if (request.empty()) return;
  // Stands before the routing, because the launcher page contains the state and must not go out to
  // a request that fails this test.
  if (!loopback::is_own_loopback_request(request, shared.port)) {
    (void)conn.write_all(ANSWER_403);
    return;
  }
  const auto [method, target] = loopback::request_line(request);

  if (method == "GET") {
    // A prefix match, because the launcher page comes here with "?done=1" after its post
    // succeeded.
    if (target.starts_with("/teller/callback")) {
      (void)conn.write_all(page_answer(connect_done_page()));
    } else if (target == "/teller/start" || target.starts_with("/teller/start?")) {
      (void)conn.write_all(page_answer(shared.page));
    } else if (target == "/favicon.ico") {
      (void)conn.write_all(ANSWER_204);
    } else {
      (void)conn.write_all(ANSWER_404);
    }
  } else if (method == "POST" && target.starts_with("/teller/callback")) {
    answer_callback(conn, request, shared);
  } else {
    (void)conn.write_all(ANSWER_405);
  }
}

}  // namespace

std::string make_callback_state() { return crypto::hex_encode(crypto::random_bytes(16)); }

Result<TellerCallbackServer> start_teller_callback_server(std::string_view app_id,
                                                          std::string_view environment,
                                                          uint64_t timeout_secs) {
  TellerCallbackOptions options;
  // Only the lifetime is set; the port range and the read deadline keep the defaults of
  // TellerCallbackOptions.
  options.lifetime = std::chrono::seconds(timeout_secs);
  return start_teller_callback_server(app_id, environment, options);
}

Result<TellerCallbackServer> start_teller_callback_server(std::string_view app_id,
                                                          std::string_view environment,
                                                          const TellerCallbackOptions& options) {
  const loopback::CallbackServerNames names{LOG_TARGET, "TellerCallback", "Teller", ""};
  return loopback::start_one_result_server<TellerCallbackResult>(
      names, options,
      [&](uint16_t port, auto result) {
        // Built inside this function because the page needs the port, which is known only once one
        // has been bound. The state must be set before the page is rendered, since the page embeds
        // it.
        CallbackShared shared;
        shared.port = port;
        shared.state = make_callback_state();
        shared.page = render_connect_page(app_id, port, environment, shared.state);
        shared.result = std::move(result);
        return shared;
      },
      &handle_teller_callback_request);
}

}  // namespace kiru::bank

#undef LOG_TARGET

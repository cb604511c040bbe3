/*
 * Answers the requests of two servers through one path: both fallbacks call answer(), which logs
 * the request and then takes a waiting script for the route or else the contract's reply.
 * contract() splits by base and path into auth_route() and api_route(), which read and change the
 * shared accounts, token counters, vault bundle and household. One mutex guards that state, and
 * answer() holds it until the reply is built, so nothing it calls may lock it again. A scripted
 * reply leaves accounts and stored data untouched.
 */
#include "fakes/fake_cloud.h"

#include <utility>

namespace kiru::fakes {
namespace {

using nlohmann::json;

FakeResponse reply(int status, const json& body) { return FakeResponse::json(status, body.dump()); }

FakeResponse detail(int status, std::string_view text) {
  return reply(status, json{{"detail", text}});
}

// Parses without exceptions: malformed JSON, an empty body or a non-object such as [1] gives {},
// so routes can look up keys without checking first.
json body_of(const RecordedRequest& r) {
  json v = json::parse(r.body, nullptr, false);
  return v.is_object() ? v : json::object();
}

// A missing key and a value that is not a string both read as "", which the routes then treat as a
// wrong credential or an absent token.
std::string text_of(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// substr() clamps the length, so a string shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view CODE = "123456";

FakeResponse no_content() {
  FakeResponse r;
  r.status = 204;
  return r;
}

}  // namespace

FakeCloud::FakeCloud() {
  // The account is in place before either server starts, so the first request can already sign in.
  // Its tokens end in 1, which is why both counters start at 2.
  add_account({"a@x", "pw", json{{"email", "a@x"}, {"id", "u1"}}, "access-1", "refresh-1"});
  auth_ = std::make_unique<FakeHttpsServer>();
  api_ = std::make_unique<FakeHttpsServer>();
  auth_->set_fallback(
      [this](const RecordedRequest& r) { return answer(CloudRequest::Base::Auth, r); });
  api_->set_fallback(
      [this](const RecordedRequest& r) { return answer(CloudRequest::Base::Api, r); });
}

FakeCloud::~FakeCloud() {
  // Stop the servers first: their threads call back into this object.
  auth_.reset();
  api_.reset();
}

std::string FakeCloud::auth_url() const { return auth_->base_url(); }
std::string FakeCloud::api_url() const { return api_->base_url(); }

void FakeCloud::add_account(Account account) {
  std::lock_guard lock(mu_);
  accounts_.push_back(std::move(account));
}

// Returns a copy, so the caller can read it without the lock while requests go on changing the
// original.
std::optional<FakeCloud::Account> FakeCloud::account(std::string_view email) const {
  std::lock_guard lock(mu_);
  for (const auto& a : accounts_) {
    if (a.email == email) return a;
  }
  return std::nullopt;
}

void FakeCloud::require_verification(bool on) {
  std::lock_guard lock(mu_);
  verification_ = on;
}

void FakeCloud::script(std::string method, std::string path, FakeResponse response) {
  std::lock_guard lock(mu_);
  // The key, such as "POST /auth/login", has no base in it, so a script serves whichever server
  // gets that method and path first.
  scripts_[method + " " + path].push_back(std::move(response));
}

std::vector<CloudRequest> FakeCloud::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<RecordedRequest> FakeCloud::requests_to(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& c : log_) {
    if (c.request.path == path) out.push_back(c.request);
  }
  return out;
}

void FakeCloud::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::optional<std::string> FakeCloud::vault_bundle() const {
  std::lock_guard lock(mu_);
  return bundle_;
}

FakeResponse FakeCloud::answer(CloudRequest::Base base, const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  // Logged before the reply is chosen, so scripted and refused requests appear in the log too.
  log_.push_back({base, r});
  auto it = scripts_.find(r.method + " " + r.path);
  // A used-up script list stays in the map but is empty; the route then goes back to the contract.
  if (it != scripts_.end() && !it->second.empty()) {
    FakeResponse scripted = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return scripted;
  }
  return contract(base, r);
}

// Each base serves only its own paths: "/auth/..." on the API server, or any other path on the
// authentication server, gets 404.
FakeResponse FakeCloud::contract(CloudRequest::Base base, const RecordedRequest& r) {
  if (base == CloudRequest::Base::Auth) {
    if (starts_with(r.path, "/auth/")) return auth_route(r);
  } else if (!starts_with(r.path, "/auth/")) {
    return api_route(r);
  }
  return detail(404, "Not Found");
}

// The caller must hold mu_. The result points into accounts_ and is good only until an account is
// added, since growth may move the elements.
FakeCloud::Account* FakeCloud::by_access(const RecordedRequest& r) {
  auto header = r.header("Authorization");
  if (!header || !starts_with(*header, "Bearer ")) return nullptr;
  // Skips the 7 characters of "Bearer ", so "Bearer access-1" leaves "access-1". The empty check
  // below keeps a bare "Bearer " from matching an account added without a token.
  std::string token = header->substr(7);
  for (auto& a : accounts_) {
    if (!token.empty() && a.access_token == token) return &a;
  }
  return nullptr;
}

// The key for the record varies by route: sign-in and registration send "account", address
// verification sends "user".
json FakeCloud::session_reply(Account& a, const char* account_key) {
  return json{{"access_token", a.access_token},
              {"refresh_token", a.refresh_token},
              {account_key, a.record}};
}

FakeResponse FakeCloud::auth_route(const RecordedRequest& r) {
  json body = body_of(r);
  std::string email = text_of(body, "email");
  auto find = [&](std::string_view e) -> Account* {
    for (auto& a : accounts_) {
      if (a.email == e) return &a;
    }
    return nullptr;
  };

  // Must come before the general GET case, which would answer this path with the sign-in page.
  if (r.method == "GET" && r.path == "/auth/me") {
    Account* a = by_access(r);
    return a ? reply(200, a->record) : detail(401, "Invalid token");
  }
  if (r.method == "GET") {  // the browser sign-in page, /auth/{provider}
    return FakeResponse::text(200, "<html><body>Sign in</body></html>", "text/html");
  }
  if (r.method != "POST") return detail(405, "Method Not Allowed");

  if (r.path == "/auth/refresh") {
    std::string token = text_of(body, "refresh_token");
    for (auto& a : accounts_) {
      if (!token.empty() && a.refresh_token == token) {
        // Both tokens take the same number and the old pair stops matching: after "refresh-1"
        // yields "refresh-2", sending "refresh-1" again gives 401.
        int n = next_token_++;
        a.access_token = "access-" + std::to_string(n);
        a.refresh_token = "refresh-" + std::to_string(n);
        return reply(200, json{{"access_token", a.access_token},
                               {"refresh_token", a.refresh_token}});
      }
    }
    return detail(401, "Invalid refresh token");
  }
  if (r.path == "/auth/login") {
    Account* a = find(email);
    // An unknown address and a wrong password get the same reply. A successful login hands out the
    // current tokens without rotating them.
    if (!a || a->password != text_of(body, "password")) {
      return reply(401, json{{"code", "INVALID_CREDENTIALS"},
                             {"message", "Invalid email or password"}});
    }
    return reply(200, session_reply(*a, "account"));
  }
  if (r.path == "/auth/register") {
    // Checked before the counters move, so a refused registration uses up no numbers.
    if (find(email)) return reply(409, json{{"code", "EXISTS"}, {"message", "Email taken"}});
    int n = next_user_++;
    // Registrations and refreshes draw on one token counter. In a fresh fake the first
    // registration gets id "u2" and "access-2", and a refresh after it gives "access-3".
    int t = next_token_++;
    accounts_.push_back({email, text_of(body, "password"),
                         json{{"email", email},
                              {"id", "u" + std::to_string(n)},
                              {"name", text_of(body, "name")}},
                         "access-" + std::to_string(t), "refresh-" + std::to_string(t)});
    // The account is already stored at this point, so /auth/verify-email can find it and open the
    // session.
    if (verification_) return reply(200, json{{"verification_required", true}});
    return reply(200, session_reply(accounts_.back(), "account"));
  }
  if (r.path == "/auth/verify-email") {
    Account* a = find(email);
    if (!a || text_of(body, "code") != CODE) {
      return reply(400, json{{"code", "INVALID_CODE"}, {"message", "Invalid code"}});
    }
    return reply(200, session_reply(*a, "user"));
  }
  // Answers 204 whether or not the address has an account.
  if (r.path == "/auth/resend-code" || r.path == "/auth/forgot-password") {
    return no_content();
  }
  if (r.path == "/auth/reset-password") {
    Account* a = find(email);
    if (!a || text_of(body, "code") != CODE) {
      return reply(400, json{{"message", "Invalid code"}});
    }
    // Only the password changes; the account's tokens stay valid.
    a->password = text_of(body, "newPassword");
    return no_content();
  }
  return detail(404, "Not Found");
}

FakeResponse FakeCloud::api_route(const RecordedRequest& r) {
  const std::string& p = r.path;
  bool is_get = r.method == "GET";
  // Marketplace reads need no session.
  if (is_get && p == "/marketplace/search") return reply(200, json{{"listings", json::array()}});
  if (is_get && starts_with(p, "/marketplace/listings/")) {
    // The prefix is 22 characters, so "/marketplace/listings/abc/reviews" leaves "abc/reviews"
    // with the slash at 3. Without a slash the rest is the id; a suffix other than "/reviews"
    // falls through to the session check.
    std::string rest = p.substr(22);
    auto slash = rest.find('/');
    if (slash == std::string::npos) return reply(200, json{{"id", rest}});
    if (rest.substr(slash) == "/reviews") return reply(200, json{{"reviews", json::array()}});
  }

  Account* a = by_access(r);
  if (!a) return detail(401, "Not authenticated");

  if (p == "/vault/sync") {
    if (r.method == "PUT") {
      // Keeps the body as raw text, unparsed, so a later GET returns the same bytes. PUT is
      // handled before the check for a stored bundle because it creates one.
      bundle_ = r.body;
      return reply(200, json{{"ok", true}});
    }
    if (!bundle_) return detail(404, "No vault bundle");
    if (is_get) return FakeResponse::json(200, *bundle_);
    if (r.method == "DELETE") {
      bundle_.reset();
      return reply(200, json{{"ok", true}});
    }
  }
  if (p == "/api/v1/household/sync") {
    if (r.method == "POST") {
      // A body that is not a JSON object is stored as {}. Until the first POST, GET answers with
      // version 1 and no workspaces.
      household_ = body_of(r);
      return reply(200, json{{"ok", true}});
    }
    if (is_get) {
      return reply(200, household_.value_or(json{{"version", 1}, {"workspaces", json::array()}}));
    }
  }
  if (is_get && p == "/intel/pull") return reply(200, json{{"profiles", json::array()}});
  if (r.method == "POST" && p == "/intel/contribute") return reply(200, json{{"ok", true}});
  if (r.method == "POST" && starts_with(p, "/marketplace/listings/") && p.ends_with("/reviews")) {
    return reply(200, json{{"ok", true}});
  }
  if (is_get && p == "/marketplace/purchases") return reply(200, json{{"purchases", json::array()}});
  if (r.method == "POST" && p == "/marketplace/checkout") {
    return reply(200, json{{"url", "https://checkout.example.invalid/session"}});
  }
  if (r.method == "POST" && p == "/marketplace/install") return reply(200, json{{"ok", true}});
  if (r.method == "DELETE" &&
      (starts_with(p, "/developer/listings/") || starts_with(p, "/developer/submissions/"))) {
    return reply(200, json{{"ok", true}});
  }
  if (is_get && p == "/developer/balance") {
    return reply(200, json{{"available", 0}, {"pending", 0}});
  }
  if (r.method == "POST" && (p == "/developer/stripe/onboard" || p == "/connect/refresh")) {
    return reply(200, json{{"url", "https://connect.example.invalid/onboard"}});
  }
  return detail(404, "Not Found");
}

}  // namespace kiru::fakes

// Password sign-in, registration and e-mail verification: one shared sequence.
#include <mutex>
#include <string_view>

#include "cloud/client.h"
#include "cloud/cloud_state.h"
#include "cloud/commands.h"
#include "cloud/user_data.h"
#include "common/log.h"
#include "relay/relay_state.h"

#define LOG_TARGET "kiru::cloud::signin"

namespace kiru::cloud {
namespace {

// One sign-in request together with the rules for reading its reply. The three commands fill it by
// position, so reordering the fields changes what those initialisers mean.
struct SignIn {
  std::string_view name;  // "login", "register", "verify_email"
  std::string path;
  json::Value body;
  std::string email;
  // Account keys in order of preference.
  std::string_view first_key, second_key;
  // Set for registration only: the reply may ask for e-mail verification instead of signing in.
  bool may_need_verification = false;
  // Set for login only: when the reply holds no account, "/auth/me" is asked for one.
  bool asks_me = false;
  // The account used when neither the reply nor "/auth/me" supplies one; built from what the user
  // typed.
  json::Value fallback;
};

// The access token of a sign-in reply: "access_token" when present (it hides
// "token"), else "token"; it must be a non-empty text.
std::optional<std::string> reply_access_token(const json::Value& reply) {
  // Presence alone decides which key is read. With {"access_token": "", "token": "abc"} the result
  // is none, because the empty first value is not passed over.
  const json::Value* v = json::find(reply, "access_token");
  if (!v) v = json::find(reply, "token");
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// Sends the request, reads the token and the account, separates the users' local data, then stores
// the session. The CloudState lock covers all of it, network calls included, so no other holder
// sees a half-changed session.
Result<json::Value> run_sign_in(CloudState& state, relay::RelayState& relay, SignIn s) {
  std::lock_guard lock(state.mutex);
  CloudSession& session = state.session;
  auto res = send_cloud(session,
                        {"POST", s.path, std::move(s.body), std::nullopt, std::nullopt, std::nullopt});
  if (!res) return fail(res.error().message);
  if (!res->is_success()) {
    std::string message = cloud_error_message(error_body_text(*res), res->status());
    log::error(LOG_TARGET, "[Cloud] {} failed: {}", s.name, message);
    return fail(message);
  }
  auto reply = res->json();
  if (!reply) return fail(reply.error().message);

  // This test stands before the token check, since a reply that asks for verification need not
  // carry a token. It returns with the session unchanged.
  if (s.may_need_verification) {
    const json::Value* needed = json::find(*reply, "verification_required");
    // Only the boolean true counts; a text "true" or the number 1 goes on as an ordinary sign-in.
    if (needed && needed->is_boolean() && needed->get<bool>()) {
      log::info(LOG_TARGET, "[Cloud] register: verification email sent to {}", s.email);
      return json::Value{{"email", s.email}, {"status", "verification_required"}};
    }
  }

  // A success without a usable access token must not leave the previous user's
  // token in place under the new account: refuse before touching anything.
  auto access = reply_access_token(*reply);
  if (!access) {
    std::string message = "Sign-in reply has no access token";
    log::error(LOG_TARGET, "[Cloud] {} failed: {}", s.name, message);
    return fail(message);
  }
  session.auth_token = *access;
  // Assigned whatever the reply holds, so the previous user's refresh token is not kept beside the
  // new access token.
  session.refresh_token = json::opt_string(*reply, "refresh_token");

  json::Value account;
  if (const json::Value* a = json::find(*reply, s.first_key)) {
    account = *a;
  } else if (const json::Value* b = json::find(*reply, s.second_key)) {
    account = *b;
  } else {
    account = std::move(s.fallback);
    if (s.asks_me) {
      // Uses the token just received. A failed call or unreadable reply is not an error: the
      // sign-in goes on with the fallback account.
      auto me = send_cloud(session,
                           {"GET", "/auth/me", std::nullopt, *access, std::nullopt, std::nullopt});
      if (me && me->is_success()) {
        if (auto record = me->json()) account = std::move(*record);
      }
    }
  }

  // Must come before the account is stored and persisted. Otherwise the new user's session could
  // be on disk while the previous user's files were still there.
  isolate_user(session, relay, account);
  session.logged_in = true;
  session.account_info = account;
  persist_auth_state(session);
  log::info(LOG_TARGET, "[Cloud] {}: success for {}", s.name, s.email);
  return json::Value{{"account", std::move(account)}, {"status", "ok"}};
}

}  // namespace

Result<json::Value> cloud_login(std::string email, std::string password, CloudState& state,
                                relay::RelayState& relay) {
  log::info(LOG_TARGET, "[Cloud] cloud_login for {}", email);
  // The e-mail is copied into the body, the record and the fallback, while the password is moved
  // and exists only in the body.
  SignIn s{"login", "/auth/login", json::Value{{"email", email}, {"password", std::move(password)}},
           email, "account", "user", false, true, json::Value{{"email", email}}};
  return run_sign_in(state, relay, std::move(s));
}

Result<json::Value> cloud_register(std::string email, std::string password,
                                   std::string display_name, CloudState& state,
                                   relay::RelayState& relay) {
  log::info(LOG_TARGET, "[Cloud] cloud_register for {}", email);
  SignIn s{"register", "/auth/register",
           json::Value{{"email", email}, {"name", display_name}, {"password", std::move(password)}},
           email, "account", "user", true, false,
           json::Value{{"email", email}, {"name", display_name}}};
  return run_sign_in(state, relay, std::move(s));
}

Result<json::Value> cloud_verify_email(std::string email, std::string code, CloudState& state,
                                       relay::RelayState& relay) {
  log::info(LOG_TARGET, "[Cloud] cloud_verify_email for {}", email);
  // Verification looks for "user" before "account", the reverse of the other two commands.
  SignIn s{"verify_email", "/auth/verify-email",
           json::Value{{"code", std::move(code)}, {"email", email}}, email, "user", "account",
           false, false, json::Value{{"email", email}}};
  return run_sign_in(state, relay, std::move(s));
}

}  // namespace kiru::cloud

#undef LOG_TARGET

// Verification codes and password reset: requests that need no session.
#include <mutex>
#include <string_view>

#include "cloud/client.h"
#include "cloud/cloud_state.h"
#include "cloud/commands.h"
#include "common/log.h"

// The log target is a macro private to this file: it is defined here and undefined at the end, so
// another file built in the same unit can define its own.
#define LOG_TARGET "kiru::cloud::recovery"

namespace kiru::cloud {
namespace {

// One POST whose success is its status alone; the reply body is not read.
Result<json::Value> post_for_status(const CloudSession& session, std::string_view name,
                                    std::string path, json::Value body) {
  // The request fields are positional. The fourth one, which carries the access token in the
  // "/auth/me" request of the sign-in sequence, stays empty here.
  auto res = send_cloud(session, {"POST", std::move(path), std::move(body), std::nullopt,
                                  std::nullopt, std::nullopt});
  // When sending fails there is no status to read, so the error text goes back unchanged and
  // without a log line. Only an answer with a failing status is logged, under `name`.
  if (!res) return fail(res.error().message);
  if (res->is_success()) return json::Value{{"status", "ok"}};
  std::string message = cloud_error_message(error_body_text(*res), res->status());
  log::error(LOG_TARGET, "[Cloud] {} failed: {}", name, message);
  return fail(message);
}

}  // namespace

Result<json::Value> resend_code(const CloudSession& session, const std::string& email,
                                const std::string& purpose) {
  return post_for_status(session, "resend_code", "/auth/resend-code",
                         json::Value{{"email", email}, {"purpose", purpose}});
}

Result<json::Value> forgot_password(const CloudSession& session, const std::string& email) {
  return post_for_status(session, "forgot_password", "/auth/forgot-password",
                         json::Value{{"email", email}});
}

Result<json::Value> reset_password(const CloudSession& session, const std::string& email,
                                   const std::string& code, const std::string& new_password) {
  return post_for_status(session, "reset_password", "/auth/reset-password",
                         json::Value{{"code", code}, {"email", email}, {"newPassword", new_password}});
}

// The lock is held for the whole network request, because the session is used by reference. Other
// users of the same mutex wait until the reply or the error arrives.
Result<json::Value> cloud_resend_code(std::string email, std::string purpose, CloudState& state) {
  log::info(LOG_TARGET, "[Cloud] cloud_resend_code for {} ({})", email, purpose);
  std::lock_guard lock(state.mutex);
  return resend_code(state.session, email, purpose);
}

Result<json::Value> cloud_forgot_password(std::string email, CloudState& state) {
  log::info(LOG_TARGET, "[Cloud] cloud_forgot_password for {}", email);
  std::lock_guard lock(state.mutex);
  return forgot_password(state.session, email);
}

// The log line names the e-mail only. The code and the new password go into the request body and
// must stay out of the log.
Result<json::Value> cloud_reset_password(std::string email, std::string code,
                                         std::string new_password, CloudState& state) {
  log::info(LOG_TARGET, "[Cloud] cloud_reset_password for {}", email);
  std::lock_guard lock(state.mutex);
  return reset_password(state.session, email, code, new_password);
}

}  // namespace kiru::cloud

#undef LOG_TARGET

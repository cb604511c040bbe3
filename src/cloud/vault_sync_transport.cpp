/*
 * Each operation on the stored bundle becomes one request, built by a shared helper and handed to
 * the cloud client. An upload loads the sync key, collects the local credentials, encrypts them
 * and wipes the plain copies before anything is sent. A download reads the body of a 404 to tell
 * an account without a bundle from a server without the route. The health probe is such a download
 * with its outcome mapped to a variant, and the automatic upload is a push whose error ends in the
 * log. The time-out is the one piece of mutable state kept here.
 */
#include "cloud/vault_sync_transport.h"
#include "cloud/vault_sync_transport_testing.h"

#include <atomic>

#include "cloud/client.h"
#include "cloud/vault_sync_key.h"
#include "cloud/vault_sync_payload.h"
#include "common/crypto.h"
#include "common/log.h"
#include "common/process_state.h"
#include "common/text.h"

#define LOG_TARGET "kiru::cloud::vault_sync_transport"

namespace kiru::cloud {
namespace {

namespace http = platform::http;

// The quotes are part of the pattern: {"error":"Not Found"} matches, while the same words unquoted
// in a page or sentence do not.
constexpr std::string_view QUOTED_NOT_FOUND = "\"Not Found\"";

// Read afresh for each request, so a change applies from the next request on and not to one
// already being sent.
std::atomic<int64_t> g_timeout_ms{VAULT_SYNC_TIMEOUT.count()};
// Set during static initialization: registers a callback that puts the default time-out back,
// undoing a test's override.
const bool vault_timeout_registered =
    process_state::add([] { g_timeout_ms = VAULT_SYNC_TIMEOUT.count(); });

http::HttpResult<http::HttpResponse> send_vault(const CloudSession& session, std::string method,
                                                std::optional<json::Value> body) {
  (void)vault_timeout_registered;
  CloudRequest request;
  request.method = std::move(method);
  request.path = std::string(VAULT_SYNC_PATH);
  request.body = std::move(body);
  // Undefined when the session holds no token, so push, fetch and delete each return NO_VAULT_AUTH
  // before they get here.
  request.bearer = *session.auth_token;
  request.timeout = std::chrono::milliseconds(g_timeout_ms.load());
  return send_cloud(session, request);
}

}  // namespace

void set_vault_sync_timeout_for_tests(std::optional<std::chrono::milliseconds> timeout) {
  g_timeout_ms = timeout.value_or(VAULT_SYNC_TIMEOUT).count();
}

// The login is tested last, so a device that has neither a sync key nor a token reports the key's
// error.
Status push_vault_bundle(const CloudSession& session) {
  auto key = load_sync_key();
  if (!key) return fail(std::move(key.error()));
  auto payload = collect_sync_payload();
  if (!payload) {
    // This early return skips the wipe further down, so the key needs its own here.
    crypto::secure_wipe(*key);
    return fail(std::move(payload.error()));
  }
  auto bundle = encrypt_sync_payload(*payload, *key);
  // Both wipes come before the encryption result is looked at, so the failure path clears the
  // secrets as well.
  payload->wipe();
  crypto::secure_wipe(*key);
  if (!bundle) return fail(std::move(bundle.error()));
  if (!session.auth_token) return fail(std::string(NO_VAULT_AUTH));

  auto res = send_vault(session, "PUT", bundle_to_json(*bundle));
  if (!res) return fail(std::move(res.error().message));
  if (res->is_success()) {
    log::info(LOG_TARGET, "[Cloud] vault bundle synced to cloud");
    log::info(LOG_TARGET, "[VaultSync] Pushed encrypted vault to cloud");
    return ok();
  }
  std::string body = error_body_text(*res);
  // Only a 404 carrying one of these marks means that the route is absent; other 404s fall through
  // to the general failure text with status and body.
  if (res->status() == 404 && (body.find(QUOTED_NOT_FOUND) != std::string::npos ||
                               body.find("Cannot PUT") != std::string::npos)) {
    return fail(std::string(VAULT_ENDPOINT_MISSING));
  }
  return failf("Vault sync push failed: {} \u2014 {}", res->status_text(), text::quoted_excerpt(body));
}

// The outer Result tells whether the download worked, the inner optional whether the account has a
// bundle.
Result<std::optional<EncryptedVaultBundle>> fetch_vault_bundle(const CloudSession& session) {
  if (!session.auth_token) return fail(std::string(NO_VAULT_AUTH));
  auto res = send_vault(session, "GET", std::nullopt);
  if (!res) return fail(std::move(res.error().message));
  if (res->status() == 404) {
    std::string body = error_body_text(*res);
    // Tested before the route marks, so a body that held both would count as an account without a
    // bundle.
    if (body.find("No vault bundle") != std::string::npos) return std::optional<EncryptedVaultBundle>();
    if (body.find(QUOTED_NOT_FOUND) != std::string::npos || body.find("Cannot GET") != std::string::npos) {
      return fail(std::string(VAULT_ENDPOINT_MISSING));
    }
    // An unrecognized 404 is logged but still treated as "no bundle", so callers see no error for
    // it.
    log::warn(LOG_TARGET, "[Cloud] vault sync 404 with unexpected body: {}", body);
    return std::optional<EncryptedVaultBundle>();
  }
  if (res->is_success()) {
    auto value = res->json();
    if (!value) return fail(std::move(value.error().message));
    auto bundle = bundle_from_json(*value);
    if (!bundle) return fail("error decoding response body");
    log::info(LOG_TARGET, "[Cloud] fetched vault bundle from cloud");
    return std::optional<EncryptedVaultBundle>(std::move(*bundle));
  }
  return failf("Vault sync fetch failed: {} \u2014 {}", res->status_text(), text::quoted_excerpt(error_body_text(*res)));
}

// A 404 gets no special reading here: it is reported like every other unsuccessful status.
Status delete_vault_bundle(const CloudSession& session) {
  if (!session.auth_token) return fail(std::string(NO_VAULT_AUTH));
  auto res = send_vault(session, "DELETE", std::nullopt);
  if (!res) return fail(std::move(res.error().message));
  if (res->is_success()) {
    log::info(LOG_TARGET, "[Cloud] vault bundle deleted from cloud");
    return ok();
  }
  return failf("Vault sync delete failed: {} \u2014 {}", res->status_text(),
               text::quoted_excerpt(error_body_text(*res)));
}

// Nothing is queued after a failure. Each push collects the credentials anew, so a later
// successful call also carries the change that this one did not deliver.
void auto_push_vault(const CloudSession& session) {
  if (!has_sync_key()) return;
  if (auto pushed = push_vault_bundle(session); !pushed) {
    log::warn(LOG_TARGET, "[VaultSync] Auto-push failed (will retry on next change): {}", pushed.error());
  }
}

VaultSyncHealth check_vault_sync_health(const CloudSession& session) {
  if (!cloud_is_authenticated(session)) return VaultHealthNotAuthenticated{};
  auto fetched = fetch_vault_bundle(session);
  if (fetched) return VaultHealthOk{fetched->has_value()};
  // Filled in place: g++ 12 warns falsely about moving a text into a temporary here.
  VaultSyncHealth health;
  // The error is recognized by its text: this phrase is the start of VAULT_ENDPOINT_MISSING.
  // Rewording that constant without this line would turn the state into "unavailable".
  if (fetched.error().find("vault_sync endpoint missing") != std::string::npos) {
    health.emplace<VaultHealthEndpointMissing>().detail = fetched.error();
  } else {
    health.emplace<VaultHealthUnavailable>().detail = fetched.error();
  }
  return health;
}

json::Value vault_health_json(const VaultSyncHealth& health) {
  // std::visit needs an overload for each alternative, so a new health state must get one here
  // before the code compiles.
  struct ToJson {
    json::Value operator()(const VaultHealthOk& h) const { return {{"ok", {{"has_bundle", h.has_bundle}}}}; }
    json::Value operator()(const VaultHealthNotAuthenticated&) const { return "not_authenticated"; }
    json::Value operator()(const VaultHealthEndpointMissing& h) const {
      return {{"endpoint_missing", {{"detail", h.detail}}}};
    }
    json::Value operator()(const VaultHealthUnavailable& h) const {
      return {{"unavailable", {{"detail", h.detail}}}};
    }
  };
  return std::visit(ToJson{}, health);
}

}  // namespace kiru::cloud

#undef LOG_TARGET

/*
 * Runs the desktop side of pairing a phone through the cloud service. The exchange is a chain in
 * which each step needs the one before: check the code, copy the login token, fetch the phone's
 * public key, encrypt the credentials to that key, post the result. The first step to fail ends
 * the chain with its own message, so nothing is posted unless encryption worked. The readiness
 * check reads the same vault items without decoding them.
 */
#include <mutex>
#include <optional>
#include <utility>

#include "bank/records.h"
#include "cloud/client.h"
#include "cloud/cloud_state.h"
#include "common/text.h"
#include "mobile/commands.h"
#include "mobile/pairing_payload.h"
#include "platform/http.h"
#include "vault/vault_store.h"

namespace kiru::mobile {
namespace {

namespace http = platform::http;

// Compares against '0' to '9' directly, so the result does not depend on the locale and digits of
// other scripts are refused.
bool is_pairing_code(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool vault_key_present(std::string_view key) {
  // Two layers to test: the read may fail, and a read that works may find no entry. Both give
  // false.
  auto value = vault::vault_entry_get(key);
  return value && value->has_value();
}

}  // namespace

Result<json::Value> pair_check_ready() {
  bool has_cert = vault_key_present(bank::KEY_CERT_PEM);
  bool has_key = vault_key_present(bank::KEY_KEY_PEM);
  auto enrollments = bank::load_enrollments();
  size_t count = enrollments ? enrollments->size() : 0;
  // Ready needs the certificate, the key and at least one enrollment. It tests presence and not
  // content, so a stored key that cannot be decoded still counts and shows up as an error in the
  // exchange.
  return json::Value{{"enrollment_count", count},
                     {"has_cert", has_cert},
                     {"has_key", has_key},
                     {"ready", has_cert && has_key && count > 0}};
}

Result<json::Ordered> pair_complete_exchange(std::string code, cloud::CloudState& cloud) {
  std::string trimmed(text::trim(code));
  // Checked before any request. Having just digits also means the code can go into the query
  // string below without escaping.
  if (!is_pairing_code(trimmed)) {
    return fail("Invalid pairing code \u2014 must be exactly 6 digits");
  }
  std::optional<std::string> token;
  {
    // The block ends the lock once the token is copied, so other users of the state do not wait
    // for the network calls that follow.
    std::lock_guard lock(cloud.mutex);
    if (cloud::cloud_is_authenticated(cloud.session)) token = cloud.session.auth_token;
  }
  if (!token) return fail("Not logged in \u2014 please log in first");
  std::string bearer = "Bearer " + *token;

  auto client = http::HttpClient::create();
  if (!client) return failf("Failed to reach pairing server: {}", client.error());
  std::string base = cloud::cloud_api_base_url();

  auto pending = client->get(base + "/pair/pending?code=" + trimmed, {{"Authorization", bearer}});
  if (!pending) return failf("Failed to reach pairing server: {}", pending.error().message);
  // A reply that arrived can still be a refusal, so transport errors and HTTP status are tested
  // separately, here and after the post.
  if (!pending->is_success()) {
    return failf("Pairing code not found or expired (HTTP {}): {}", pending->status_text(),
                 text::quoted_excerpt(cloud::error_body_text(*pending)));
  }
  auto reply = pending->json();
  if (!reply) return failf("Invalid response from pairing server: {}", reply.error().message);
  auto mobile_pubkey = json::opt_string(*reply, "mobile_pubkey");
  if (!mobile_pubkey) return fail("Missing mobile_pubkey in pairing response");

  auto encrypted = build_encrypted_pairing_payload(*mobile_pubkey);
  if (!encrypted) return failf("Pairing encryption failed: {}", encrypted.error());

  json::Ordered body;
  // Sends the trimmed code, the same text used for the fetch, so both requests name the same
  // pairing.
  body["code"] = trimmed;
  body["desktop_pubkey"] = std::move(encrypted->desktop_pubkey);
  body["encrypted_blob"] = std::move(encrypted->encrypted_blob);
  auto done = client->post(base + "/pair/complete", json::dump(body),
                           {{"Authorization", bearer}, {"Content-Type", "application/json"}});
  if (!done) return failf("Failed to post encrypted credentials: {}", done.error().message);
  if (!done->is_success()) {
    return failf("Failed to complete pairing (HTTP {}): {}", done->status_text(),
                 text::quoted_excerpt(cloud::error_body_text(*done)));
  }
  json::Ordered out;
  out["message"] = "Pairing complete \u2014 credentials securely transferred to mobile";
  out["ok"] = true;
  return out;
}

}  // namespace kiru::mobile

/*
 * Converts between the bank connection's vault entries and the plaintext payload that gets sealed
 * for the cloud. Collecting decodes the certificate, opens the protected private key and access
 * tokens, and gathers the enrollments; applying does the opposite, protecting the secrets again on
 * the receiving device before writing four entries. Both directions rely on the same entry names,
 * JSON field names and encodings, so a change to one needs the matching change in the other.
 */
#include "cloud/vault_sync_payload.h"

#include <string>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/data_dir.h"
#include "platform/protect.h"
#include "vault/enrollment_lock.h"
#include "vault/vault_store.h"

#define LOG_TARGET "kiru::cloud::vault_sync_payload"

namespace kiru::cloud {
namespace {

// The bank connection's vault entries (owned by the bank code, read and written here).
constexpr std::string_view ENTRY_APP_ID = "teller.app_id";
constexpr std::string_view ENTRY_CERT = "teller.cert_pem";
constexpr std::string_view ENTRY_KEY = "teller.key_pem";
constexpr std::string_view ENTRY_ENROLLMENTS = "teller.enrollments";

// Keeps a failed read apart from a missing entry, which gets the `absent` text as its error. An
// entry that exists but is empty passes.
Result<std::string> required_entry(std::string_view key, std::string_view absent) {
  auto v = vault::vault_entry_get(key);
  if (!v) return fail(std::move(v.error()));
  if (!v->has_value()) return fail(std::string(absent));
  return std::move(**v);
}

// The payload travels as JSON text, so bytes that are not valid UTF-8 are refused. The parameter
// is this function's own copy, wiped before the error returns because it may hold a private key or
// token.
Result<std::string> utf8_text(std::string bytes) {
  if (auto bad = text::utf8_error(bytes)) {
    crypto::secure_wipe(bytes);
    return fail(std::move(*bad));
  }
  return bytes;
}

// A missing, unreadable or non-UTF-8 file gives nullopt, so the categories are left out and the
// credentials can still be collected.
std::optional<json::Value> read_payee_categories() {
  auto text = files::read_file(platform::user_data_dir() / "payee_categories.json");
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return json::parse(*text);
}

}  // namespace

Result<VaultSyncPayload> collect_sync_payload() {
  VaultSyncPayload p;
  auto app_id = required_entry(ENTRY_APP_ID, "No Teller app_id in vault");
  if (!app_id) return fail(std::move(app_id.error()));
  p.app_id = std::move(*app_id);

  // The certificate is stored as plain base64, while the private key below is base64 of a
  // protected blob and needs the extra unprotect step.
  auto cert = required_entry(ENTRY_CERT, "No Teller cert in vault");
  if (!cert) return fail(std::move(cert.error()));
  auto cert_bytes = base64::decode(*cert);
  if (!cert_bytes) return fail(std::move(cert_bytes.error()));
  auto cert_text = utf8_text(std::move(*cert_bytes));
  if (!cert_text) return fail(std::move(cert_text.error()));
  p.cert_pem = std::move(*cert_text);

  auto key = required_entry(ENTRY_KEY, "No Teller key in vault");
  if (!key) return fail(std::move(key.error()));
  auto key_blob = base64::decode(*key);
  if (!key_blob) return fail(std::move(key_blob.error()));
  auto key_bytes = platform::dpapi_unprotect(*key_blob);
  if (!key_bytes) return fail(std::move(key_bytes.error()));
  auto key_text = utf8_text(std::move(*key_bytes));
  if (!key_text) return fail(std::move(key_text.error()));
  p.key_pem_plaintext = std::move(*key_text);

  // From here on the payload holds the private key in clear, so every failing exit below wipes it
  // first.
  auto stored = vault::vault_entry_get(ENTRY_ENROLLMENTS);
  if (!stored) {
    p.wipe();
    return fail(std::move(stored.error()));
  }
  // A vault without the entry counts as an empty list, which gives a valid payload with no
  // enrollments; an entry that exists but is not a JSON array is an error.
  auto list = json::parse_or_error(stored->has_value() ? std::string_view(**stored) : "[]");
  if (!list || !list->is_array()) {
    p.wipe();
    if (!list) return failf("Invalid enrollments JSON: {}", list.error());
    return failf("Invalid enrollments JSON: expected an array, found {}", list->type_name());
  }
  for (const json::Value& element : *list) {
    EnrollmentSyncEntry e;
    e.enrollment_id = json::get_string(element, "enrollment_id");
    e.institution_name = json::get_string(element, "institution_name");
    std::string token = json::get_string(element, "access_token_encrypted");
    // An enrollment without a token is skipped and the rest go on, but a token that is present and
    // cannot be decoded or opened ends the whole collection. With three entries of which one lacks
    // a token, the payload carries two.
    if (token.empty()) {
      log::warn(LOG_TARGET, "[VaultSync] Skipping enrollment '{}' \u2014 missing access token", e.enrollment_id);
      continue;
    }
    auto blob = base64::decode(token);
    if (!blob) {
      p.wipe();
      return failf("Bad base64 in access_token for enrollment '{}': {}", e.enrollment_id, blob.error());
    }
    auto plain = platform::dpapi_unprotect(*blob);
    if (!plain) {
      p.wipe();
      return fail(std::move(plain.error()));
    }
    auto plain_text = utf8_text(std::move(*plain));
    if (!plain_text) {
      p.wipe();
      return fail(std::move(plain_text.error()));
    }
    if (plain_text->empty()) {
      log::warn(LOG_TARGET, "[VaultSync] Skipping enrollment '{}' \u2014 empty decrypted token", e.enrollment_id);
      continue;
    }
    e.access_token_plaintext = std::move(*plain_text);
    // A missing field becomes JSON null, because the payload reader requires the accounts key in
    // every entry.
    const json::Value* accounts = json::find(element, "accounts");
    e.accounts = accounts ? *accounts : json::Value(nullptr);
    p.enrollments.push_back(std::move(e));
  }
  p.payee_categories = read_payee_categories();
  return p;
}

Status apply_sync_payload(const VaultSyncPayload& payload) {
  return apply_sync_payload(payload, platform::dpapi_protect);
}

Status apply_sync_payload(const VaultSyncPayload& payload, const ProtectFn& protect) {
  // All protecting is done before the first write, so a failure for the key or for any token
  // returns with the vault entries unchanged.
  auto key_blob = protect(payload.key_pem_plaintext);
  if (!key_blob) return fail(std::move(key_blob.error()));
  json::Value list = json::Value::array();
  for (const EnrollmentSyncEntry& e : payload.enrollments) {
    std::string token;
    // An empty token is stored as an empty text instead of a protected blob; collect_sync_payload
    // later recognises that as missing and skips the enrollment.
    if (!e.access_token_plaintext.empty()) {
      auto blob = protect(e.access_token_plaintext);
      if (!blob) return fail(std::move(blob.error()));
      token = base64::encode(*blob);
    }
    list.push_back(json::Value{{"access_token_encrypted", std::move(token)},
                               {"accounts", e.accounts},
                               {"enrollment_id", e.enrollment_id},
                               {"institution_name", e.institution_name}});
  }
  // The enrollment list is built from the payload alone, so it replaces the local list instead of
  // merging with it: an enrollment known only to this device is not carried over.
  std::vector<std::pair<std::string, std::string>> entries{
      {std::string(ENTRY_APP_ID), payload.app_id},
      {std::string(ENTRY_CERT), base64::encode(payload.cert_pem)},
      {std::string(ENTRY_KEY), base64::encode(*key_blob)},
      {std::string(ENTRY_ENROLLMENTS), json::dump(list)}};
  {
    // A link saving its enrollment meanwhile lands before or after this list, whole.
    auto lock = vault::lock_enrollment_list();
    // All four entries go through one call under the enrollment lock, with the protecting and
    // encoding already finished, so the lock is held just for the write.
    if (auto written = vault::vault_entries_set(entries); !written) return fail(std::move(written.error()));
  }
  // Only the first 8 characters of the app id and a count are logged; the key, certificate and
  // tokens must stay out of the log.
  log::info(LOG_TARGET, "[VaultSync] Applied sync payload: app_id={}, {} enrollments",
            text::take_chars(payload.app_id, 8), payload.enrollments.size());
  return ok();
}

}  // namespace kiru::cloud

#undef LOG_TARGET

/*
 * Moves the bank connection's secrets between the vault's text entries and typed records. Loading
 * the credentials reads the certificate, then the key, then the enrollment list, and stops at the
 * first failure. The certificate is stored as base64 only, while the key and the access tokens are
 * base64 over a DPAPI blob. The key is unprotected during the load; a token stays protected until
 * decrypt_enrollment_token is called for it.
 */
#include "bank/records.h"

#include "common/base64.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::bank::records"

namespace kiru::bank {

// The institution is passed in because its source differs by caller; the other members are read
// from the record itself.
TellerAccount account_from_json(const json::Value& v, std::string institution) {
  TellerAccount a;
  a.id = json::get_string(v, "id");
  a.name = json::get_string(v, "name");
  a.last_four = json::get_string(v, "last_four");
  a.type = json::get_string(v, "type");
  a.subtype = json::get_string(v, "subtype");
  a.institution = std::move(institution);
  return a;
}

Result<std::string> decrypt_enrollment_token(std::string_view blob) {
  auto bytes = platform::dpapi_unprotect(blob);
  if (!bytes) return failf("DPAPI unprotect failed: {}", bytes.error());
  // DPAPI returns raw bytes, so they are checked here before being handed on as text.
  if (auto bad = text::utf8_error(*bytes)) return failf("Invalid token bytes: {}", *bad);
  return std::move(*bytes);
}

Result<json::Value> parse_enrollment_list(std::string_view stored) {
  auto parsed = json::parse_or_error(stored);
  if (!parsed) return failf("Invalid enrollments JSON: {}", parsed.error());
  // Valid JSON of another kind, such as an object, is refused, so callers can iterate the result
  // as a list of entries.
  if (!parsed->is_array()) {
    return failf("Invalid enrollments JSON: expected an array, found {}", parsed->type_name());
  }
  return std::move(*parsed);
}

Result<std::vector<TellerEnrollment>> load_enrollments() {
  auto stored = vault::vault_entry_get(KEY_ENROLLMENTS);
  if (!stored) return fail(std::move(stored.error()));
  std::vector<TellerEnrollment> out;
  // Two levels of result: the outer one reports a failed vault read, the inner optional an absent
  // key. Only the absent key counts as "no enrollments".
  if (!stored->has_value()) return out;

  auto parsed = parse_enrollment_list(**stored);
  if (!parsed) return fail(std::move(parsed.error()));

  for (const json::Value& entry : *parsed) {
    TellerEnrollment e;
    e.enrollment_id = json::get_string(entry, "enrollment_id");
    if (e.enrollment_id.empty()) {
      log::warn(LOG_TARGET, "[Teller] Skipping enrollment with empty enrollment_id");
      continue;
    }
    e.institution_name = json::get_string(entry, "institution_name");
    // Only the base64 layer is removed here, so the record holds the DPAPI blob that
    // decrypt_enrollment_token expects.
    auto token = base64::decode(json::get_string(entry, "access_token_encrypted"));
    if (!token) {
      return failf("Invalid access token base64 for enrollment {}: {}", e.enrollment_id,
                   token.error());
    }
    e.access_token_encrypted = std::move(*token);
    // A missing or non-array "accounts" leaves the list empty, and the enrollment is still kept.
    if (const json::Value* accounts = json::find(entry, "accounts"); accounts && accounts->is_array()) {
      e.accounts.reserve(accounts->size());
      for (const json::Value& a : *accounts) e.accounts.push_back(account_from_json(a, json::get_string(a, "institution")));
    }
    out.push_back(std::move(e));
  }
  return out;
}

Status save_enrollments(const std::vector<json::Value>& entries) {
  // The new array replaces the stored one, so a caller changing one entry must pass the others too
  // or they are lost.
  json::Value array = json::Value::array();
  for (const json::Value& e : entries) array.push_back(e);
  return vault::vault_entry_set(KEY_ENROLLMENTS, json::dump(array));
}

std::vector<json::Value> accounts_to_json(const std::vector<TellerAccount>& accounts) {
  std::vector<json::Value> out;
  out.reserve(accounts.size());
  for (const TellerAccount& a : accounts) {
    // These member names must match the ones account_from_json and load_enrollments read, or the
    // values come back empty after a reload.
    out.push_back(json::Value{{"id", a.id},
                              {"name", a.name},
                              {"last_four", a.last_four},
                              {"type", a.type},
                              {"subtype", a.subtype},
                              {"institution", a.institution}});
  }
  return out;
}

Result<TellerCredentials> load_teller_credentials() {
  TellerCredentials creds;

  auto cert_b64 = vault::vault_entry_get(KEY_CERT_PEM);
  if (!cert_b64) return fail(std::move(cert_b64.error()));
  // An absent entry gets its own message, distinct from a failed vault read and from text that
  // does not decode.
  if (!cert_b64->has_value()) return fail("Teller certificate not configured");
  auto cert = base64::decode(**cert_b64);
  if (!cert) return failf("Invalid cert base64: {}", cert.error());
  if (auto bad = text::utf8_error(*cert)) return failf("Invalid cert PEM: {}", *bad);
  creds.cert_pem = std::move(*cert);

  auto key_b64 = vault::vault_entry_get(KEY_KEY_PEM);
  if (!key_b64) return fail(std::move(key_b64.error()));
  if (!key_b64->has_value()) return fail("Teller key not configured");
  auto blob = base64::decode(**key_b64);
  if (!blob) return failf("Invalid key base64: {}", blob.error());
  // The order mirrors the save: base64 off first, then DPAPI. From here the key is plain text in
  // memory, in the returned credentials.
  auto key = platform::dpapi_unprotect(*blob);
  if (!key) return failf("DPAPI unprotect failed: {}", key.error());
  if (auto bad = text::utf8_error(*key)) return failf("Invalid key PEM: {}", *bad);
  creds.key_pem = std::move(*key);

  auto enrollments = load_enrollments();
  if (!enrollments) return fail(std::move(enrollments.error()));
  creds.enrollments = std::move(*enrollments);
  return creds;
}

Result<std::string> access_token_for_account(const std::vector<TellerEnrollment>& enrollments,
                                             std::string_view account_id) {
  const TellerEnrollment* chosen = nullptr;
  for (const TellerEnrollment& e : enrollments) {
    for (const TellerAccount& a : e.accounts) {
      if (a.id == account_id) {
        chosen = &e;
        break;
      }
    }
    if (chosen) break;
  }
  // The fallback needs exactly one enrollment: with one stored, an unlisted account id still gets
  // its token; with two, the same id is an error because the choice would be a guess.
  if (!chosen && enrollments.size() == 1) chosen = &enrollments.front();
  if (!chosen) return failf("No enrollment found for account_id: {}", text::quoted_excerpt(account_id));
  // Only the chosen enrollment's token is decrypted, so a damaged blob in another one does not
  // matter here.
  return decrypt_enrollment_token(chosen->access_token_encrypted);
}

}  // namespace kiru::bank

#undef LOG_TARGET

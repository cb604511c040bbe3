// The bank connection's stored secrets: the installation's client certificate and
// key, and one record per linked bank connection (enrollment) with its protected
// access token and accounts, all kept in the vault. Every call reads the vault
// afresh and keeps nothing; each vault read or write is atomic under the vault's
// own lock, but nothing serialises a read-change-save of the enrollment list.
// Thread-safe.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::bank {

inline constexpr std::string_view KEY_CERT_PEM = "teller.cert_pem";
inline constexpr std::string_view KEY_KEY_PEM = "teller.key_pem";
inline constexpr std::string_view KEY_ENROLLMENTS = "teller.enrollments";
// The bank-data service environment the link page asks for ("development" when absent).
inline constexpr std::string_view KEY_ENVIRONMENT = "teller.environment";

// One account of an enrollment; texts are empty when the bank gave none.
struct TellerAccount {
  std::string id;
  std::string name;
  std::string last_four;
  std::string type;
  std::string subtype;
  std::string institution;

  bool operator==(const TellerAccount&) const = default;
};

struct TellerEnrollment {
  std::string enrollment_id;  // never empty
  std::string institution_name;
  std::string access_token_encrypted;  // data-protection blob of the token's UTF-8 text
  std::vector<TellerAccount> accounts;

  bool operator==(const TellerEnrollment&) const = default;
};

struct TellerCredentials {
  std::string cert_pem;  // as stored, not trimmed
  std::string key_pem;   // as stored, not trimmed
  std::vector<TellerEnrollment> enrollments;
};

// An account record's id, name, last_four, type and subtype ("" when missing or
// not text), with `institution` as the caller read it: the stored record holds its
// name, the bank's answer an object naming it.
TellerAccount account_from_json(const json::Value& v, std::string institution);

// The enrollments of "teller.enrollments" in stored order; [] when the key is
// absent. Entries without a text enrollment id are skipped with a warning.
// Errors: the vault's text, "Invalid enrollments JSON: {}", "Invalid access token
// base64 for enrollment {}: {}" (one bad token fails the whole load).
Result<std::vector<TellerEnrollment>> load_enrollments();

// The stored enrollment list as JSON values, each entry as stored. Errors:
// "Invalid enrollments JSON: {}" when the text is not JSON or not an array.
Result<json::Value> parse_enrollment_list(std::string_view stored);

// Stores `entries` as the whole enrollment array, compact, each value as given
// (members this code does not know survive). Error: the vault's text.
Status save_enrollments(const std::vector<json::Value>& entries);

// One account object per account, with the six string members.
std::vector<json::Value> accounts_to_json(const std::vector<TellerAccount>& accounts);

// Certificate, key and enrollments. Errors, first failing step wins: the vault's
// text, "Teller certificate not configured", "Invalid cert base64: {}", "Invalid
// cert PEM: {}", "Teller key not configured", "Invalid key base64: {}", "DPAPI
// unprotect failed: {}", "Invalid key PEM: {}", then load_enrollments' errors.
Result<TellerCredentials> load_teller_credentials();

// Unprotects a stored bank access token and returns it as text, not trimmed.
// Errors: "DPAPI unprotect failed: {}" and "Invalid token bytes: {}".
Result<std::string> decrypt_enrollment_token(std::string_view blob);

// The token of the first enrollment (stored order) holding `account_id`, else of
// the only enrollment when there is exactly one. Errors: "No enrollment found for
// account_id: {}", "DPAPI unprotect failed: {}", "Invalid token bytes: {}".
Result<std::string> access_token_for_account(const std::vector<TellerEnrollment>& enrollments,
                                             std::string_view account_id);

}  // namespace kiru::bank

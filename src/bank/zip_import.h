// Import of the bank-data service's certificate archive ("teller.zip"): the
// client certificate and private key are pulled out of the archive and stored in
// the vault with the application ID, the key only in data-protection form.
// Thread-safe: every vault write is its own locked vault operation.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {
struct CloudState;
}

namespace kiru::bank {

inline constexpr std::string_view KEY_APP_ID = "teller.app_id";
// No more than this many bytes are read from a certificate or key entry.
inline constexpr size_t ZIP_ENTRY_READ_CAP = 65536;

struct TellerZipCredentials {
  std::string cert_pem;  // as read, not trimmed
  std::string key_pem;
};

// Reads the certificate ("…cert.pem", "…certificate.pem") and key ("…key.pem",
// "…private_key.pem") entries of the archive at `zip_path`, names compared
// lower-cased; the last candidate of each kind wins. Names holding ".." or
// starting with "/" or "\" are skipped with a warning. Blocking file work.
// Errors: "Cannot open zip file: {}", "Invalid zip file: {}", "Zip read error: {}"
// (any entry that cannot be opened, an ignored one included), the read error of a
// candidate (damaged, not UTF-8), "cert.pem not found in zip. Expected cert.pem or
// certificate.pem.", "key.pem not found in zip. Expected key.pem or
// private_key.pem.".
Result<TellerZipCredentials> read_teller_zip_credentials(const std::string& zip_path);

// The vault operations the credential save uses; tests replace them.
struct CredentialVault {
  std::function<Status(std::string_view key, std::string_view value)> set;
  std::function<Result<bool>(std::string_view key)> remove;
};
// The process vault.
CredentialVault default_credential_vault();

// Writes "teller.app_id", "teller.cert_pem", "teller.key_pem" in that order; when
// one write fails, removes the entries this call wrote and fails with "Failed to
// save app_id: {}", "Failed to save cert: {}" or "Failed to save key: {}".
Status store_teller_credentials(const CredentialVault& vault, std::string_view app_id,
                                std::string_view cert_b64, std::string_view key_b64);

// Imports the archive for the trimmed `app_id`, then offers the change to vault
// sync under `cloud`'s lock. {"status":"ok"}, or "Application ID is required", the
// reader's error, "Zip extraction task failed: {}", "DPAPI protect failed: {}", or
// a save error above. On any failure the vault holds none of this run's values.
Result<json::Value> save_teller_credentials(const std::string& zip_path, std::string_view app_id,
                                            cloud::CloudState& cloud);

}  // namespace kiru::bank

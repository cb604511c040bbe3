/*
 * Imports a certificate archive into the vault. The file is read whole into memory, opened there
 * by libzip, and its entries are sorted by name into certificate, key, unsafe or ignored. The save
 * then protects the key, writes three vault entries with rollback on failure, and offers the
 * change to vault sync. Nothing is unpacked to disk. The vault is reached through a pair of
 * replaceable functions, and the writes come after the reading and protecting have succeeded.
 */
#include "bank/zip_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "bank/records.h"
#include "bank/vault_push.h"
#include "cloud/cloud_state.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::bank::zip_import"

namespace kiru::bank {
namespace {

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // Copied into a string before zip_error_fini, because libzip may keep the text in memory that
  // the error object owns.
  std::string out = zip_error_strerror(&e);
  zip_error_fini(&e);
  return out;
}

struct ArchiveCloser {
  // Discarding closes the archive without writing anything back, which suits one opened only for
  // reading.
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

enum class EntryClass { Unsafe, Certificate, Key, Ignored };

EntryClass classify(std::string_view name) {
  const std::string lower = text::to_lower(name);
  // The unsafe test comes first, so "../key.pem" is refused although its ending matches a key. It
  // looks for ".." anywhere, so "a..b/cert.pem" is refused too.
  if (text::contains(lower, "..") || lower.starts_with('/') || lower.starts_with('\\')) {
    return EntryClass::Unsafe;
  }
  // Only the ending counts: "certs/client_cert.pem" is a certificate. "certificate.pem" needs its
  // own test because it does not end in "cert.pem".
  if (lower.ends_with("certificate.pem") || lower.ends_with("cert.pem")) {
    return EntryClass::Certificate;
  }
  if (lower.ends_with("private_key.pem") || lower.ends_with("key.pem")) return EntryClass::Key;
  return EntryClass::Ignored;
}

// Up to ZIP_ENTRY_READ_CAP bytes of the entry. An entry that fits is read to its
// end, so libzip checks its CRC.
Result<std::string> read_capped_utf8(zip_file_t* zf) {
  std::string out(ZIP_ENTRY_READ_CAP, '\0');
  size_t got = 0;
  // zip_fread may return fewer bytes than asked for, so reading goes on until the end of the entry
  // or a full buffer.
  while (got < out.size()) {
    zip_int64_t n = zip_fread(zf, out.data() + got, out.size() - got);
    if (n < 0) return fail(zip_file_strerror(zf));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Cuts off the unused zero bytes, which would otherwise become part of the PEM text.
  out.resize(got);
  if (!text::is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

}  // namespace

Result<TellerZipCredentials> read_teller_zip_credentials(const std::string& zip_path) {
  // The page names the path: a FIFO or device must not hang the task.
  auto bytes = files::read_outside_file(zip_path);
  if (!bytes) return failf("Cannot open zip file: {}", bytes.error());
  // libzip takes an empty file for an empty archive; it is no archive at all.
  if (bytes->empty()) return failf("Invalid zip file: {}", zip_error_text(ZIP_ER_NOZIP));

  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads from `bytes` while the archive is open, so
  // `bytes` must outlive `archive`; being declared earlier, it is destroyed later.
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  // After a successful open the archive owns the source and frees it when discarded, so it must
  // not be freed separately.
  zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (opened == nullptr) {
    if (source) zip_source_free(source);  // left to us when the open fails
    // The code is taken out before the error object is finished, and the message is then built
    // from the code alone.
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return failf("Invalid zip file: {}", zip_error_text(code));
  }
  zip_error_fini(&error);
  Archive archive(opened);

  std::optional<std::string> cert;
  std::optional<std::string> key;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Declared inside the loop, so each entry is closed before the next one opens and before the
    // archive is discarded.
    Entry entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return failf("Zip read error: {}", zip_strerror(archive.get()));
    // libzip owns this name, and the view made from it is used only while the archive stays open.
    const char* raw_name = zip_get_name(archive.get(), index, 0);
    if (raw_name == nullptr) return failf("Zip read error: {}", zip_strerror(archive.get()));
    const std::string_view name = raw_name;

    const EntryClass kind = classify(name);
    if (kind == EntryClass::Unsafe) {
      log::warn(LOG_TARGET, "[Teller] Skipping suspicious zip entry: {}", name);
      continue;
    }
    if (kind == EntryClass::Ignored) continue;

    auto content = read_capped_utf8(entry.get());
    if (!content) return fail(std::move(content.error()));
    (kind == EntryClass::Certificate ? cert : key) = std::move(*content);
  }

  // Both parts are required; an archive with only one of them fails before anything is stored.
  if (!cert) return fail("cert.pem not found in zip. Expected cert.pem or certificate.pem.");
  if (!key) return fail("key.pem not found in zip. Expected key.pem or private_key.pem.");
  return TellerZipCredentials{std::move(*cert), std::move(*key)};
}

CredentialVault default_credential_vault() {
  return CredentialVault{
      [](std::string_view key, std::string_view value) { return vault::vault_entry_set(key, value); },
      [](std::string_view key) { return vault::vault_entry_remove(key); },
  };
}

Status store_teller_credentials(const CredentialVault& vault, std::string_view app_id,
                                std::string_view cert_b64, std::string_view key_b64) {
  // `error` is a format string whose {} receives the vault's own message.
  struct Write {
    std::string_view key;
    std::string_view value;
    std::string_view error;
  };
  const Write writes[] = {
      {KEY_APP_ID, app_id, "Failed to save app_id: {}"},
      {KEY_CERT_PEM, cert_b64, "Failed to save cert: {}"},
      {KEY_KEY_PEM, key_b64, "Failed to save key: {}"},
  };
  // If the third write fails, the first two keys are removed; if the first fails, there is nothing
  // to take back. The failed entry itself is not removed.
  for (size_t i = 0; i < std::size(writes); ++i) {
    auto done = vault.set(writes[i].key, writes[i].value);
    if (done) continue;
    // Take back what this run wrote; a failing removal changes nothing more.
    for (size_t j = 0; j < i; ++j) (void)vault.remove(writes[j].key);
    // fmt::runtime is needed because the format string is picked from the table at run time and
    // cannot be checked at compile time.
    return fail(fmt::format(fmt::runtime(writes[i].error), done.error()));
  }
  return ok();
}

Result<json::Value> save_teller_credentials(const std::string& zip_path, std::string_view app_id,
                                            cloud::CloudState& cloud) {
  const std::string id(text::trim(app_id));
  // Checked before the archive is read, so a blank ID costs no file work.
  if (id.empty()) return fail("Application ID is required");

  // Read on this task: waiting here for another pool task could starve the pool.
  auto read = [&]() -> Result<TellerZipCredentials> {
    // Exceptions from the read, such as running out of memory, become an ordinary error result
    // here.
    try {
      return read_teller_zip_credentials(zip_path);
    } catch (const std::exception& e) {
      return failf("Zip extraction task failed: {}", e.what());
    }
  };
  auto pair = read();
  if (!pair) return fail(std::move(pair.error()));

  // Protected before the first vault write, so a DPAPI failure leaves the vault untouched.
  auto blob = platform::dpapi_protect(pair->key_pem);
  if (!blob) return failf("DPAPI protect failed: {}", blob.error());

  // The encodings must match load_teller_credentials: base64 alone for the certificate, base64
  // over the DPAPI blob for the key.
  auto stored = store_teller_credentials(default_credential_vault(), id,
                                         base64::encode(pair->cert_pem), base64::encode(*blob));
  if (!stored) return fail(std::move(stored.error()));

  // Only the first 8 characters of the ID go to the log.
  log::info(LOG_TARGET, "[Teller] Credentials saved for app_id: {}", text::take_chars(id, 8));
  // Pushed only after all three writes succeeded, so a rolled-back save is not offered to sync.
  push_vault_after_bank_change(cloud);
  return json::Value{{"status", "ok"}};
}

}  // namespace kiru::bank

#undef LOG_TARGET

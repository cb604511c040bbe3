/*
 * Reports whether bank credentials are stored, with a masked preview of the app id, and wipes them
 * together with the saved connections. The wipe takes its removal function as a parameter, and the
 * command passes in the vault's own. It tries every key even after a failure, so one bad entry
 * does not keep the others stored, and reports all failures in one message.
 */
#include "bank/credentials_commands.h"

#include <vector>

#include "bank/commands.h"
#include "bank/records.h"
#include "bank/zip_import.h"
#include "common/log.h"
#include "common/text.h"
#include "vault/enrollment_lock.h"
#include "vault/vault_store.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::bank::credentials_commands"

namespace kiru::bank {
std::string app_id_preview(std::string_view app_id) {
  // An ID of exactly 4 characters is masked whole, since its prefix would be the entire ID: "abcd"
  // gives "****", "abcde" gives "abcd****".
  if (text::char_count(app_id) <= 4) return "****";
  return text::take_chars(app_id, 4) + "****";
}

Result<json::Value> teller_has_credentials() {
  auto stored = vault::vault_entry_get(KEY_APP_ID);
  if (!stored) return fail(std::move(stored.error()));
  // A missing entry is a normal answer, not an error; only a failed vault read fails the command.
  if (!stored->has_value()) return json::Value{{"configured", false}, {"app_id_preview", nullptr}};
  return json::Value{{"configured", true}, {"app_id_preview", app_id_preview(**stored)}};
}

Result<json::Value> clear_teller_credentials(
    const std::function<Result<bool>(std::string_view key)>& remove) {
  std::vector<std::string> failures;
  for (std::string_view key : {KEY_APP_ID, KEY_CERT_PEM, KEY_KEY_PEM}) {
    auto removed = remove(key);
    if (!removed) failures.push_back(fmt::format("{}: {}", key, removed.error()));
  }
  {
    // A connection save in progress must not write the list back after this.
    auto lock = vault::lock_enrollment_list();
    // The lock covers this key alone and is released before the failures are reported.
    auto removed = remove(KEY_ENROLLMENTS);
    if (!removed) failures.push_back(fmt::format("{}: {}", KEY_ENROLLMENTS, removed.error()));
  }
  if (!failures.empty()) {
    std::string message =
        fmt::format("Failed to clear some credentials: {}", text::join(failures, "; "));
    log::error(LOG_TARGET, "[Teller] {}", message);
    return fail(std::move(message));
  }
  log::info(LOG_TARGET, "[Teller] Credentials cleared");
  return json::Value{{"status", "cleared"}};
}

Result<json::Value> teller_clear_credentials() {
  return clear_teller_credentials([](std::string_view key) { return vault::vault_entry_remove(key); });
}

}  // namespace kiru::bank

#undef LOG_TARGET

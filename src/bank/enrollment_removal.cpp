#include "bank/enrollment_removal.h"

#include <optional>
#include <vector>

#include "bank/enrollment_save.h"
#include "bank/records.h"
#include "bank/vault_push.h"
#include "common/text.h"
#include "vault/enrollment_lock.h"
#include "vault/vault_store.h"

namespace kiru::bank {
namespace {

// Steps under the list lock; nullopt when no list is stored.
Result<std::optional<store::PurgeReport>> purge_and_remove(const std::string& enrollment_id) {
  auto lock = vault::lock_enrollment_list();
  auto stored = vault::vault_entry_get(KEY_ENROLLMENTS);
  if (!stored) return fail(std::move(stored.error()));
  if (!stored->has_value()) return std::optional<store::PurgeReport>();

  auto list = parse_enrollment_list(**stored);
  if (!list) return fail(std::move(list.error()));

  const json::Value* entry = nullptr;
  for (const json::Value& e : *list) {
    const json::Value* id = json::find(e, "enrollment_id");
    if (id && id->is_string() && id->get_ref<const std::string&>() == enrollment_id) {
      entry = &e;
      break;
    }
  }
  if (!entry) return failf("Enrollment '{}' not found", text::quoted_excerpt(enrollment_id));

  std::vector<std::string> account_ids;
  if (const json::Value* accounts = json::find(*entry, "accounts"); accounts && accounts->is_array()) {
    for (const json::Value& a : *accounts) {
      if (auto id = json::opt_string(a, "id")) account_ids.push_back(std::move(*id));
    }
  }
  auto report = store::purge_account_data(account_ids);
  if (!report) return failf("Failed to purge cached data for enrollment: {}", report.error());

  remove_enrollment_entry(*list, enrollment_id);
  std::vector<json::Value> entries(list->begin(), list->end());
  if (auto saved = save_enrollments(entries); !saved) return fail(std::move(saved.error()));
  return std::optional<store::PurgeReport>(*report);
}

}  // namespace

json::Value purge_report_json(const store::PurgeReport& report) {
  return json::Value(store::to_json(report));
}

Result<json::Value> teller_remove_enrollment(std::string enrollment_id, cloud::CloudState& cloud) {
  auto removed = purge_and_remove(enrollment_id);
  if (!removed) return fail(std::move(removed.error()));
  if (!*removed) return json::Value{{"purge", nullptr}, {"status", "removed"}};
  // After the list lock is released: the push takes the cloud lock.
  push_vault_after_bank_change(cloud);
  return json::Value{{"enrollment_id", std::move(enrollment_id)},
                     {"purge", purge_report_json(**removed)},
                     {"status", "removed"}};
}

}  // namespace kiru::bank

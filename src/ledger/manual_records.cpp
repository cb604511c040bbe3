#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "common/time.h"
#include "common/uuid.h"
#include "ledger/commands.h"
#include "store/db.h"
#include "store/manual_accounts.h"
#include "store/manual_income.h"

namespace kiru::ledger {
namespace {

// The caller's id when it is a non-empty text, else a new one written into the
// copy under `key`. A value that is not an object becomes one.
std::string ensure_record_id(json::Value& record, std::string_view key) {
  if (const json::Value* id = json::find(record, key); id != nullptr && id->is_string() &&
                                                        !id->get_ref<const std::string&>().empty()) {
    return id->get<std::string>();
  }
  if (!record.is_object()) record = json::Value::object();
  std::string id = uuid::v4();
  record[std::string(key)] = id;
  return id;
}

}  // namespace

Result<json::Value> manual_accounts_upsert(const json::Value& account_json) {
  if (text::trim(json::get_string(account_json, "name")).empty()) {
    return fail("Account name is required");
  }
  if (json::get_string(account_json, "account_kind").empty()) {
    return fail("Account kind is required (e.g. asset_cash, liability_credit)");
  }
  json::Value account = account_json;
  std::string account_id = ensure_record_id(account, "account_id");
  if (Status stored = store::upsert_manual_account(account); !stored) return fail(stored.error());
  return json::Value{{"account_id", std::move(account_id)}, {"ok", true}};
}

Result<json::Value> manual_accounts_delete(const std::string& account_id) {
  if (Status deleted = store::delete_manual_account(account_id); !deleted) {
    return fail(deleted.error());
  }
  return json::Value{{"account_id", account_id}, {"ok", true}};
}

Result<json::Value> manual_accounts_history_add(const std::string& account_id, double value,
                                                const std::string& effective_date) {
  if (!time::parse_ymd(effective_date)) {
    return fail("Invalid date format '" + effective_date + "' \u2014 expected YYYY-MM-DD");
  }
  std::string id = uuid::v4();
  if (Status added = store::add_manual_account_value(id, account_id, value, effective_date);
      !added) {
    return fail(added.error());
  }
  return json::Value{{"account_id", account_id},
                     {"effective_date", effective_date},
                     {"id", std::move(id)},
                     {"ok", true},
                     {"value", value}};
}

Result<json::Value> manual_accounts_list() {
  try {
    const std::vector<json::Value> accounts = store::list_manual_accounts();
    auto histories = store::get_manual_account_history_by_account();
    json::Value listed = json::Value::array();
    for (const json::Value& account : accounts) {
      json::Value history = json::Value::array();
      if (auto it = histories.find(json::get_string(account, "account_id")); it != histories.end()) {
        for (json::Value& entry : it->second) history.push_back(std::move(entry));
      }
      listed.push_back({{"account", account}, {"history", std::move(history)}});
    }
    return json::Value{{"accounts", std::move(listed)}, {"ok", true}};
  } catch (const store::StoreError& e) {
    return fail(e.what());
  }
}

Result<json::Value> manual_income_list() {
  try {
    json::Value sources = json::Value::array();
    for (json::Value& source : store::list_manual_income_sources()) {
      sources.push_back(std::move(source));
    }
    return json::Value{{"ok", true}, {"sources", std::move(sources)}};
  } catch (const store::StoreError& e) {
    return fail(e.what());
  }
}

Result<json::Value> manual_income_upsert(const json::Value& source_json) {
  json::Value source = source_json;
  std::string source_id = ensure_record_id(source, "source_id");
  if (Status stored = store::upsert_manual_income_source(source); !stored) {
    return fail(stored.error());
  }
  return json::Value{{"ok", true}, {"source_id", std::move(source_id)}};
}

Result<json::Value> manual_income_delete(const std::string& source_id) {
  if (Status deleted = store::delete_income_source_row(source_id); !deleted) {
    return fail(deleted.error());
  }
  return json::Value{{"ok", true}, {"source_id", source_id}};
}

Result<json::Value> manual_income_clear_all() {
  Result<int64_t> removed = store::clear_manual_income_sources();
  if (!removed) return fail(removed.error());
  return json::Value{{"ok", true}, {"removed", *removed}};
}

}  // namespace kiru::ledger

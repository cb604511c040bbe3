/*
 * Carries out the commands on manual accounts, their value history and income sources. The upserts
 * put an id into a copy of the caller's JSON before storing it, so the reply names the id that was
 * handed to the store. Store failures are returned with the store's text. The account list has two
 * forms with the same members: one builds a JSON tree, the other writes the text directly.
 */
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_number_text.h"
#include "common/text.h"
#include "common/time.h"
#include "common/uuid.h"
#include "ledger/commands.h"
#include "store/manual_accounts.h"
#include "store/manual_income.h"

namespace kiru::ledger {
namespace {

// The caller's id when it is a non-empty text, else a new one written into the
// copy under `key`. A value that is not an object becomes one.
std::string ensure_record_id(json::Value& record, std::string_view key) {
  // An id of another type, such as the number 7, or an empty text is replaced.
  if (const json::Value* id = json::find(record, key); id != nullptr && id->is_string() &&
                                                        !id->get_ref<const std::string&>().empty()) {
    return id->get<std::string>();
  }
  // The indexing by key below needs an object; whatever another kind of value held is dropped
  // here.
  if (!record.is_object()) record = json::Value::object();
  std::string id = uuid::v4();
  record[std::string(key)] = id;
  return id;
}

// One history entry as dump() writes its JSON object: keys in byte order.
void append_history_entry(std::string& out, const store::ManualAccountHistoryView& e) {
  const std::pair<std::string_view, std::string_view> texts[] = {{"account_id", e.account_id},
                                                                 {"date", e.effective_date},
                                                                 {"effective_date", e.effective_date},
                                                                 {"id", e.id},
                                                                 {"source", e.source}};
  // `before` opens the object ahead of the first member and becomes the comma ahead of each later
  // one.
  char before = '{';
  for (const auto& [key, text] : texts) {
    out += before;
    before = ',';
    json::append_string(out, key);
    out += ':';
    json::append_string(out, text);
  }
  // Apart from the table because it is a number, not a quoted text; last because "value" sorts
  // after "source".
  out += ",\"value\":";
  json::append_number(out, e.value);
  out += '}';
}

}  // namespace

Result<json::Value> manual_accounts_upsert(const json::Value& account_json) {
  // Trimmed, so a name of blanks alone is refused like an empty one.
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
  // Checked before an id is made or the store is called, so a bad date leaves nothing written.
  if (!time::parse_ymd(effective_date)) {
    return failf("Invalid date format '{}' \u2014 expected YYYY-MM-DD", text::quoted_excerpt(effective_date));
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
  const std::vector<json::Value> accounts = store::list_manual_accounts();
  auto histories = store::get_manual_account_history_by_account();
  json::Value listed = json::Value::array();
  for (const json::Value& account : accounts) {
    json::Value history = json::Value::array();
    // An account with no entries keeps the empty array, so "history" is present in every element.
    if (auto it = histories.find(json::get_string(account, "account_id")); it != histories.end()) {
      for (json::Value& entry : it->second) history.push_back(std::move(entry));
    }
    listed.push_back({{"account", account}, {"history", std::move(history)}});
  }
  return json::Value{{"accounts", std::move(listed)}, {"ok", true}};
}

// Works in two passes: history entries are first written into one string per account, then the
// accounts follow in the store's order with those strings set between brackets. Entries of an
// account that is not in the list are left out.
Result<std::string> manual_accounts_list_text() {
  const std::vector<json::Value> accounts = store::list_manual_accounts();
  // Each account's entries as the members of its array, in the read's order.
  std::unordered_map<std::string, std::string> histories;
  size_t history_bytes = 0;
  std::string last_account;
  std::string* out = nullptr;
  store::visit_manual_account_history([&](const store::ManualAccountHistoryView& entry) {
    // A look-up is needed only when the account changes between entries. `out` stays valid as the
    // map grows, because a rehash does not move the elements of an unordered_map. An account that
    // comes up again later continues its own string. The null test covers a first entry whose
    // account id is empty and so equals `last_account`.
    if (out == nullptr || entry.account_id != last_account) {
      last_account = entry.account_id;
      out = &histories[last_account];
    }
    // Taken before the comma is added, so that `history_bytes` counts the separators too.
    const size_t before = out->size();
    if (!out->empty()) *out += ',';
    append_history_entry(*out, entry);
    history_bytes += out->size() - before;
  });
  std::string text;
  // An estimate to spare regrowth: 3 accounts with 1000 bytes of history reserve 1000 + 1536 + 32
  // = 2568 bytes. Longer account objects only cost another allocation.
  text.reserve(history_bytes + 512 * accounts.size() + 32);
  text += "{\"accounts\":[";
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (i > 0) text += ',';
    text += "{\"account\":";
    text += json::dump(accounts[i]);
    text += ",\"history\":[";
    if (auto it = histories.find(json::get_string(accounts[i], "account_id")); it != histories.end()) {
      text += it->second;
    }
    text += "]}";
  }
  text += "],\"ok\":true}";
  return text;
}

Result<json::Value> manual_income_list() {
  json::Value sources = json::Value::array();
  for (json::Value& source : store::list_manual_income_sources()) {
    sources.push_back(std::move(source));
  }
  return json::Value{{"ok", true}, {"sources", std::move(sources)}};
}

// The id is the one field handled here; a refusal for any other reason comes from the store.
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

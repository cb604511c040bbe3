#include "ledger/bulk_edit.h"

#include <string>
#include <vector>

#include "ledger/edit_ledger.h"
#include "store/advanced_query.h"
#include "store/write_batch.h"

namespace kiru::ledger {
namespace {

const json::Value NULL_VALUE = nullptr;

const json::Value& member_or_null(const json::Value& obj, std::string_view key) {
  const json::Value* found = json::find(obj, key);
  return found != nullptr ? *found : NULL_VALUE;
}

// The targets, fixed before any change: the id list, else the filter's matches.
std::vector<std::string> bulk_targets(const json::Value& request) {
  const json::Value& tx_ids = member_or_null(request, "tx_ids");
  if (tx_ids.is_array()) return json::string_elements(tx_ids);
  std::vector<std::string> ids;
  for (const json::Value& row : store::query_transactions_advanced(member_or_null(request, "filter"))) {
    if (auto id = json::opt_string(row, "id")) ids.push_back(std::move(*id));
  }
  return ids;
}

// Runs each operation the request carries and appends the targets' ledger entries,
// all in one store transaction, so that a crash leaves the whole edit with its
// history or none of it. Within it a target that fails ends its operation, the
// targets before it keeping the change, and every target is recorded whatever the
// operations did. A failure adds "{label}: {error}".
std::vector<std::string> apply_operations(const json::Value& ops,
                                          const std::vector<std::string>& targets) {
  std::vector<std::string> errors;
  auto note = [&errors](std::string_view label, const Status& status) {
    if (!status) errors.push_back(fmt::format("{}: {}", label, status.error()));
  };
  const Status written = store::write_recorded_edit(
      {.tx_ids = targets, .op_type = op::BULK_EDIT, .payload = ops}, "Failed to commit bulk edit",
      [&](store::WriteBatch& batch) {
        if (auto category = json::opt_string(ops, "category")) {
          note("category_override",
               batch.override_tx_category(targets, *category, json::get_string(ops, "subcategory")));
        }
        if (auto tags = json::string_elements(member_or_null(ops, "tags_add")); !tags.empty()) {
          note("tags_add", batch.add_tx_tags(targets, tags));
        }
        if (auto tags = json::string_elements(member_or_null(ops, "tags_remove")); !tags.empty()) {
          note("tags_remove", batch.remove_tx_tags(targets, tags));
        }
        if (auto excluded = json::opt_bool(ops, "excluded")) {
          note("excluded", batch.set_transactions_excluded(targets, *excluded));
        }
        if (auto merchant = json::opt_string(ops, "merchant_override")) {
          note("merchant_override", batch.set_merchant_override(targets, *merchant));
        }
        return ok();
      });
  note("bulk_edit", written);
  return errors;
}

}  // namespace

Result<json::Value> bulk_edit_transactions(const json::Value& apply_json) {
  const json::Value& ops = member_or_null(apply_json, "operations");
  const std::vector<std::string> targets = bulk_targets(apply_json);
  if (targets.empty()) return json::Value{{"ok", true}, {"affected", 0}};

  const std::vector<std::string> errors = apply_operations(ops, targets);
  json::Value result{{"ok", errors.empty()}, {"affected", targets.size()}};
  if (!errors.empty()) result["errors"] = errors;
  return result;
}

Result<json::Value> query_transactions(const json::Value& filter_json) {
  return json::Value{{"transactions", store::query_transactions_advanced(filter_json)}};
}

}  // namespace kiru::ledger

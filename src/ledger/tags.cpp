#include "ledger/tags.h"

#include <string>
#include <vector>

#include "ledger/edit_ledger.h"
#include "store/tags.h"

namespace kiru::ledger {
namespace {

using PairWrite = Status (*)(const std::vector<std::string>&, const std::vector<std::string>&,
                              store::RowWrites);

Result<json::Value> assign_tags(const json::Value& tx_ids_json, const json::Value& tag_ids_json,
                                PairWrite write, std::string_view op_type) {
  const std::vector<std::string> tx_ids = json::string_elements(tx_ids_json);
  const std::vector<std::string> tag_ids = json::string_elements(tag_ids_json);
  if (Status written = write(tx_ids, tag_ids, store::RowWrites::each_on_its_own); !written) return fail(written.error());
  const json::Value payload{{"tag_ids", tag_ids_json}};
  for (const std::string& tx_id : tx_ids) record_transaction_edit(tx_id, op_type, payload);
  return json::Value{{"ok", true}, {"tx_count", tx_ids.size()}, {"tag_count", tag_ids.size()}};
}

}  // namespace

Result<json::Value> add_transaction_tags(const json::Value& tx_ids_json,
                                         const json::Value& tag_ids_json) {
  return assign_tags(tx_ids_json, tag_ids_json, &store::add_tx_tags, op::TAGS_ADD);
}

Result<json::Value> remove_transaction_tags(const json::Value& tx_ids_json,
                                            const json::Value& tag_ids_json) {
  return assign_tags(tx_ids_json, tag_ids_json, &store::remove_tx_tags, op::TAGS_REMOVE);
}

}  // namespace kiru::ledger

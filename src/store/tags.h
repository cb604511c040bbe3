// Tags (name and colour) and their links to transactions, including the tags
// the CSV import creates. Names are unique byte for byte, so names that differ
// only in letter case are different tags. Links are not checked against either
// table; readers join with `tags`, so a link to a missing tag is never shown.
// Thread-safe: each call is one locked operation.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// Inserts a "custom" tag. Error (a name or id already used): "Failed to create tag: {}".
Status create_tag(std::string_view tag_id, std::string_view name, std::string_view color);

// Sets the given name and/or colour in one transaction; an unknown id changes
// nothing. Errors, all rolled back: "Failed to begin transaction: {}", "Failed
// to update tag name: {}", "Failed to update tag color: {}", "Failed to commit
// tag update: {}".
Status update_tag(std::string_view tag_id, std::optional<std::string_view> name,
                  std::optional<std::string_view> color);

// Deletes the tag and all its links in one transaction. Errors, all rolled back:
// "Failed to begin transaction: {}", "Failed to remove tag mappings: {}",
// "Failed to delete tag: {}", "Failed to commit tag deletion: {}".
Status delete_tag(std::string_view tag_id);

// TagInfo objects ordered by name in byte order. Unreadable rows are skipped;
// a damaged database file throws StoreError.
std::vector<json::Value> list_tags();

// TransactionTag objects of one transaction, in no defined order.
std::vector<json::Value> get_tx_tags(std::string_view tx_id);

// Every link whose tag exists, grouped by transaction id: objects with tag_id,
// name and color, in the order the query yields the links.
std::unordered_map<std::string, std::vector<json::Value>> get_tags_by_tx();

}  // namespace kiru::store

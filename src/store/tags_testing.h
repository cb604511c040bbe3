// For tests only: what tags.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "store/tags.h"

namespace kiru::store {

// Links one pair, keeping an existing link. Error: "Failed to link tag: {}".
Status add_import_tag_link(std::string_view tx_id, std::string_view tag_id);

// The id of a tag whose name matches `name` with ASCII letters folded, else the
// id of a new "import" tag (colour "#6b7280") with `name` as given. A failed
// lookup counts as no match. Error when the new tag cannot be inserted:
// "Failed to create import tag: {}".
Result<std::string> get_or_create_import_tag(std::string_view name);

}  // namespace kiru::store

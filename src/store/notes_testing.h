// For tests only: what notes.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "store/notes.h"

namespace kiru::store {

// The import's note of `tx_id`, inserted or replacing the text; a new row's first
// writer is "import". Error: "Failed to set note: {}"; the old note then stays.
Status upsert_import_note(std::string_view tx_id, std::string_view note);

}  // namespace kiru::store

// The page's commands over the cached transactions' automatic classification:
// classify what still needs a category, and throw away every classification the
// user did not set by hand. Thread-safe: each store call takes the store lock
// for itself only; nothing is held while the categoriser runs.
#pragma once
#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::questions {

// Merchant pass over every cached transaction, then one categoriser run over
// those with no known merchant and no category other than "Uncategorized";
// stores every new or changed row in one call. Transactions whose category the
// user overrode are left alone. {"classified", "llm_count", "seed_overrides"}.
json::Value categorize_pending();
Result<json::Value> teller_categorize_pending();

// Deletes every intelligence row without a manual override:
// {"deleted", "preserved_overrides"}, or the store's error text.
Result<json::Value> teller_invalidate_auto_categories();

// Registers the question engine's commands with the program's command registry.
void register_questions_commands(commands::Registry& r);

}  // namespace kiru::questions

// For tests only: what rules.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "categorize/rules.h"

namespace kiru::categorize {

// The first enabled rule that decides the transaction, with its match_count
// bumped; nothing when none does. `amount` is the signed decimal text (0 when it
// does not read); pass "" as account_id when unknown. Reads the table each call.
std::optional<RuleMatch> apply_category_rules(std::string_view description,
                                              std::string_view counterparty,
                                              std::string_view amount,
                                              std::string_view account_id);

}  // namespace kiru::categorize

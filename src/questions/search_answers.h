// Answers that list single transactions: one merchant's (optionally of this or last
// month), and those matching a text and/or reaching a minimum amount, built as
// Markdown from the cached transactions (newest first). They never fail and touch
// neither the store nor a model. Safe from any thread.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "questions/answer_rows.h"
#include "store/transactions.h"

namespace kiru::questions {

// The rows `wanted` keeps whose description, counterparty or merchant override
// contains `lowered_merchant` (any case) or, when none does, loosely names it
// (fuzzy_text_match); in list order, pointing into `transactions`.
TransactionRefs rows_naming_merchant(std::span<const store::CachedTransaction> transactions,
                                     std::string_view lowered_merchant,
                                     const std::function<bool(const store::CachedTransaction&)>& wanted);

// The transactions whose description, counterparty or merchant override contains
// `merchant` (any case) or, failing any such, loosely names it; `period`
// "this_month"/"last_month" (or with a blank; trimmed, any case) limits the month.
// Newest first, 30 listed.
std::string merchant_search(std::span<const store::CachedTransaction> transactions, std::string_view merchant,
                            std::optional<std::string_view> period);
// The transactions whose description, counterparty or category contains `text`
// (any case) and whose absolute amount is at least `minimum`, each test only when
// given; in list order, 30 listed.
std::string search_transactions(std::span<const store::CachedTransaction> transactions,
                                std::optional<std::string_view> text, std::optional<double> minimum);

}  // namespace kiru::questions

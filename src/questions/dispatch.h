// The handler dispatch: one of the 25 answer handlers by its exact name, with its
// arguments read from a verdict's parameters. Never fails. Safe from any thread.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "questions/question_rows.h"
#include "store/transactions.h"

namespace kiru::questions {

// The answer for a name outside the handler list.
inline constexpr std::string_view UNMATCHED_HANDLER_ANSWER =
    "I couldn't understand that question. Try asking about your spending, subscriptions, categories, income, or "
    "specific merchants.";

// The text of `handler` (compared exactly, letter case included) for the
// transactions, with "category", "merchant", "period" and "keyword" read when they
// are JSON texts and "threshold" when it is a JSON number; a `params` that is no
// object has none of them.
std::string dispatch_query_handler(std::string_view handler, const json::Value& params,
                                   const QuestionRows& transactions);

// Every handler name in dispatch order, joined by ", " (the classifier prompt's list).
std::string query_handler_names();

// `text` when given, else the "keyword" text of `params`, else none.
std::optional<std::string> param_or_keyword(std::optional<std::string> text, const json::Value& params);

}  // namespace kiru::questions

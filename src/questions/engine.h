// The finance question engine: one plain-language question in, one Markdown answer
// out, always built locally from the cached transactions. The phrase rules and the
// parser come first; only a question neither recognises goes to the model, which
// only names a handler. Safe from any thread; questions share no state.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::questions {

// The answer when the model could not name a handler.
extern const std::string_view CLASSIFICATION_HELP_ANSWER;
// The text sent to the model before the question; its handler list is the dispatch's.
extern const std::string CLASSIFIER_PROMPT;

// {"answer": text}. Errors: "Query cannot be empty" for a blank question, "No
// transaction data available. Sync your bank accounts first." when the store has
// no transaction. The page's `teller_chat`, the relay and the scheduler use it.
Result<json::Value> answer_finance_question(std::string_view question);

// The first balanced {...} of a model reply (braces inside JSON strings ignored),
// else the first "{" through the last "}", else the trimmed reply.
std::string extract_first_json_object(std::string_view reply);

}  // namespace kiru::questions

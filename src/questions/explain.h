// A plain-words explanation of one bank description: fixed sentences for payment,
// transfer and ACH entries, the balanced-tier model for the rest, the parsed
// description alone when there is no model or it fails. Safe from any thread.
#pragma once
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::questions {

// {"clean_summary", "explanation", "parsed_company", "source"} and "error" when
// the model call failed; `amount` is shown as given, never parsed. Error: "No
// description provided" for a blank description.
Result<json::Value> explain_transaction(std::string_view description, std::string_view amount);

}  // namespace kiru::questions

/*
 * Forwards the two page commands to the question engine and the explainer, returning their results
 * or errors unchanged.
 */
#include "questions/commands.h"

#include "questions/engine.h"
#include "questions/explain.h"

namespace kiru::questions {

Result<json::Value> teller_chat(std::string query) { return answer_finance_question(query); }

Result<json::Value> teller_explain_transaction(std::string description, std::string amount) {
  return explain_transaction(description, amount);
}

}  // namespace kiru::questions

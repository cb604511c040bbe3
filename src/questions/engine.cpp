/*
 * Answers a question by trying the cheapest reading first. The trimmed question is checked, the
 * cached transactions are loaded, and then the keyword routes, the spending parser and the model
 * are tried in that order until one yields an answer. The model's reply is cut down to a JSON
 * object and checked before its handler name reaches the dispatch. All of these steps work on the
 * same loaded rows.
 */
#include "questions/engine.h"

#include <optional>
#include <vector>

#include "common/text.h"
#include "llm/config.h"
#include "llm/transport.h"
#include "questions/dispatch.h"
#include "questions/merchant_answers.h"
#include "questions/router.h"
#include "store/cached_transactions.h"

namespace kiru::questions {

const std::string_view CLASSIFICATION_HELP_ANSWER =
    "I couldn't understand that question. Try asking:\n"
    "\n"
    "- \"What did I spend today?\"\n"
    "- \"Show my subscriptions\"\n"
    "- \"Top spending categories\"\n"
    "- \"How much on dining this month?\"\n"
    "- \"Compare this month vs last month\"\n"
    "- \"Transactions from Starbucks\"\n"
    "- \"Show my income\"\n"
    "- \"Cash flow this month\"\n"
    "- \"Largest purchases\"\n"
    "- \"Any duplicate charges?\"\n"
    "- \"Spending trend\"";

// Built at program start because the handler list is joined at run time. It must end with the
// question label, since classify_question appends the question directly after it.
const std::string CLASSIFIER_PROMPT =
    "You are a query classifier. Given a user's banking question, respond with ONLY a JSON object. No "
    "explanation.\n"
    "\n"
    "Handlers:\n" +
    query_handler_names() +
    "\n"
    "\n"
    "Respond: {\"handler\":\"<handler_id>\",\"params\":{\"category\":\"...\",\"merchant\":\"...\",\"period\":\"..."
    "\",\"threshold\":0}}\n"
    "\n"
    "Only include relevant params. Examples:\n"
    "- \"How much at Starbucks?\" -> {\"handler\":\"merchant_search\",\"params\":{\"merchant\":\"starbucks\"}}\n"
    "- \"Entertainment costs\" -> {\"handler\":\"category_spending\",\"params\":{\"category\":\"Entertainment\"}}\n"
    "- \"Show me charges over $200\" -> {\"handler\":\"search_transactions\",\"params\":{\"threshold\":200}}\n"
    "- \"Am I spending more on gas?\" -> "
    "{\"handler\":\"category_comparison\",\"params\":{\"category\":\"Transportation\"}}\n"
    "\n"
    "User question: ";

namespace {

struct Classification {
  std::string handler;
  json::Value params;
};

// The model's verdict, or none for any failure (no model, transport, reply).
std::optional<Classification> classify_question(std::string_view question) {
  // Without a configured model there is no verdict, and the caller shows the help text.
  const std::optional<llm::LlmConfig> config = llm::resolve_power_llm_config();
  if (!config) return std::nullopt;
  std::string prompt(CLASSIFIER_PROMPT);
  prompt += question;
  const Result<std::string> reply = llm::call_llm(*config, prompt);
  if (!reply) return std::nullopt;
  // Models may wrap the object in prose or code fences, so it is cut out before parsing.
  const std::optional<json::Value> verdict = json::parse(extract_first_json_object(*reply));
  if (!verdict || !verdict->is_object()) return std::nullopt;
  const json::Value* handler = json::find(*verdict, "handler");
  if (handler == nullptr || !handler->is_string()) return std::nullopt;
  const json::Value* params = json::find(*verdict, "params");
  // Missing params become an empty object. Params of another type pass through, and the dispatch's
  // readers then find nothing in them.
  return Classification{handler->get<std::string>(), params ? *params : json::Value::object()};
}

}  // namespace

// Tracks depth and string state from the first brace. For the reply `Sure: {"a":"}"} done` the
// brace inside the quotes is skipped, so the result is `{"a":"}"}`.
std::string extract_first_json_object(std::string_view reply) {
  const std::string_view trimmed = text::trim(reply);
  const size_t start = trimmed.find('{');
  if (start == std::string_view::npos) return std::string(trimmed);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = start; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    // Tested before the quote, so an escaped quote inside a string does not end it.
    if (escaped) {
      escaped = false;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (c == '\\' && in_string) {
      escaped = true;
    } else if (c == '{' && !in_string) {
      ++depth;
    } else if (c == '}' && !in_string && --depth == 0) {
      // The depth drops only for a closing brace outside a string, because the conditions are
      // evaluated left to right.
      return std::string(trimmed.substr(start, i - start + 1));
    }
  }
  // Reached when the braces never balance, as in `{"a":{"b":1}`, where the depth ends at 1.
  const size_t end = trimmed.rfind('}');
  // A last "}" before the first "{" cuts nothing: the reply goes on whole and
  // fails to parse as a verdict.
  if (end == std::string_view::npos || end < start) return std::string(trimmed);
  return std::string(trimmed.substr(start, end - start + 1));
}

Result<json::Value> answer_finance_question(std::string_view question) {
  const std::string_view trimmed = text::trim(question);
  if (trimmed.empty()) return fail("Query cannot be empty");
  // Loaded after the blank check, so a blank question never touches the store.
  const QuestionRows txs(store::ensure_cached_shared());
  if (txs.rows.empty()) return fail("No transaction data available. Sync your bank accounts first.");

  // The phrase matching works on lower-case text, while the model below gets the question with its
  // own letter case.
  const std::string lowered = text::to_lower(trimmed);
  std::optional<std::string> answer = route_by_keywords(lowered, txs);
  if (!answer) answer = parse_spending_question(lowered, txs);
  if (!answer) {
    const std::optional<Classification> verdict = classify_question(trimmed);
    // A verdict with an unknown handler name gets the dispatch's own text; only a missing verdict
    // gets the help answer.
    answer = verdict ? dispatch_query_handler(verdict->handler, verdict->params, txs)
                     : std::string(CLASSIFICATION_HELP_ANSWER);
  }
  return json::Value{{"answer", std::move(*answer)}};
}

}  // namespace kiru::questions

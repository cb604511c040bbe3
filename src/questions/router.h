// The two local routes of the question engine, tried before any model: ordered
// phrase rules over the question, then a parser that looks for a merchant named in
// the question or a near miss of a known keyword. Both take the question trimmed
// and lower-cased and answer with a handler's text, or none when they do not
// recognise it. Pure functions of their arguments; safe from any thread.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "questions/question_rows.h"
#include "store/transactions.h"

namespace kiru::questions {

// The answer that asks the page to show spending insights instead.
inline constexpr std::string_view INSIGHTS_MARKER = "__insights__";

struct FuzzyKeywordRoute {
  std::string_view keyword;
  std::string_view route;  // a handler name, or "handler:category"
};
// The parser's near-miss keywords, in the order they are tried.
extern const std::array<FuzzyKeywordRoute, 31> FUZZY_KEYWORD_ROUTES;

// The first phrase rule that holds decides; none when no rule holds.
std::optional<std::string> route_by_keywords(std::string_view question, const QuestionRows& transactions);

// A spend question naming a merchant that some transaction loosely matches, else
// a word of four bytes or more one to a few edits from a keyword; none otherwise.
std::optional<std::string> parse_spending_question(std::string_view question, const QuestionRows& transactions);

}  // namespace kiru::questions

/*
 * Maps a handler name to the function that writes its answer, reading that function's arguments
 * out of a loosely typed JSON value. A constant table pairs each name with a captureless function
 * of one shared signature, and dispatch_query_handler scans it and runs the match. Small readers
 * turn a missing or wrongly typed parameter into none, and the table's entries then put in their
 * own defaults. The name list for the model prompt comes from the same table, so the two cannot
 * drift apart.
 */
#include "questions/dispatch.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "analysis/subscriptions_report.h"
#include "questions/account_answers.h"
#include "questions/category_answers.h"
#include "questions/merchant_answers.h"
#include "questions/period_answers.h"
#include "questions/search_answers.h"
#include "questions/trend_answers.h"

namespace kiru::questions {

namespace {

// The object test comes first because the value may come straight from a model reply and be of
// another JSON type.
std::optional<std::string> text_param(const json::Value& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const json::Value* v = json::find(params, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A number written as text, such as "200" in quotes, counts as absent, so the handler's default
// applies.
std::optional<double> number_param(const json::Value& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const json::Value* v = json::find(params, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A substring test, so both "last_month" and "last_7_days" contain "last". A missing period gives
// false.
bool period_contains(const json::Value& params, std::string_view word) {
  const auto period = text_param(params, "period");
  return period && period->find(word) != std::string::npos;
}

// The view points into `text`, which must outlive it. The handlers keep the optional in a local
// until their call returns.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

using Txs = const QuestionRows&;
using Handler = std::string (*)(const json::Value&, Txs);

// `run` is a plain function pointer, so a table entry's lambda cannot capture anything.
struct NamedHandler {
  std::string_view name;
  Handler run;
};

// A handler that reads no parameter.
template <auto Fn>
std::string plain(const json::Value&, Txs txs) {
  // Some answers take the whole QuestionRows and others only its rows. The choice is made at
  // compile time, so both kinds fit the one Handler signature.
  if constexpr (std::is_invocable_v<decltype(Fn), const QuestionRows&>) {
    return Fn(txs);
  } else {
    return Fn(txs.rows);
  }
}

// The one list of handlers: dispatch looks names up here and the classifier prompt
// lists them in this order, so a handler added here is one the model may name.
constexpr std::array HANDLERS = std::to_array<NamedHandler>({
      {"today_spending", [](const json::Value&, Txs txs) { return today_spending(txs.rows); }},
      {"yesterday_spending", [](const json::Value&, Txs txs) { return yesterday_spending(txs.rows); }},
      {"period_spending",
       [](const json::Value& p, Txs txs) {
         return period_spending(txs.rows, text_param(p, "period").value_or("last_7_days"));
       }},
      {"this_month_spending", plain<&this_month_spending>},
      {"last_month_spending", plain<&last_month_spending>},
      {"month_comparison", plain<&month_comparison>},
      {"category_breakdown",
       [](const json::Value& p, Txs txs) { return category_breakdown(txs.rows, period_contains(p, "last")); }},
      {"category_spending",
       [](const json::Value& p, Txs txs) {
         const auto period = text_param(p, "period");
         // The category falls back to a default, while a missing period is passed on as none for
         // category_spending to deal with.
         return category_spending(txs.rows, text_param(p, "category").value_or("Food & Dining"), view_of(period));
       }},
      {"category_comparison",
       [](const json::Value& p, Txs txs) {
         return category_comparison(txs.rows, text_param(p, "category").value_or("Food & Dining"));
       }},
      {"merchant_search",
       [](const json::Value& p, Txs txs) {
         const auto period = text_param(p, "period");
         // Without a merchant the search gets an empty text, not a refusal here.
         return merchant_search(txs.rows, text_param(p, "merchant").value_or(""), view_of(period));
       }},
      {"top_merchants", plain<&top_merchants>},
      {"subscriptions", [](const json::Value&, Txs txs) { return analysis::recurring_subscriptions_report(txs.rows); }},
      {"largest_purchases",
       [](const json::Value& p, Txs txs) { return largest_purchases(txs.rows, period_contains(p, "all")); }},
      {"small_charges",
       [](const json::Value& p, Txs txs) { return small_charges(txs.rows, number_param(p, "threshold").value_or(5.0)); }},
      {"income_summary", plain<&income_summary>},
      {"cash_flow", plain<&cash_flow>},
      {"account_overview", plain<&account_overview>},
      {"spending_by_account", plain<&spending_by_account>},
      {"recurring_bills", plain<&recurring_bills>},
      {"spending_trend", plain<&spending_trend>},
      {"daily_average", plain<&daily_average>},
      {"weekday_vs_weekend", plain<&weekday_vs_weekend>},
      {"search_transactions",
       [](const json::Value& p, Txs txs) {
         // The merchant wins over the keyword. With neither, the search gets no text and may still
         // have a threshold.
         const auto text = param_or_keyword(text_param(p, "merchant"), p);
         return search_transactions(txs.rows, view_of(text), number_param(p, "threshold"));
       }},
      {"refunds", plain<&refunds>},
      {"duplicate_charges", plain<&duplicate_charges>},
});

}  // namespace

std::string dispatch_query_handler(std::string_view handler, const json::Value& params, Txs transactions) {
  const auto it = std::find_if(HANDLERS.begin(), HANDLERS.end(), [&](const NamedHandler& h) { return h.name == handler; });
  if (it == HANDLERS.end()) return std::string(UNMATCHED_HANDLER_ANSWER);
  return it->run(params, transactions);
}

// CLASSIFIER_PROMPT calls this while the program's globals are being initialised, so HANDLERS has
// to stay a compile-time constant to be ready by then.
std::string query_handler_names() {
  std::string out;
  for (const NamedHandler& h : HANDLERS) {
    if (!out.empty()) out += ", ";
    out += h.name;
  }
  return out;
}

// Only an absent text falls through to the keyword; an empty one counts as given.
std::optional<std::string> param_or_keyword(std::optional<std::string> text, const json::Value& params) {
  if (text) return text;
  return text_param(params, "keyword");
}

}  // namespace kiru::questions

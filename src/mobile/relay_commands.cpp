/*
 * Turns a phone command name and its JSON params into one answer. answer_relay_command serves
 * finance_dashboard from cached text when that call is set and passes everything else to
 * dispatch_relay_command, which picks a handler by name. The job handlers work on the schedule
 * store, while run_task and the finance views go through the functions in RelayCalls. Failed
 * results become error answers, except in run_task, which puts the engine's error text in its
 * result.
 */
#include "mobile/relay_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/smart_analysis.h"
#include "bank/cached_dashboard.h"
#include "bank/dashboard.h"
#include "common/uuid.h"
#include "relay/relay_log.h"
#include "schedules/schedule.h"
#include "schedules/store.h"

namespace kiru::mobile {

namespace {

json::Value error_answer(std::string text) { return json::Value{{"error", std::move(text)}}; }

// A text member of `params`; absent (missing, another type, or `params` no object)
// reads as the empty text.
std::string text_member(const json::Value& params, std::string_view key) {
  if (!params.is_object()) return "";
  const json::Value* v = json::find(params, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

// A value, or its error text as the error answer.
json::Value value_or_error(const std::function<Result<json::Value>()>& call, std::string_view what) {
  // Calling an empty std::function throws, so an unset member is answered here. With insights
  // unset the phone gets "the insights is not available".
  if (!call) return error_answer(fmt::format("{} is not available", what));
  Result<json::Value> r = call();
  return r ? std::move(*r) : error_answer(std::move(r.error()));
}

json::Value job_list() {
  json::Value out = json::Value::array();
  for (const auto& s : schedules::list_schedules()) out.push_back(schedules::schedule_to_value(s));
  return out;
}

json::Value job_get(const json::Value& params) {
  // The list stays in a named local so that a pointer into it remains valid until the value is
  // built.
  const std::vector<schedules::Schedule> list = schedules::list_schedules();
  const schedules::Schedule* s = schedules::find_schedule_by_id(list, text_member(params, "id"));
  return s != nullptr ? schedules::schedule_to_value(*s) : error_answer("not_found");
}

// Name, instruction and cron must be non-empty texts; a number sent for one of them reads as empty
// and is refused. A missing schedule_label is passed on as empty text.
json::Value job_create(const json::Value& params) {
  const std::string name = text_member(params, "name");
  const std::string instruction = text_member(params, "instruction");
  const std::string cron = text_member(params, "cron");
  // Spaces pass: the store's own checks apply to what was sent.
  if (name.empty() || instruction.empty() || cron.empty()) {
    return error_answer("name, instruction, and cron are required");
  }
  auto created = schedules::create_schedule(name, instruction, cron, text_member(params, "schedule_label"));
  return created ? schedules::schedule_to_value(*created) : error_answer(std::move(created.error()));
}

json::Value job_update(const json::Value& params) {
  // The store gets the whole params object, id included, and picks the changes out of it.
  auto updated = schedules::update_schedule(text_member(params, "id"), params);
  if (!updated) return error_answer(std::move(updated.error()));
  // Two layers are unwrapped: the Result held no error, and an empty optional inside it means no
  // schedule has this id.
  return *updated ? schedules::schedule_to_value(**updated) : error_answer("not_found");
}

json::Value job_delete(const json::Value& params) {
  auto removed = schedules::delete_schedule(text_member(params, "id"));
  if (!removed) return error_answer(std::move(removed.error()));
  // A false value is a successful call that found nothing to delete, kept apart from the store
  // error above.
  return *removed ? json::Value{{"status", "deleted"}} : error_answer("not_found");
}

// Waits for the question engine before answering. An engine that is unset or fails still gives
// status "completed", with the error text as both result and result_summary; only an empty
// instruction gives an error answer.
json::Value run_task(const json::Value& params, const RelayCalls& calls) {
  const std::string instruction = text_member(params, "instruction");
  if (instruction.empty()) return error_answer("instruction required");
  relay::relay_log(fmt::format("run_task: processing '{}'", instruction));
  std::string result;
  Result<json::Value> answer =
      calls.answer_question ? calls.answer_question(instruction) : fail("the question engine is not available");
  if (answer) {
    // A successful answer that is no object, or has no text under "answer", becomes the fixed
    // sentence below rather than an error.
    const json::Value* text = answer->is_object() ? json::find(*answer, "answer") : nullptr;
    result = text != nullptr && text->is_string() ? text->get<std::string>() : "No answer available.";
    relay::relay_log(fmt::format("run_task success, answer length={}", result.size()));
  } else {
    result = std::move(answer.error());
    relay::relay_log(fmt::format("run_task teller_chat error: {}", result));
  }
  return json::Value{{"result", result},
                     {"result_summary", result},
                     {"status", "completed"},
                     {"task_id", "relay_" + uuid::v4()}};
}

// The jobs_due_today figure counts the enabled schedules without looking at their times: three
// stored with two enabled gives 2. The other fields are constants.
json::Value agent_status() {
  const auto list = schedules::list_schedules();
  const auto enabled = std::count_if(list.begin(), list.end(), [](const schedules::Schedule& s) { return s.enabled; });
  return json::Value{{"active_count", 0u},
                     {"jobs_due_today", static_cast<uint64_t>(enabled)},
                     {"last_activity", nullptr},
                     {"state", "online"}};
}

// The cached dashboard (its value or text made an answer by `wrap`); only on
// "no_cache" the live one.
template <class Answer, class T, class Wrap>
Answer cached_then_live(const std::function<Result<T>()>& cached_call, Wrap wrap, const RelayCalls& calls) {
  // Without a cached call the live dashboard is asked at once. The fallbacks return a JSON value,
  // so Answer must be constructible from one as well as from what `wrap` returns.
  if (!cached_call) return value_or_error(calls.live_dashboard, "the live dashboard");
  Result<T> cached = cached_call();
  if (cached) return wrap(std::move(*cached));
  // Other cache errors go to the phone as they are, so a failing store does not set off a live
  // load.
  if (cached.error() != "no_cache") return error_answer(std::move(cached.error()));
  return value_or_error(calls.live_dashboard, "the live dashboard");
}

json::Value finance_dashboard(const RelayCalls& calls) {
  return cached_then_live<json::Value>(calls.cached_dashboard, [](json::Value v) { return v; }, calls);
}

}  // namespace

// The members answer_question and insights stay empty here; until the caller fills them, run_task
// and finance_insights report them as not available.
RelayCalls default_relay_calls() {
  RelayCalls calls;
  calls.smart_analysis = &analysis::run_smart_analysis;
  calls.cached_dashboard = &bank::load_cached_dashboard;
  calls.live_dashboard = &bank::load_live_dashboard;
  calls.cached_dashboard_text = &bank::load_cached_dashboard_text;
  return calls;
}

json::Value dispatch_relay_command(const std::string& cmd, const json::Value& params, const RelayCalls& calls) {
  if (cmd == "job_list") return job_list();
  if (cmd == "job_get") return job_get(params);
  if (cmd == "job_create") return job_create(params);
  if (cmd == "job_update") return job_update(params);
  if (cmd == "job_delete") return job_delete(params);
  if (cmd == "run_task") return run_task(params, calls);
  if (cmd == "agent_status") return agent_status();
  // These two names are recognised but carry no data: the answer is an empty array whatever the
  // params. No task is kept here, which is also why get_task_detail below finds none, even for a
  // task_id that run_task has just returned.
  if (cmd == "active_tasks" || cmd == "get_task_history") return json::Value::array();
  if (cmd == "get_task_detail") return error_answer("not_found");
  if (cmd == "finance_dashboard") return finance_dashboard(calls);
  if (cmd == "finance_analysis") return value_or_error(calls.smart_analysis, "the spending analysis");
  if (cmd == "finance_insights") return value_or_error(calls.insights, "the insights");
  return error_answer("unknown_command: " + cmd);
}

relay::RelayAnswer answer_relay_command(const std::string& cmd, const json::Value& params,
                                        const RelayCalls& calls) {
  // Only this entry point uses the cached text; a direct call to dispatch_relay_command builds the
  // dashboard as a value.
  if (cmd != "finance_dashboard" || !calls.cached_dashboard_text) {
    return dispatch_relay_command(cmd, params, calls);
  }
  // A "no_cache" error still leads to the live dashboard, which is then sent as a value, not as
  // text.
  return cached_then_live<relay::RelayAnswer>(calls.cached_dashboard_text, &relay::RelayAnswer::from_json_text,
                                              calls);
}

}  // namespace kiru::mobile

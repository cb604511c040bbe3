// The phone's command set as the relay session runs it: the job commands over the
// schedule store, run_task over the question engine, four fixed agent answers and
// the three finance views. Stateless and safe to call from any thread.
#pragma once
#include <functional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "relay/session.h"

namespace kiru::mobile {

// The outside work the commands wait for. The question engine and the insights live
// above this library, so the program fills them in (shell); the other three default
// to the real ones. An empty member answers an error.
struct RelayCalls {
  std::function<Result<json::Value>(std::string question)> answer_question;
  std::function<Result<json::Value>()> insights;
  std::function<Result<json::Value>()> smart_analysis;
  std::function<Result<json::Value>()> cached_dashboard;  // error "no_cache" when no account is stored
  std::function<Result<json::Value>()> live_dashboard;
  // The cached dashboard's value as its compact JSON text, the same errors. When
  // set, the session's answer to finance_dashboard takes it in place of
  // cached_dashboard (the 100,000-row answer is then never built as a value).
  std::function<Result<std::string>()> cached_dashboard_text;
};

// RelayCalls with the analysis and both dashboards (the cached one also as text)
// set to the real ones.
RelayCalls default_relay_calls();

// Answers the phone command `cmd` (compared byte for byte) with one JSON value;
// every outcome, errors included, is a value ({"error": text}). A name that matches
// no command gets {"error":"unknown_command: NAME"} with the name as received. A
// store failure may throw; the session then answers "dispatch_cancelled".
json::Value dispatch_relay_command(const std::string& cmd, const json::Value& params, const RelayCalls& calls);

// What the relay session sends for `cmd`: dispatch_relay_command's value, but
// finance_dashboard's cached answer as text when `cached_dashboard_text` is set.
relay::RelayAnswer answer_relay_command(const std::string& cmd, const json::Value& params,
                                        const RelayCalls& calls);

}  // namespace kiru::mobile

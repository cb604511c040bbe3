// The phone's command set as the relay session runs it: the job commands over the
// schedule store, run_task over the question engine, four fixed agent answers and
// the three finance views. Stateless and safe to call from any thread.
#pragma once
#include <functional>
#include <string>

#include "common/json.h"
#include "common/result.h"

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
};

// RelayCalls with the analysis and both dashboards set to the real ones.
RelayCalls default_relay_calls();

// Answers the phone command `cmd` (compared byte for byte) with one JSON value;
// every outcome, errors included, is a value ({"error": text}). A name that matches
// no command gets {"error":"unknown_command: NAME"} with the name as received. A
// store failure may throw; the session then answers "dispatch_cancelled".
json::Value dispatch_relay_command(const std::string& cmd, const json::Value& params, const RelayCalls& calls);

}  // namespace kiru::mobile

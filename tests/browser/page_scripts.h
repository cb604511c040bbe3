// Scripts the page tests run inside the page, shared by the browser and window tests.
#pragma once
#include <chrono>
#include <string>

#include "common/json.h"

namespace kiru::test {

// A script string literal holding `s`.
inline std::string js_string(const std::string& s) { return json::dump(json::Value(s)); }

// An async function body that polls `predicate` (an expression) every 50 ms and
// returns its first truthy value, or throws "timed out waiting for WHAT".
inline std::string wait_body(const std::string& predicate, const std::string& what,
                             std::chrono::seconds limit) {
  return "const deadline = Date.now() + " +
         std::to_string(std::chrono::milliseconds(limit).count()) +
         "; for (;;) { let v; try { v = (" + predicate +
         "); } catch (e) { v = undefined; } if (v) return v;"
         " if (Date.now() > deadline) throw new Error('timed out waiting for ' + " +
         js_string(what) + "); await new Promise((r) => setTimeout(r, 50)); }";
}

// A script that fills the command box with `name` and `args_json` and presses Invoke.
inline std::string submit_command(const std::string& name, const std::string& args_json) {
  return "document.getElementById('command-name').value = " + js_string(name) +
         "; document.getElementById('command-args').value = " + js_string(args_json) +
         "; document.getElementById('command-run').click();";
}

// An expression that is the outcome of call number `call` once it is settled:
// {state: "resolved"|"rejected", text: the result text}, else null.
inline std::string command_outcome(int call) {
  return "(() => { const o = document.getElementById('command-outcome');"
         " if (o.dataset.call !== '" + std::to_string(call) + "' ||"
         " !['resolved', 'rejected'].includes(o.dataset.state)) return null;"
         " return {state: o.dataset.state, text: document.getElementById('command-result').textContent}; })()";
}

// An expression that is true once the page shows the core ready and events connected.
inline constexpr const char* PAGE_READY =
    "document.getElementById('status').dataset.state === 'ready' &&"
    " document.getElementById('channel').dataset.state === 'connected' &&"
    " document.getElementById('status').textContent";

// An expression for the first listed event named `event`: {text, bold}, where bold
// counts <b> elements in the list (none, since texts are shown as text).
inline std::string listed_event(const std::string& event) {
  return "(() => { const li = document.querySelector('#events li[data-event=' + " +
         js_string("\"" + event + "\"") +
         " + ']'); return li && {text: li.textContent, bold: document.querySelectorAll('#events b').length}; })()";
}

}  // namespace kiru::test

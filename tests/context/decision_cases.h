// The access decisions every front door must agree on.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/authority.h"

namespace kiru::context::testing {

// One call and the verdict expected for it. The rows in decision_cases() fill these fields by
// position, so a field added anywhere but at the end shifts every row.
struct DecisionCase {
  std::string name;
  std::string window = "main";
  // A set URL makes the caller remote: plugin:window|set_title from "main" is Allowed without one
  // and Refused with one.
  std::optional<std::string> remote_url;  // absent: the program's own page
  platform::webview::Access access;
  // What a front door answers from "main" locally: a rejection text, or empty when the
  // call reaches the dispatcher and its answer is the command's own.
  std::string answer;
};

// Allowed speaks of permission, not of existence: plugin:app|version is Allowed and still answers
// not found. Near spellings are refused, such as read-file beside the allowed read_file, or a name
// with a trailing space. Names without the plugin: prefix come out as Dispatch here whatever the
// window or page, even nope, which the dispatcher then fails to find. Refused rows from "other" or
// a remote page leave answer empty, since it is defined for local calls from "main".
inline std::vector<DecisionCase> decision_cases() {
  using platform::webview::Access;
  const std::string remote = "https://evil.example/index.html";
  return {
      {"plugin:window|set_title", "main", {}, Access::Allowed,
       "Command plugin:window|set_title not found"},
      {"plugin:window|set_title", "other", {}, Access::Refused, ""},
      {"plugin:window|set_title", "main", remote, Access::Refused, ""},
      {"plugin:app|version", "main", {}, Access::Allowed, "Command plugin:app|version not found"},
      {"plugin:app|app_hide", "main", {}, Access::Refused,
       "Command plugin:app|app_hide not allowed by ACL"},
      {"plugin:window|close", "main", {}, Access::Refused,
       "Command plugin:window|close not allowed by ACL"},
      {"plugin:os|hostname", "main", {}, Access::Refused,
       "Command plugin:os|hostname not allowed by ACL"},
      {"plugin:fs|scope-app-index", "main", {}, Access::Allowed,
       "Command plugin:fs|scope-app-index not found"},
      {"plugin:fs|read_file", "main", {}, Access::Allowed,
       "plugin:fs|read_file is not available on this platform"},
      {"plugin:Window|title", "main", {}, Access::Refused,
       "Command plugin:Window|title not allowed by ACL"},
      {"plugin:fs|read-file", "main", {}, Access::Refused,
       "Command plugin:fs|read-file not allowed by ACL"},
      {"plugin:window|title ", "main", {}, Access::Refused,
       "Command plugin:window|title  not allowed by ACL"},
      {"plugin:", "main", {}, Access::Refused, "Command plugin: not allowed by ACL"},
      {"teller_get_dashboard", "main", {}, Access::Dispatch, ""},
      {"teller_get_dashboard", "other", remote, Access::Dispatch, ""},
      {"nope", "other", {}, Access::Dispatch, ""},
      {"nope", "main", {}, Access::Dispatch, "Command nope not found"},
  };
}

}  // namespace kiru::context::testing

// The command authority: how the host decides each page call. Calls of the
// program's own commands go to the dispatcher; a call whose name begins with
// "plugin:" reaches its module only when the access list has an entry for that
// exact name that fits the calling window and page. Built once; const members
// are safe from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/webview/permissions.h"

namespace kiru::platform::webview {

inline constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// A wildcard pattern over a label or address: "*" stands for any run of bytes, "?"
// for one byte; every other byte stands for itself, so "main" matches only "main".
// Keeps its source text.
class LabelPattern {
 public:
  // Error: the text is empty or holds "[" or "]" (classes are not supported).
  static Result<LabelPattern> compile(std::string text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }
  bool operator==(const LabelPattern& other) const { return text_ == other.text_; }

 private:
  explicit LabelPattern(std::string text);
  std::string text_;
  bool wild_ = false;
};

// Which pages may call: the program's own front end (local), or a page whose
// address matches `remote_url`.
struct ExecutionContext {
  std::optional<LabelPattern> remote_url;  // absent: local
  bool is_local() const { return !remote_url; }
  bool operator==(const ExecutionContext&) const = default;
};

// One way a command may be called.
struct CommandAccessEntry {
  std::optional<uint64_t> scope_id;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  ExecutionContext context;
  bool operator==(const CommandAccessEntry&) const = default;
};

struct ResolvedScope {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;
  bool operator==(const ResolvedScope&) const = default;
};

using AccessMap = std::map<std::string, std::vector<CommandAccessEntry>, std::less<>>;

// The resolved capability: which "plugin:MODULE|COMMAND" keys may be called, and how.
struct CommandAccessList {
  AccessMap allowed;  // never an empty list
  AccessMap denied;
  std::map<uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope, std::less<>> global_scopes;  // by module name
  bool checks_app_commands = false;
};

// Who makes a page call. The front doors fill it: the window from its label and
// the page's address, the browser bridge and `kiru invoke` as the window "main".
struct Caller {
  std::string window;
  std::string webview;
  std::optional<std::string> remote_url;  // absent: the program's own front end
};

enum class Access {
  Dispatch,  // one of the program's own commands: to the dispatcher
  Allowed,   // a "plugin:" call the list allows: to its module
  Refused,   // answer not_allowed_text(name)
};

class CommandAuthority {
 public:
  // An authority with nothing in it refuses every "plugin:" call.
  CommandAuthority() = default;
  CommandAuthority(PermissionCatalogue catalogue, CommandAccessList access);
  // The catalogue is built by `build_catalogue` when first asked for: no call is
  // decided by it, and building it was a sixth of a short command's start.
  CommandAuthority(std::function<PermissionCatalogue()> build_catalogue, CommandAccessList access);

  // Safe from any thread; the first call builds a lazily given catalogue.
  const PermissionCatalogue& catalogue() const;
  const CommandAccessList& access() const { return access_; }

  // The entries under `name` that fit `caller`; empty when the list refuses the call.
  std::vector<const CommandAccessEntry*> resolve(std::string_view name, const Caller& caller) const;

  // Where the call goes. Allocates nothing.
  Access decide(std::string_view name, const Caller& caller) const;

 private:
  struct LazyCatalogue;
  std::shared_ptr<LazyCatalogue> catalogue_;  // shared by copies; null: empty
  CommandAccessList access_;
};

// "Command {name} not allowed by ACL".
std::string not_allowed_text(std::string_view name);

}  // namespace kiru::platform::webview

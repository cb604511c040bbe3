/*
 * Decides whether a page call goes to the dispatcher, goes to a plugin module or is refused.
 * resolve and decide look the exact name up, denied before allowed, and test entries with the same
 * fits, which matches labels and page address. The catalogue takes no part in this and is built on
 * first use.
 */
#include "platform/webview/authority.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace kiru::platform::webview {
namespace {

// Glob match with single-star backtracking: linear for patterns without "*".
bool wildcard_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  // `star` is the last star seen and `resume` the text index where its run ends. On a mismatch the
  // run grows by one byte and the pattern restarts after the star: "a*bc" on "abbc" fails at index
  // 2, moves `resume` from 1 to 2, then matches.
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const LabelPattern& p) { return p.matches(label); });
}

bool fits(const CommandAccessEntry& entry, const Caller& caller) {
  // A local entry never fits a caller with an address, nor a remote entry one without; the
  // presence test also guards the dereference.
  bool context_fits = entry.context.is_local()
                          ? !caller.remote_url
                          : caller.remote_url && entry.context.remote_url->matches(*caller.remote_url);
  if (!context_fits) return false;
  // One matching label of either kind is enough; an entry with both lists empty fits nobody.
  return any_matches(entry.webviews, caller.webview) || any_matches(entry.windows, caller.window);
}

}  // namespace

// `wild_` reads the member because the parameter is already moved from, so `text_` must stay
// declared first.
LabelPattern::LabelPattern(std::string text)
    : text_(std::move(text)), wild_(text_.find_first_of("*?") != std::string::npos) {}

Result<LabelPattern> LabelPattern::compile(std::string text) {
  if (text.empty()) return fail("a label pattern may not be empty");
  if (text.find_first_of("[]") != std::string::npos) {
    return failf("label pattern `{}`: character classes are not supported", text);
  }
  return LabelPattern(std::move(text));
}

bool LabelPattern::matches(std::string_view label) const {
  return wild_ ? wildcard_match(text_, label) : label == text_;
}

struct CommandAuthority::LazyCatalogue {
  std::once_flag once;
  std::function<PermissionCatalogue()> build;
  PermissionCatalogue value;
};

// The closure gives its catalogue away, which works because call_once lets it finish only once.
CommandAuthority::CommandAuthority(PermissionCatalogue catalogue, CommandAccessList access)
    : CommandAuthority([c = std::move(catalogue)]() mutable { return std::move(c); }, std::move(access)) {}

CommandAuthority::CommandAuthority(std::function<PermissionCatalogue()> build_catalogue,
                                   CommandAccessList access)
    : catalogue_(std::make_shared<LazyCatalogue>()), access_(std::move(access)) {
  catalogue_->build = std::move(build_catalogue);
}

const PermissionCatalogue& CommandAuthority::catalogue() const {
  static const PermissionCatalogue EMPTY;
  if (!catalogue_) return EMPTY;
  LazyCatalogue& lazy = *catalogue_;
  // Concurrent first callers wait here. If build throws, the flag stays unset and the next call
  // tries again.
  std::call_once(lazy.once, [&lazy] {
    lazy.value = lazy.build();
    lazy.build = nullptr;
  });
  return lazy.value;
}

// The pointers lead into `access_`, so they must not outlive this authority.
std::vector<const CommandAccessEntry*> CommandAuthority::resolve(std::string_view name,
                                                                 const Caller& caller) const {
  std::vector<const CommandAccessEntry*> kept;
  if (access_.denied.contains(name)) return kept;
  auto it = access_.allowed.find(name);
  if (it == access_.allowed.end()) return kept;
  for (const CommandAccessEntry& entry : it->second) {
    if (fits(entry, caller)) kept.push_back(&entry);
  }
  return kept;
}

Access CommandAuthority::decide(std::string_view name, const Caller& caller) const {
  bool plugin = name.starts_with(PLUGIN_PREFIX);
  // Returns before `denied` is read: that list binds the program's own commands only when
  // checks_app_commands is set.
  if (!plugin && !access_.checks_app_commands) return Access::Dispatch;
  if (access_.denied.contains(name)) return Access::Refused;
  auto it = access_.allowed.find(name);
  if (it == access_.allowed.end()) return Access::Refused;
  bool any = std::any_of(it->second.begin(), it->second.end(),
                         [&caller](const CommandAccessEntry& e) { return fits(e, caller); });
  if (!any) return Access::Refused;
  return plugin ? Access::Allowed : Access::Dispatch;
}

std::string not_allowed_text(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

}  // namespace kiru::platform::webview

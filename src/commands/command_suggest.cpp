/*
 * Ranks the command names by edit distance from the mistyped one and, when that leaves no names,
 * looks for names containing the typed text; either list is then ordered and trimmed. Turning it
 * into a sentence is a separate step. The views returned point into the constant command table, so
 * they outlive the call.
 */
#include "commands/command_suggest.h"

#include <algorithm>

#include "commands/command_table.h"
#include "common/text.h"

namespace kiru::commands {

namespace {

constexpr size_t MAX_SUGGESTIONS = 3;

void keep_nearest(std::vector<std::string_view>& names) {
  std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  if (names.size() > MAX_SUGGESTIONS) names.resize(MAX_SUGGESTIONS);
}

}  // namespace

std::vector<std::string_view> closest_command_names(std::string_view name) {
  // The lookup is case-sensitive, so "VAULT_GET" goes on and, once lowered, meets vault_get at
  // distance 0.
  if (name.empty() || find_command(name) != nullptr) return {};
  const std::string lower = text::to_lower(text::lossy_utf8(name));
  const std::u32string typed = text::to_u32(lower);
  const size_t allowed = std::max<size_t>(2, typed.size() / 3);

  std::vector<std::string_view> nearest;
  size_t best = allowed + 1;
  for (const CommandSpec& c : COMMANDS) {
    const size_t d = text::edit_distance(typed, text::to_u32(c.name));
    if (d < best) {
      best = d;
      // A nearer name drops the farther ones; equally near names then join it.
      nearest.clear();
    }
    if (d == best) nearest.push_back(c.name);
  }
  if (nearest.empty() && typed.size() >= 4) {
    for (const CommandSpec& c : COMMANDS) {
      if (c.name.find(lower) != std::string_view::npos) nearest.push_back(c.name);
    }
  }
  keep_nearest(nearest);
  return nearest;
}

std::string did_you_mean(const std::vector<std::string_view>& names) {
  if (names.empty()) return {};
  std::string out = "Did you mean ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  out += '?';
  return out;
}

}  // namespace kiru::commands

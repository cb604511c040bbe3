#include "insights/plan_snapshot.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kiru::insights {

namespace {

constexpr size_t NO_END = std::string_view::npos;

constexpr std::array<std::string_view, 3> PLAN_TOP_MEMBERS = {"metadata", "spending_categories", "totals"};
constexpr std::array<std::string_view, 3> PLAN_GROUP_MEMBERS = {"income_streams", "recurring_charges",
                                                                "subscriptions"};

struct RawMember {
  std::string key;
  std::string_view value;  // the value's own text, unparsed
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view t, size_t i) {
  while (i < t.size() && is_json_space(t[i])) ++i;
  return i;
}

// Just past the closing quote of the string opening at t[i].
size_t string_end(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return NO_END;
}

// Just past the value starting at t[i]: strings and brackets are matched, other
// values run to the next separator. Nothing inside is checked.
size_t value_end(std::string_view t, size_t i) {
  if (i >= t.size()) return NO_END;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] == '{' || t[i] == '[') {
    size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = string_end(t, i);
        if (i == NO_END) return NO_END;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return NO_END;
  }
  size_t j = i;
  while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && !is_json_space(t[j])) ++j;
  return j == i ? NO_END : j;
}

// The members of the object text `t`, in text order, with their names decoded;
// nothing when `t` is not an object outline followed only by blanks.
std::optional<std::vector<RawMember>> raw_members(std::string_view t) {
  size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = skip_space(t, i + 1);
  std::vector<RawMember> out;
  if (i < t.size() && t[i] == '}') {
    ++i;
  } else {
    while (true) {
      if (i >= t.size() || t[i] != '"') return std::nullopt;
      const size_t key_end = string_end(t, i);
      if (key_end == NO_END) return std::nullopt;
      const std::string_view quoted = t.substr(i, key_end - i);
      std::string key;
      if (quoted.find('\\') == std::string_view::npos) {
        key = quoted.substr(1, quoted.size() - 2);
      } else {
        auto decoded = json::parse(quoted);
        if (!decoded || !decoded->is_string()) return std::nullopt;
        key = decoded->get<std::string>();
      }
      i = skip_space(t, key_end);
      if (i >= t.size() || t[i] != ':') return std::nullopt;
      i = skip_space(t, i + 1);
      const size_t end = value_end(t, i);
      if (end == NO_END) return std::nullopt;
      out.push_back({std::move(key), t.substr(i, end - i)});
      i = skip_space(t, end);
      if (i < t.size() && t[i] == ',') {
        i = skip_space(t, i + 1);
        continue;
      }
      if (i < t.size() && t[i] == '}') {
        ++i;
        break;
      }
      return std::nullopt;
    }
  }
  if (skip_space(t, i) != t.size()) return std::nullopt;
  return out;
}

bool named(std::span<const std::string_view> names, std::string_view key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// The named members of `members`, parsed; a later repeat of a name replaces the
// earlier one, as in a whole parse.
std::optional<json::Value> parsed_members(const std::vector<RawMember>& members,
                                          std::span<const std::string_view> names) {
  json::Value out = json::Value::object();
  for (const auto& member : members) {
    if (!named(names, member.key)) continue;
    auto value = json::parse(member.value);
    if (!value) return std::nullopt;
    out[member.key] = std::move(*value);
  }
  return out;
}

}  // namespace

std::optional<json::Value> read_plan_snapshot(std::string_view text) {
  const auto top = raw_members(text);
  if (!top) return json::parse(text);
  auto out = parsed_members(*top, PLAN_TOP_MEMBERS);
  if (!out) return std::nullopt;
  for (const auto& member : *top) {
    if (member.key != "groups") continue;
    std::optional<json::Value> groups;
    if (const auto inner = raw_members(member.value)) {
      groups = parsed_members(*inner, PLAN_GROUP_MEMBERS);
    } else {
      groups = json::parse(member.value);
    }
    if (!groups) return std::nullopt;
    (*out)["groups"] = std::move(*groups);
  }
  return out;
}

}  // namespace kiru::insights

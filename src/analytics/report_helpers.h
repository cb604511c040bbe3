// Small general helpers of the analytics reports. Pure; safe from any thread.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kiru::analytics {

// The greatest of `start` and `texts` in text order (for "YYYY-MM" or "YYYY-MM-DD"
// texts, the latest).
std::string max_text(std::string_view start, std::span<const std::string> texts);

// Items grouped by a text key, the groups kept in the order their keys first
// appear, so lists built from a grouping come out the same on every run.
template <typename Item>
class FirstSeenGroups {
 public:
  // The items of `key`'s group, the group created empty on first use.
  std::vector<Item>& group(const std::string& key) { return at(index_of(key)); }
  // The index of `key`'s group, the group created empty on first use, and the
  // items of the group of an index that gave.
  size_t index_of(const std::string& key) {
    auto [it, added] = index_.try_emplace(key, groups_.size());
    if (added) groups_.emplace_back(key, std::vector<Item>{});
    return it->second;
  }
  std::vector<Item>& at(size_t index) { return groups_[index].second; }
  // (key, items) in first-seen order.
  std::vector<std::pair<std::string, std::vector<Item>>>& groups() { return groups_; }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::pair<std::string, std::vector<Item>>> groups_;
};

// Deep copies of the referenced values, in order.
std::vector<json::Value> clone_json_values(std::span<const json::Value* const> values);

// Appends `text` to `out` with A to Z turned into a to z; other bytes unchanged.
void push_ascii_lowercase(std::string_view text, std::string& out);

}  // namespace kiru::analytics

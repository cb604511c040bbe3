/*
 * Counts, for a fixed set of byte patterns, how many texts contain each one. The constructor
 * builds a byte trie and link() then adds the fail and output links, so add_text only reads the
 * nodes and changes the per-pattern counters. Node 0 is the root, and -1 stands for no node or no
 * pattern.
 */
#include "categorize/substring_counter.h"

#include <algorithm>
#include <deque>

namespace kiru::categorize {

SubstringCounter::SubstringCounter(std::span<const std::string> patterns)
    : nodes_(1), counts_(patterns.size(), 0), last_text_(patterns.size(), 0) {
  for (size_t p = 0; p < patterns.size(); ++p) {
    int32_t node = 0;
    for (char c : patterns[p]) {
      const auto byte = static_cast<unsigned char>(c);
      int32_t next = child(node, byte);
      if (next < 0) {
        next = static_cast<int32_t>(nodes_.size());
        auto& edges = nodes_[node].next;
        // The edge goes in before emplace_back, which may reallocate nodes_ and leave `edges`
        // dangling.
        edges.insert(std::lower_bound(edges.begin(), edges.end(), std::pair{byte, int32_t{0}}),
                     {byte, next});
        nodes_.emplace_back();
      }
      node = next;
    }
    nodes_[node].pattern = static_cast<int32_t>(p);
  }
  link();
}

int32_t SubstringCounter::child(int32_t node, unsigned char byte) const {
  const auto& edges = nodes_[node].next;
  // No edge leads to node 0, so {byte, 0} sorts before a real edge for this byte and lower_bound
  // lands on it.
  auto it = std::lower_bound(edges.begin(), edges.end(), std::pair{byte, int32_t{0}});
  return it != edges.end() && it->first == byte ? it->second : -1;
}

// Breadth first, so every shorter node's links are set before its children's.
void SubstringCounter::link() {
  std::deque<int32_t> queue;
  // The root's children keep fail 0, since their only shorter suffix is empty.
  for (const auto& [byte, next] : nodes_[0].next) queue.push_back(next);
  while (!queue.empty()) {
    const int32_t node = queue.front();
    queue.pop_front();
    for (const auto& [byte, next] : nodes_[node].next) {
      int32_t fallback = nodes_[node].fail;
      int32_t target = child(fallback, byte);
      while (target < 0 && fallback != 0) {
        fallback = nodes_[fallback].fail;
        target = child(fallback, byte);
      }
      const int32_t fail = target >= 0 ? target : 0;
      nodes_[next].fail = fail;
      // With "she" and "he", the node ending "she" gets the node ending "he" as fail and output,
      // so reading "she" counts both.
      nodes_[next].output = nodes_[fail].pattern >= 0 ? fail : nodes_[fail].output;
      queue.push_back(next);
    }
  }
}

void SubstringCounter::add_text(std::span<const std::string_view> parts) {
  // Numbering starts at 1, so the initial 0 in last_text_ means not counted yet.
  ++text_no_;
  auto count = [this](int32_t node) {
    for (; node > 0; node = nodes_[node].output) {
      const int32_t p = nodes_[node].pattern;
      if (p < 0 || last_text_[p] == text_no_) continue;
      last_text_[p] = text_no_;
      ++counts_[p];
    }
  };
  for (std::string_view part : parts) {
    int32_t node = 0;
    for (char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      int32_t next = child(node, byte);
      while (next < 0 && node != 0) {
        node = nodes_[node].fail;
        next = child(node, byte);
      }
      node = next >= 0 ? next : 0;
      count(node);
    }
  }
}

}  // namespace kiru::categorize

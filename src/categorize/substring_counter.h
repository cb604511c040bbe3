// Counts, for each of a fixed set of byte strings, the texts that contain it. A
// text is read once whatever the number of patterns (an Aho-Corasick automaton),
// so counting thousands of learning keys over a whole store costs one pass.
// Not thread-safe; copying is off.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiru::categorize {

class SubstringCounter {
 public:
  // `patterns` are non-empty and distinct; counts()[i] belongs to patterns[i].
  explicit SubstringCounter(std::span<const std::string> patterns);
  SubstringCounter(const SubstringCounter&) = delete;
  SubstringCounter& operator=(const SubstringCounter&) = delete;

  // Counts one text made of `parts`: each part is searched on its own (a pattern
  // does not span two parts), and a pattern found in any of them counts once.
  void add_text(std::span<const std::string_view> parts);

  const std::vector<int64_t>& counts() const { return counts_; }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int32_t>> next;  // sorted by byte
    int32_t fail = 0;
    int32_t output = -1;   // the nearest node on the fail chain that ends a pattern
    int32_t pattern = -1;  // the pattern ending here
  };

  int32_t child(int32_t node, unsigned char byte) const;
  void link();

  std::vector<Node> nodes_;
  std::vector<int64_t> counts_;
  std::vector<uint64_t> last_text_;  // the text a pattern last counted for
  uint64_t text_no_ = 0;
};

}  // namespace kiru::categorize

#include "common/interned_text.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/text_hash.h"

namespace kiru::interned_detail {
namespace {

struct Held {
  std::mutex mutex;
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts;  // nodes: the copies never move
};

// Never destroyed: a field may be read while the process exits.
Held& held() {
  static Held* h = new Held;
  return *h;
}

}  // namespace

const std::string& empty_text() noexcept {
  static const std::string* empty = new std::string;
  return *empty;
}

const std::string& intern(std::string_view text) {
  if (text.empty()) return empty_text();
  // A bulk read asks for the same few texts again and again: each thread keeps
  // what it has found, and takes the lock only for a text new to it.
  thread_local std::unordered_map<std::string_view, const std::string*> found;
  if (auto it = found.find(text); it != found.end()) return *it->second;
  Held& h = held();
  const std::string* copy;
  {
    std::lock_guard lock(h.mutex);
    auto it = h.texts.find(text);
    if (it == h.texts.end()) it = h.texts.emplace(text).first;
    copy = &*it;
  }
  found.emplace(*copy, copy);
  return *copy;
}

}  // namespace kiru::interned_detail

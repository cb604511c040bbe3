// How a kept value (store/kept_reads.h) is charged against the kept reads' byte
// budget: by one rule, its own size and what it holds on the heap, worked out
// by walking it. Strings, compact texts, JSON values, vectors, maps, optionals,
// pairs, tuples and shared pointers are walked here; a struct says what it holds
// by a `kept_members(const T&)` found beside it (a tuple of its members that own
// memory), and a type with memory of a layout of its own by
// `kept_heap_bytes(const T&)`. Trivially copyable values hold nothing more. Pure
// functions; safe from any thread.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/compact_string.h"
#include "common/json.h"

namespace kiru::store {
namespace kept_bytes_detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_unordered_map : std::false_type {};
template <class K, class V, class H, class E, class A>
struct is_unordered_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair_or_tuple : std::false_type {};
template <class A, class B>
struct is_pair_or_tuple<std::pair<A, B>> : std::true_type {};
template <class... T>
struct is_pair_or_tuple<std::tuple<T...>> : std::true_type {};

// A heap block's bookkeeping beside its bytes (glibc: one size word, 16-byte steps).
constexpr size_t block(size_t bytes) { return bytes == 0 ? 0 : (bytes + 8 + 15) / 16 * 16; }
// One node of a node-based container: its links, beside the value.
constexpr size_t NODE_LINKS = 3 * sizeof(void*);

}  // namespace kept_bytes_detail

// The bytes `value` holds on the heap, beyond sizeof(value).
template <class T>
size_t heap_bytes(const T& value) {
  using namespace kept_bytes_detail;
  if constexpr (requires { kept_heap_bytes(value); }) {
    return kept_heap_bytes(value);
  } else if constexpr (requires { kept_members(value); }) {
    return std::apply([](const auto&... member) { return (size_t{0} + ... + heap_bytes(member)); },
                      kept_members(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.capacity() > 15 ? block(value.capacity() + 1) : 0;
  } else if constexpr (std::is_same_v<T, CompactString>) {
    return value.size() > CompactString::INLINE_CAPACITY ? block(value.size()) : 0;
  } else if constexpr (std::is_same_v<T, json::Value> || std::is_same_v<T, json::Ordered>) {
    if (value.is_string()) return block(sizeof(std::string)) + heap_bytes(value.template get_ref<const std::string&>());
    if (value.is_array()) {
      const auto& items = value.template get_ref<const typename T::array_t&>();
      return block(sizeof(items)) + heap_bytes(items);
    }
    if (value.is_object()) {
      size_t bytes = block(sizeof(typename T::object_t));
      for (const auto& [key, member] : value.items()) {
        bytes += block(NODE_LINKS + sizeof(std::string) + sizeof(T)) + heap_bytes(key) + heap_bytes(member);
      }
      return bytes;
    }
    return 0;
  } else if constexpr (is_vector<T>::value) {
    size_t bytes = block(value.capacity() * sizeof(typename T::value_type));
    if constexpr (!std::is_trivially_copyable_v<typename T::value_type>) {
      for (const auto& item : value) bytes += heap_bytes(item);
    }
    return bytes;
  } else if constexpr (is_unordered_map<T>::value || is_map<T>::value) {
    // A node holds the pair, its links and (unordered) the cached hash.
    size_t bytes = 0;
    if constexpr (is_unordered_map<T>::value) bytes += block(value.bucket_count() * sizeof(void*));
    for (const auto& [key, mapped] : value) {
      bytes += block(NODE_LINKS + sizeof(typename T::value_type)) + heap_bytes(key) + heap_bytes(mapped);
    }
    return bytes;
  } else if constexpr (is_shared_ptr<T>::value) {
    // The pointee with its control block, counted by each holder.
    if (!value) return 0;
    if constexpr (requires { kept_heap_bytes(*value); }) {
      // A type whose layout is private to its file counts itself too.
      return block(2 * sizeof(long)) + kept_heap_bytes(*value);
    } else {
      return block(sizeof(*value) + 2 * sizeof(long)) + heap_bytes(*value);
    }
  } else if constexpr (is_optional<T>::value) {
    return value ? heap_bytes(*value) : 0;
  } else if constexpr (is_pair_or_tuple<T>::value) {
    return std::apply([](const auto&... part) { return (size_t{0} + ... + heap_bytes(part)); }, value);
  } else {
    static_assert(std::is_trivially_copyable_v<T>,
                  "a kept value's type says what it holds: kept_members() or kept_heap_bytes()");
    return 0;
  }
}

// What a kept value is charged: its own size and what it holds.
template <class T>
size_t kept_bytes(const T& value) {
  return sizeof(T) + heap_bytes(value);
}

}  // namespace kiru::store

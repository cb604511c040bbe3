// A read-only list of JSON records, seen either as one contiguous run of values
// or through pointers to them, so that a changed copy of a long list can share
// the records it leaves as they are. It owns nothing: what it points at must
// outlive it. Anything that converts to std::span<const json::Value> converts to
// it, so callers holding a vector or a span pass it unchanged.
#pragma once
#include <concepts>
#include <cstddef>
#include <iterator>
#include <span>

#include "common/json.h"

namespace kiru::json {

class RecordList {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;

    iterator() = default;
    iterator(const RecordList* list, size_t at) : list_(list), at_(at) {}
    reference operator*() const { return (*list_)[at_]; }
    pointer operator->() const { return &(*list_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const RecordList* list_ = nullptr;
    size_t at_ = 0;
  };

  RecordList() = default;
  template <class R>
    requires std::convertible_to<R&&, std::span<const Value>>
  RecordList(R&& values)  // NOLINT: implicit on purpose
      : RecordList(std::span<const Value>(std::forward<R>(values))) {}
  RecordList(std::span<const Value> values) : values_(values.data()), size_(values.size()) {}  // NOLINT
  explicit RecordList(std::span<const Value* const> records) : refs_(records.data()), size_(records.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Value& operator[](size_t i) const { return refs_ != nullptr ? *refs_[i] : values_[i]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  const Value* values_ = nullptr;
  const Value* const* refs_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kiru::json

// An owned text of 16 bytes for records read in bulk: up to 15 bytes are held
// inline, a longer text in one heap block of exactly its size. A std::string is
// twice as large, and records of many short fields spend most of their memory on
// it; every fresh page of a large result costs a page fault.
//
// Reads like a string_view and converts to std::string and std::string_view
// where either is expected; compares with any text. Immutable in place: change it
// only by assigning a whole new text. Not thread-safe, like std::string.
#pragma once
#include <compare>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace kiru {

class CompactString;

// Anything that reads as a std::string_view, other than a CompactString.
template <class S>
concept TextLike = std::is_convertible_v<const S&, std::string_view> &&
                   !std::is_same_v<std::remove_cvref_t<S>, CompactString>;

class CompactString {
 public:
  static constexpr size_t INLINE_CAPACITY = 15;

  CompactString() noexcept { clear_inline(); }
  template <TextLike S>
  CompactString(const S& text) {  // NOLINT(google-explicit-constructor): a drop-in for std::string fields
    clear_inline();
    assign(std::string_view(text));
  }
  CompactString(const CompactString& other) : CompactString(other.view()) {}
  CompactString(CompactString&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.clear_inline();
  }
  ~CompactString() { release(); }

  CompactString& operator=(const CompactString& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  CompactString& operator=(CompactString&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.clear_inline();
    }
    return *this;
  }
  template <TextLike S>
  CompactString& operator=(const S& text) {
    assign(std::string_view(text));
    return *this;
  }

  // Replaces the text; `text` may point into this one.
  void assign(std::string_view text);
  void clear() noexcept {
    release();
    clear_inline();
  }

  bool empty() const noexcept { return size() == 0; }
  size_t size() const noexcept {
    return on_heap() ? heap_size() : INLINE_CAPACITY - static_cast<unsigned char>(bytes_[TAG]);
  }
  const char* data() const noexcept { return on_heap() ? heap_ptr() : bytes_; }
  // Always followed by a NUL byte.
  const char* c_str() const noexcept { return data(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }

  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  operator std::string() const { return str(); }                  // NOLINT(google-explicit-constructor)

  friend bool operator==(const CompactString& a, const CompactString& b) noexcept {
    return a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const CompactString& a, const CompactString& b) noexcept {
    return a.view() <=> b.view();
  }
  template <TextLike S>
  friend bool operator==(const CompactString& a, const S& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <TextLike S>
  friend std::strong_ordering operator<=>(const CompactString& a, const S& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::ostream& operator<<(std::ostream& os, const CompactString& s) { return os << s.view(); }

 private:
  // Inline: the text, NUL bytes, and in the last byte 15 minus the size (so a
  // 15-byte text ends in NUL too). On the heap: the block's address, its size, and
  // HEAP_TAG in the last byte.
  static constexpr size_t TAG = 15;
  static constexpr unsigned char HEAP_TAG = 0x80;

  // Copies n <= 16 bytes with overlapping fixed-size moves: most fields are short,
  // and a library call per field costs more than the copy.
  static void copy_short(char* dst, const char* src, size_t n) noexcept {
    if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, src, 8);
      std::memcpy(&tail, src + n - 8, 8);
      std::memcpy(dst, &head, 8);
      std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, src, 4);
      std::memcpy(&tail, src + n - 4, 4);
      std::memcpy(dst, &head, 4);
      std::memcpy(dst + n - 4, &tail, 4);
    } else if (n > 0) {
      dst[0] = src[0];
      dst[n / 2] = src[n / 2];
      dst[n - 1] = src[n - 1];
    }
  }
  bool on_heap() const noexcept { return static_cast<unsigned char>(bytes_[TAG]) == HEAP_TAG; }
  const char* heap_ptr() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  size_t heap_size() const noexcept {
    uint32_t n;
    std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
    return n;
  }
  void clear_inline() noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
    bytes_[TAG] = static_cast<char>(INLINE_CAPACITY);
  }
  void release() noexcept {
    if (on_heap()) delete[] heap_ptr();
  }

  alignas(8) char bytes_[16];
};

static_assert(sizeof(CompactString) == 16);

inline void CompactString::assign(std::string_view text) {
  const size_t n = text.size();
  if (n <= INLINE_CAPACITY) {
    char fresh[sizeof bytes_] = {};
    copy_short(fresh, text.data(), n);  // before release: `text` may be ours
    fresh[TAG] = static_cast<char>(INLINE_CAPACITY - n);
    release();
    std::memcpy(bytes_, fresh, sizeof bytes_);
    return;
  }
  if (n >= UINT32_MAX) throw std::length_error("CompactString: text longer than 4 GiB");
  char* block = new char[n + 1];
  std::memcpy(block, text.data(), n);
  block[n] = '\0';
  release();
  const auto size = static_cast<uint32_t>(n);
  std::memset(bytes_, 0, sizeof bytes_);
  std::memcpy(bytes_, &block, sizeof block);
  std::memcpy(bytes_ + sizeof block, &size, sizeof size);
  bytes_[TAG] = static_cast<char>(HEAP_TAG);
}

}  // namespace kiru

template <>
struct fmt::formatter<kiru::CompactString> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kiru::CompactString& s, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.view(), ctx);
  }
};

// A text of a field whose values are few and recur over many records (a
// category, a flow kind): each distinct text is held once for the whole process,
// and a field is a pointer to it, 8 bytes. At 100,000 records a std::string field
// of such a text cost 32 bytes, and a heap block besides for one over 15 bytes.
//
// Reads like a const std::string, to which it converts without a copy; compares
// with any text. Change it only by assigning a whole new text. The held texts are
// never freed: keep it to fields of few distinct values. Thread-safe.
#pragma once
#include <compare>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "common/compact_string.h"

namespace kiru {

class InternedText;

namespace interned_detail {
// The held copy of `text`, made on its first use.
const std::string& intern(std::string_view text);
const std::string& empty_text() noexcept;
}  // namespace interned_detail

// Anything that reads as a std::string_view, other than an InternedText.
template <class S>
concept InternableText = (std::is_convertible_v<const S&, std::string_view> ||
                          std::is_same_v<std::remove_cvref_t<S>, CompactString>) &&
                         !std::is_same_v<std::remove_cvref_t<S>, InternedText>;

class InternedText {
 public:
  InternedText() noexcept : text_(&interned_detail::empty_text()) {}
  template <InternableText S>
  InternedText(const S& text)  // NOLINT(google-explicit-constructor): a drop-in for std::string fields
      : text_(&interned_detail::intern(std::string_view(text))) {}

  template <InternableText S>
  InternedText& operator=(const S& text) {
    text_ = &interned_detail::intern(std::string_view(text));
    return *this;
  }
  void clear() noexcept { text_ = &interned_detail::empty_text(); }

  const std::string& str() const noexcept { return *text_; }
  std::string_view view() const noexcept { return *text_; }
  bool empty() const noexcept { return text_->empty(); }
  size_t size() const noexcept { return text_->size(); }
  const char* data() const noexcept { return text_->data(); }
  const char* c_str() const noexcept { return text_->c_str(); }

  operator const std::string&() const noexcept { return *text_; }  // NOLINT(google-explicit-constructor)
  operator std::string_view() const noexcept { return *text_; }    // NOLINT(google-explicit-constructor)

  // One held copy per text: equal texts are the same pointer.
  friend bool operator==(const InternedText& a, const InternedText& b) noexcept { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const InternedText& a, const InternedText& b) noexcept {
    return a.view() <=> b.view();
  }
  template <InternableText S>
  friend bool operator==(const InternedText& a, const S& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <InternableText S>
  friend std::strong_ordering operator<=>(const InternedText& a, const S& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::ostream& operator<<(std::ostream& os, const InternedText& s) { return os << s.view(); }

 private:
  const std::string* text_;
};

static_assert(sizeof(InternedText) == sizeof(void*));

}  // namespace kiru

template <>
struct fmt::formatter<kiru::InternedText> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kiru::InternedText& s, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.view(), ctx);
  }
};

/*
 * Builds merchant keys in two ways that must give the same key for ASCII text: a byte loop for
 * pure ASCII, and a decode, upper-case and filter pass for everything else.
 */
#include "analytics/merchant_key.h"

#include <algorithm>

#include "common/text.h"

namespace kiru::analytics {

namespace {

// The same key for pure ASCII without the Unicode round trip: answers group
// hundreds of thousands of descriptions per question.
std::string ascii_merchant_key(std::string_view description) {
  std::string kept;
  kept.reserve(description.size());
  bool pending_blank = false;
  for (char c : description) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == ' ') {
      // A blank is only remembered here and written before the next kept character, so none leads,
      // trails or doubles: "Joe's  Cafe #12 " gives "JOES CAFE 12".
      pending_blank = !kept.empty();
    } else if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) {
      if (pending_blank) kept += ' ';
      pending_blank = false;
      kept += upper;
    }
  }
  return kept;
}

}  // namespace

std::string normalize_merchant_key(std::string_view description) {
  if (std::all_of(description.begin(), description.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_merchant_key(description);
  }
  // Upper-casing comes before the filter because it can lengthen the text, and ill-formed bytes
  // are replaced first so that the decoding gets valid UTF-8.
  const std::u32string upper = text::to_u32(text::to_upper(text::lossy_utf8(description)));
  std::u32string kept;
  kept.reserve(upper.size());
  bool pending_blank = false;
  for (char32_t c : upper) {
    if (c == U' ') {
      pending_blank = !kept.empty();
    } else if (text::is_alphanumeric(c)) {
      if (pending_blank) kept += U' ';
      pending_blank = false;
      kept += c;
    }
  }
  return text::from_u32(kept);
}

}  // namespace kiru::analytics

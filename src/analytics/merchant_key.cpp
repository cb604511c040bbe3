#include "analytics/merchant_key.h"

#include "common/text.h"

namespace kiru::analytics {

std::string normalize_merchant_key(std::string_view description) {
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

/*
 * Compares two category names loosely, in both directions.
 */
#include "questions/answer_blocks.h"

#include <string>

#include "common/text.h"

namespace kiru::questions {

bool category_matches(std::string_view category, std::string_view asked) {
  // Needed because the last test would otherwise succeed: an empty text is found in any text.
  if (category.empty()) return false;
  const std::string have = text::to_lower(category);
  const std::string want = text::to_lower(asked);
  return have == want || have.find(want) != std::string::npos || want.find(have) != std::string::npos;
}

}  // namespace kiru::questions

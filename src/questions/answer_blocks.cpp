#include "questions/answer_blocks.h"

#include <fmt/format.h>

#include "common/text.h"
#include "common/time.h"

namespace kiru::questions {

namespace {

std::string month_key_of(date::year_month ym) {
  return fmt::format("{}-{:02}", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
}

}  // namespace

std::string current_month_key() {
  const auto today = time::today();
  return month_key_of(today.year() / today.month());
}

std::string previous_month_key() {
  const auto today = time::today();
  return month_key_of(today.year() / today.month() - date::months{1});
}

bool category_matches(std::string_view category, std::string_view asked) {
  if (category.empty()) return false;
  const std::string have = text::to_lower(category);
  const std::string want = text::to_lower(asked);
  return have == want || have.find(want) != std::string::npos || want.find(have) != std::string::npos;
}

}  // namespace kiru::questions

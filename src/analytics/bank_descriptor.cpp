/*
 * Turns a bank's raw description into readable parts by trying readings from the most specific to
 * the loosest. The ACH reading needs both an originator and an entry description; if either is
 * empty, the online transfer wording is tried, then merchant name cleaning. When cleaning leaves
 * nothing, the trimmed text itself is shown.
 */
#include "analytics/bank_descriptor.h"

#include <fmt/format.h>

#include <array>

#include "analytics/name_cleaning.h"
#include "common/text.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

std::string_view originator_candidate(std::string_view t) {
  for (auto marker : {"DES:"sv, "DES :"sv}) {
    const size_t p = t.find(marker);
    // A marker at the very start has no originator before it, so it does not count.
    if (p != std::string_view::npos && p > 0) return text::trim(t.substr(0, p));
  }
  return {};
}

// The entry description runs from "DES:" to the first field marker that follows it.
std::string_view entry_candidate(std::string_view t) {
  const size_t des = t.find("DES:"sv);
  if (des == std::string_view::npos) return {};
  const auto after = t.substr(des + 4);
  // Markers are tried in the listed order, whatever their positions. In "ACME DES:PAYROLL ID:9"
  // there is no "INDN:", so "ID:" ends the entry at "PAYROLL".
  for (auto marker : {"INDN:"sv, "ID:"sv, " CO"sv}) {
    const size_t p = after.find(marker);
    if (p != std::string_view::npos && p > 0) return text::trim(after.substr(0, p));
  }
  return {};
}

}  // namespace

ParsedDescriptor parse_bank_descriptor(std::string_view description) {
  const auto t = text::trim(description);
  const auto originator = originator_candidate(t);
  const auto entry = entry_candidate(t);
  if (!originator.empty() && !entry.empty()) {
    // Leading colons are dropped from the display only: "ACME DES::PAY ID:9" keeps ":PAY" as its
    // entry and shows "ACME --- PAY".
    auto shown = entry;
    while (!shown.empty() && shown.front() == ':') shown.remove_prefix(1);
    shown = text::trim(shown);
    return {std::string(originator), std::string(entry),
            fmt::format("{} --- {}", originator, shown)};
  }
  if (text::ascii_lower(t).starts_with("online banking transfer")) {
    return {"Online Banking", "Transfer between accounts", "Transfer between your accounts"};
  }
  std::string name = normalize_merchant_name(t);
  if (!name.empty()) {
    std::string display = name;
    return {std::move(name), {}, std::move(display)};
  }
  return {{}, {}, std::string(t)};
}

}  // namespace kiru::analytics

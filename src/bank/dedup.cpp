#include "bank/dedup.h"
#include "bank/dedup_testing.h"

#include "common/numbers.h"

namespace kiru::bank {

void collect_posted_dedup_keys(const std::vector<BankTransaction>& txs, PostedSet& posted) {
  store::collect_posted_keys_of(txs, posted);
}
void drop_pending_with_posted_twin(std::vector<BankTransaction>& txs, const PostedSet& posted) {
  store::drop_pending_twins_of(txs, posted);
}

bool keep_json_ids_not_in_set(const json::Value& item, const std::unordered_set<std::string>& ids) {
  auto id = json::opt_string(item, "id");
  return id && !id->empty() && !ids.contains(*id);
}

std::vector<std::string> format_category_spend_lines(const std::map<std::string, double>& amounts,
                                                     const std::map<std::string, double>& outliers) {
  std::vector<std::string> lines;
  lines.reserve(amounts.size());
  for (const auto& [label, amount] : amounts) {
    auto it = outliers.find(label);
    if (it != outliers.end() && it->second > 0) {
      const double x = it->second;
      lines.push_back(fmt::format(
          "- {}: ${} (includes ${} from one-time outlier purchases \u2014 recurring spend is ${})",
          label, numbers::money_text(amount), numbers::money_text(x),
          numbers::money_text(amount - x)));
    } else {
      lines.push_back(fmt::format("- {}: ${}", label, numbers::money_text(amount)));
    }
  }
  return lines;
}

}  // namespace kiru::bank

#include "bank/dedup.h"

#include <algorithm>

#include "common/numbers.h"

namespace kiru::bank {
namespace {

// Each text is preceded by its length, so no two different triples share a key.
void encode_key(std::string& out, std::string_view account_id, std::string_view date,
                std::string_view amount) {
  std::string_view u = unsigned_amount(amount);
  out.clear();
  out.reserve(account_id.size() + date.size() + u.size() + 24);
  for (std::string_view part : {account_id, date, u}) {
    out.append(std::to_string(part.size()));
    out.push_back(':');
    out.append(part);
  }
}

template <class Tx>
void collect(const std::vector<Tx>& txs, PostedSet& posted) {
  for (const Tx& tx : txs) {
    if (tx.status == "posted") posted.insert(tx.account_id, tx.date, tx.amount);
  }
}

template <class Tx>
void drop(std::vector<Tx>& txs, const PostedSet& posted) {
  if (posted.empty()) return;
  std::erase_if(txs, [&posted](const Tx& tx) {
    return tx.status == "pending" && posted.contains(tx.account_id, tx.date, tx.amount);
  });
}

}  // namespace

std::string_view unsigned_amount(std::string_view amount) {
  size_t n = amount.find_first_not_of('-');
  return n == std::string_view::npos ? std::string_view() : amount.substr(n);
}

void PostedSet::insert(std::string_view account_id, std::string_view date, std::string_view amount) {
  std::string key;
  encode_key(key, account_id, date, amount);
  keys_.insert(std::move(key));
}

bool PostedSet::contains(std::string_view account_id, std::string_view date,
                         std::string_view amount) const {
  thread_local std::string scratch;  // lookups reuse one buffer per thread
  encode_key(scratch, account_id, date, amount);
  return keys_.contains(scratch);
}

void collect_posted_dedup_keys(const std::vector<BankTransaction>& txs, PostedSet& posted) {
  collect(txs, posted);
}
void collect_posted_dedup_keys(const std::vector<store::CachedTransaction>& txs, PostedSet& posted) {
  collect(txs, posted);
}
void drop_pending_with_posted_twin(std::vector<BankTransaction>& txs, const PostedSet& posted) {
  drop(txs, posted);
}
void drop_pending_with_posted_twin(std::vector<store::CachedTransaction>& txs,
                                   const PostedSet& posted) {
  drop(txs, posted);
}

std::unordered_map<std::string, std::string> collect_account_types_by_id(
    const std::vector<json::Value>& accounts) {
  std::unordered_map<std::string, std::string> types;
  for (const json::Value& account : accounts) {
    auto id = json::opt_string(account, "id");
    if (!id) continue;
    types[std::move(*id)] = json::get_string(account, "type");
  }
  return types;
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
          label, numbers::format_fixed(amount, 2), numbers::format_fixed(x, 2),
          numbers::format_fixed(amount - x, 2)));
    } else {
      lines.push_back(fmt::format("- {}: ${}", label, numbers::format_fixed(amount, 2)));
    }
  }
  return lines;
}

}  // namespace kiru::bank

#include "analysis/classified_snapshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "analysis/analysis_record.h"
#include "analysis/planner_lists.h"
#include "analysis/slices.h"
#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/tx_members.h"
#include "categorize/categorizer.h"
#include "common/text.h"
#include "common/time.h"
#include "merchants/merchant_store.h"

namespace kiru::analysis {

namespace {

constexpr std::array<std::string_view, 11> SUBSCRIPTION_GROUP_WORDS = {
    "subscription", "membership", "stream", "saas",  "hosting", "cloud",
    "storage",      "music",      "video",  "gym",   "fitness",
};

// The profile member when a non-empty text.
std::optional<std::string> profile_text(const json::Value* profile, std::string_view key) {
  if (profile == nullptr) return std::nullopt;
  const json::Value* member = json::find(*profile, key);
  if (member == nullptr || !member->is_string() || member->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

std::string month_key(date::year_month ym) {
  return fmt::format("{:04}-{:02}", static_cast<int>(ym.year()),
                     static_cast<unsigned>(ym.month()));
}

json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

double sum_amounts(std::span<const json::Value> items) {
  double total = 0.0;
  for (const auto& item : items) total += planner_number(item, "amount");
  return total;
}

std::unordered_set<std::string> uppercase_merchants(std::span<const json::Value> items) {
  std::unordered_set<std::string> out;
  collect_uppercase_merchants(items, out);
  return out;
}

bool is_uncounted_category(std::string_view category) {
  const std::string_view trimmed = text::trim(category);
  return text::ascii_iequals(trimmed, "Tax") || text::ascii_iequals(trimmed, "Loan & Debt");
}

// The records come newest first, so the rows mostly are already in order; a
// stable sort leaves an ordered list as it is.
void sort_rows_by_date_desc(analytics::ReportItems& rows) {
  const bool ordered = std::is_sorted(rows.begin(), rows.end(), [](const json::Value& a, const json::Value& b) {
    return analytics::date_text(a) > analytics::date_text(b);
  });
  if (!ordered) analytics::sort_by_date_desc(rows);
}


// Above this many records per slice the snapshot scans slices on threads.
constexpr size_t SNAPSHOT_CHUNK_RECORDS = 16384;
constexpr size_t SNAPSHOT_MAX_THREADS = 4;

struct ScanContext {
  const json::Value& profiles;
  const store::TxIntelligenceMap& intel;
  std::unordered_set<std::string> income_merchants;
  std::unordered_set<std::string> recurring_merchants;
  std::string current_key;
  std::string previous_key;
};

// An outflow counted into the current and previous month's category spending.
struct CountedSpend {
  std::string category;
  std::string_view month;
  double spent;
};

struct RecordScan {
  analytics::ReportItems income;
  analytics::ReportItems expense;
  std::vector<CountedSpend> counted;  // in record order
};

RecordScan scan_records(std::span<const json::Value> records, const ScanContext& context) {
  RecordScan out;
  const analytics::IncomeTokens no_tokens;
  // Many rows share a description: clean it, test the merchant sets and look up
  // the display name once per distinct text.
  struct MerchantFacts {
    std::string merchant;
    bool income_merchant = false;
    bool recurring_merchant = false;
    std::optional<std::string> name;
  };
  std::unordered_map<std::string_view, MerchantFacts> facts_by_description;

  for (const auto& record : records) {
    if (analytics::tx_text(record, "status") == "pending") continue;
    const analytics::FlowFields flow = analytics::flow_fields(record);
    auto found = facts_by_description.find(flow.description);
    if (found == facts_by_description.end()) {
      MerchantFacts facts;
      facts.merchant = analytics::normalize_merchant_name(flow.description);
      const std::string key = text::ascii_upper(facts.merchant);
      facts.income_merchant = context.income_merchants.contains(key);
      facts.recurring_merchant = context.recurring_merchants.contains(key);
      found = facts_by_description.emplace(flow.description, std::move(facts)).first;
    }
    MerchantFacts& facts = found->second;
    const std::string& merchant = facts.merchant;
    if (merchant.empty()) continue;
    const std::string_view date = analytics::tx_text(record, "date");
    const std::string id(analytics::tx_text(record, "id"));
    auto [category, subcategory] = analytics::category_and_subcategory_for_tx(context.intel, id);

    const auto make_row = [&](double amount) {
      if (!facts.name) facts.name = merchant_display_name(merchant, context.profiles);
      // Members go in already in key order, so each lands at the end.
      json::Value row = json::Value::object();
      auto& members = row.get_ref<json::Value::object_t&>();
      members.emplace_hint(members.end(), "amount", amount);
      members.emplace_hint(members.end(), "category", std::move(category));
      members.emplace_hint(members.end(), "date", date);
      members.emplace_hint(members.end(), "id", id);
      members.emplace_hint(members.end(), "merchant", merchant);
      members.emplace_hint(members.end(), "name", *facts.name);
      members.emplace_hint(members.end(), "source", "backend_classified");
      members.emplace_hint(members.end(), "subcategory", std::move(subcategory));
      members.emplace_hint(members.end(), "tx_type", flow.tx_type);
      return row;
    };

    if (const auto received = analytics::is_income_inflow(flow, no_tokens)) {
      if (analytics::is_transfer_or_investment_category(category)) continue;
      if (facts.income_merchant) continue;
      out.income.push_back(make_row(*received));
      continue;
    }
    const auto spent = analytics::is_spending_outflow(flow);
    if (!spent) continue;
    if (facts.recurring_merchant) continue;
    if (analytics::is_transfer_or_investment_category(category) ||
        text::ascii_iequals(category, "Income")) {
      continue;
    }
    if (date.size() >= 7 && !is_uncounted_category(category)) {
      const std::string_view month = date.substr(0, 7);
      if (month == context.current_key || month == context.previous_key) {
        out.counted.push_back({category, month, *spent});
      }
    }
    out.expense.push_back(make_row(*spent));
  }
  return out;
}

}  // namespace

bool is_subscription_like_item(const json::Value& item, const json::Value& profiles) {
  const std::string category = text::ascii_lower(json::get_string(item, "category"));
  const std::string merchant = json::get_string(item, "merchant");
  const json::Value* profile = json::find(profiles, merchant);
  std::optional<std::string> type = profile_text(profile, "merchant_type");
  std::optional<std::string> group = profile_text(profile, "functional_group");
  if (!type || !group) {
    if (auto known = merchants::lookup_merchant(merchant)) {
      if (!type) type = known->merchant_type;
      if (!group) group = known->functional_group;
    }
  }
  const std::string merchant_type = text::ascii_lower(type.value_or(""));
  const std::string functional_group = text::ascii_lower(group.value_or(""));
  if (merchant_type == "subscription") return true;
  if (text::contains(category, "subscription") || text::contains(category, "software")) return true;
  for (const auto word : SUBSCRIPTION_GROUP_WORDS) {
    if (text::contains(functional_group, word)) return true;
  }
  return false;
}

analytics::ReportItems collect_subscription_items(std::span<const json::Value> items,
                                                  const json::Value& profiles) {
  analytics::ReportItems out;
  for (const auto& item : items) {
    if (is_subscription_like_item(item, profiles)) out.push_back(item);
  }
  return out;
}

analytics::ReportItems spending_category_entries(std::vector<analytics::TotalPair>&& totals,
                                                 double month_count) {
  analytics::ReportItems out;
  out.reserve(totals.size());
  for (auto& [category, total] : totals) {
    out.push_back({{"category", std::move(category)}, {"monthly_amount", total / month_count}});
  }
  totals.clear();
  analytics::stable_sort_by_key_desc(
      out, [](const json::Value& entry) { return planner_number(entry, "monthly_amount"); });
  return out;
}

json::Value build_classified_snapshot(std::span<const json::Value> records,
                                      const json::Value& profiles,
                                      std::span<const json::Value> income,
                                      std::span<const json::Value> recurring,
                                      const store::TxIntelligenceMap& intel) {
  const size_t chunks = std::clamp<size_t>(records.size() / SNAPSHOT_CHUNK_RECORDS, 1, SNAPSHOT_MAX_THREADS);
  return build_classified_snapshot(records, profiles, income, recurring, intel, chunks);
}

json::Value build_classified_snapshot(std::span<const json::Value> records,
                                      const json::Value& profiles,
                                      std::span<const json::Value> income,
                                      std::span<const json::Value> recurring,
                                      const store::TxIntelligenceMap& intel, size_t chunks) {
  const std::string merchant_revision = merchants::merchant_revision();
  analytics::ReportItems subscriptions = collect_subscription_items(recurring, profiles);
  const date::year_month current{time::today().year(), time::today().month()};
  const ScanContext context{profiles, intel, uppercase_merchants(income), uppercase_merchants(recurring),
                            month_key(current), month_key(current - date::months{1})};

  // Contiguous slices scanned at once, then joined in record order, so rows, first-seen category
  // order and every sum come out as one pass over all records gives them.
  std::vector<RecordScan> scans(std::clamp<size_t>(chunks, 1, std::max<size_t>(records.size(), 1)));
  for_each_slice(records.size(), scans.size(), [&](size_t i, size_t begin, size_t end) {
    scans[i] = scan_records(records.subspan(begin, end - begin), context);
  });

  analytics::ReportItems one_time_income;
  analytics::ReportItems one_time_expense;
  std::unordered_set<std::string> counted_months;
  std::vector<analytics::TotalPair> category_totals;  // first-seen order
  std::unordered_map<std::string, size_t> category_index;
  double counted_spending = 0.0;
  size_t income_rows = 0;
  size_t expense_rows = 0;
  for (const auto& scan : scans) {
    income_rows += scan.income.size();
    expense_rows += scan.expense.size();
  }
  one_time_income.reserve(income_rows);
  one_time_expense.reserve(expense_rows);
  for (auto& scan : scans) {
    for (const auto& counted : scan.counted) {
      counted_months.emplace(counted.month);
      const auto [it, added] = category_index.try_emplace(counted.category, category_totals.size());
      if (added) category_totals.emplace_back(counted.category, 0.0);
      category_totals[it->second].second += counted.spent;
      counted_spending += counted.spent;
    }
    std::move(scan.income.begin(), scan.income.end(), std::back_inserter(one_time_income));
    std::move(scan.expense.begin(), scan.expense.end(), std::back_inserter(one_time_expense));
    scan = RecordScan();
  }

  sort_rows_by_date_desc(one_time_income);
  sort_rows_by_date_desc(one_time_expense);
  const double month_count = counted_months.empty() ? 1.0 : static_cast<double>(counted_months.size());
  const double variable_spend = counted_months.empty() ? 0.0 : counted_spending / month_count;
  const double income_total = sum_amounts(income);
  const double recurring_total = sum_amounts(recurring);
  const double subscription_total = sum_amounts(subscriptions);

  json::Value snapshot = json::Value::object();
  snapshot["schema_version"] = SNAPSHOT_SCHEMA_VERSION;
  snapshot["generated_at"] = time::rfc3339_utc(time::now(), time::Fraction::Auto);
  snapshot["metadata"] = {
      {"merchant_revision", merchant_revision},
      {"intelligence_revision", store::compute_intelligence_fingerprint()},
      {"categorizer_version", categorize::categorizer_version()},
  };
  snapshot["spending_categories"] =
      spending_category_entries(std::move(category_totals), month_count);
  snapshot["totals"] = {
      {"monthly_income_total", finite_or_null(income_total)},
      {"monthly_recurring_total", finite_or_null(recurring_total)},
      {"monthly_subscription_total", finite_or_null(subscription_total)},
      {"variable_spend_total", finite_or_null(variable_spend)},
      {"estimated_free_cash", finite_or_null(income_total - recurring_total - variable_spend)},
  };
  snapshot["groups"] = {
      {"income_streams", json::Value::array_t(income.begin(), income.end())},
      {"recurring_charges", json::Value::array_t(recurring.begin(), recurring.end())},
      {"subscriptions", std::move(subscriptions)},
      {"one_time_income", std::move(one_time_income)},
      {"one_time_expense", std::move(one_time_expense)},
  };
  return snapshot;
}

}  // namespace kiru::analysis

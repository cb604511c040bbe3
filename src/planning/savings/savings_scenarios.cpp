/*
 * Turns detector reports into one savings report: filtered lists plus ranked suggestions that each
 * carry an input for the simulator. suggest_savings_scenarios is the entry; it forms a basis key,
 * reads the cached rows and asks the kept report for that key, with savings_report_of as the
 * builder. The builder runs the detectors and hands their output to assemble_savings_report, which
 * first filters the lists and then draws the suggestions from them. Fields missing from a detector
 * report become null, zero or an empty list rather than an error.
 */
#include "planning/savings/savings_scenarios.h"
#include "planning/savings/savings_scenarios_testing.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "analytics/category_spending.h"
#include "analytics/drip_spending.h"
#include "analytics/duplicate_services.h"
#include "analytics/money_text.h"
#include "analytics/record_fields.h"
#include "analytics/recurring_charges.h"
#include "common/numbers.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "merchants/recurring_lookup.h"
#include "planning/simulator/simulator_inputs.h"
#include "store/cached_transactions.h"
#include "store/kept_reads.h"

namespace kiru::planning {
namespace {

constexpr std::array<std::string_view, 7> EXCLUDED_SAVING_CATEGORIES = {
    "Income", "Transfers & Fees", "Housing", "Loan & Debt", "Tax", "Insurance", "Investments"};
constexpr size_t MAX_SAVING_CATEGORIES = 8;
constexpr size_t MAX_SUGGESTIONS = 12;

// The returned view points into the item's own string, so it holds only while that item lives
// unchanged; code that keeps the text copies it into a std::string. Absent and non-text values
// both give nullopt.
std::optional<std::string_view> key_text(const json::Value& item, std::string_view key) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}
// Amounts are read as text. A field that is absent or holds a JSON number is parsed as "0", so
// such an entry misses the minimum set for drip, category and subscription suggestions.
double key_money(const json::Value& item, std::string_view key) {
  return analytics::parse_money_text(key_text(item, key).value_or("0"));
}
json::Value key_copy(const json::Value& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  return it == item.end() ? json::Value(nullptr) : *it;
}
// Gives a reference into the item or to one static empty array, so callers can loop without a test
// and without a dangling reference. The item must outlive the loop.
const json::Value& key_array(const json::Value& item, std::string_view key) {
  static const json::Value empty = json::Value::array();
  if (!item.is_object()) return empty;
  auto it = item.find(key);
  return it != item.end() && it->is_array() ? *it : empty;
}

json::Value savings_suggestion(double impact, std::string detail, std::string label, json::Value scenario,
                       std::string_view source) {
  return json::Value{{"annual_impact", impact},
                     {"detail", std::move(detail)},
                     {"label", std::move(label)},
                     {"scenario", std::move(scenario)},
                     {"source", source}};
}
json::Value forward_scenario(std::string_view type) {
  return json::Value{{"direction", "Forward"}, {"scenario_type", type}};
}

json::Value savings_report_of(const std::vector<store::CachedTransaction>& rows, const SimulatorBasisKey& key);

store::KeptRead<json::Value, SimulatorBasisKey> g_kept_report(store::KeptFollows::transactions);

}  // namespace

json::Value assemble_savings_report(const SavingsSources& sources, const analysis::MerchantProfileLookup& lookup) {
  json::Value subscriptions = json::Value::array();
  for (const auto& charge : key_array(sources.recurring_report, "recurring_charges")) {
    auto cancellable = charge.is_object() ? charge.find("cancellable") : charge.end();
    // Demands an explicit true: a charge whose flag is absent, false or not a boolean is passed
    // over.
    if (!charge.is_object() || cancellable == charge.end() || !cancellable->is_boolean() || !cancellable->get<bool>()) {
      continue;
    }
    std::string merchant(key_text(charge, "merchant").value_or(""));
    std::string display = merchant;
    if (lookup) {
      if (auto profile = lookup(merchant)) display = profile->display_name;
    }
    subscriptions.push_back(json::Value{{"amount", key_copy(charge, "amount")},
                                        {"annual_cost", key_copy(charge, "annual_cost")},
                                        {"display_name", display},
                                        {"frequency", key_copy(charge, "frequency")},
                                        {"merchant", key_copy(charge, "merchant")}});
  }

  json::Value categories = json::Value::array();
  for (const auto& entry : key_array(sources.category_report, "spending_by_category")) {
    // The cap counts entries kept, not entries read, so excluded categories take no slot: with
    // three excluded among the first eleven, the other eight fill the list. Which eight are kept
    // follows the order of the category report.
    if (categories.size() >= MAX_SAVING_CATEGORIES) break;
    const std::string_view name = key_text(entry, "category").value_or("");
    if (std::ranges::find(EXCLUDED_SAVING_CATEGORIES, name) != EXCLUDED_SAVING_CATEGORIES.end()) continue;
    const double amount = key_money(entry, "amount");
    categories.push_back(json::Value{{"category", key_copy(entry, "category")},
                                     {"monthly_amount", analytics::format_dollars(amount)},
                                     {"monthly_amount_raw", amount}});
  }

  json::Value drips = json::Value::array();
  for (const auto& d : key_array(sources.drip_report, "drip_charges")) {
    drips.push_back(json::Value{{"annual_total", key_copy(d, "annual_total")},
                                {"frequency_per_month", key_copy(d, "frequency_per_month")},
                                {"merchant", key_copy(d, "merchant")},
                                {"monthly_total", key_copy(d, "monthly_total")}});
  }

  json::Value duplicates = json::Value::array();
  for (const auto& g : key_array(sources.duplicate_report, "duplicate_groups")) {
    duplicates.push_back(json::Value{{"functional_group", key_copy(g, "functional_group")},
                                     {"potential_savings", key_copy(g, "potential_savings")},
                                     {"services", key_copy(g, "services")}});
  }

  // The order of the next four loops matters twice: the subscription loop looks at what the
  // earlier ones found, and the stable sort leaves equal impacts in this order.
  std::vector<json::Value> found;
  for (const auto& g : duplicates) {
    const json::Value& services = key_array(g, "services");
    if (services.size() < 2) continue;
    // The suggestion drops one service, the cheapest (the group's saving keeps the
    // dearest), and saves what that one costs.
    const json::Value* dropped = &services[0];
    for (const json::Value& service : services) {
      // Strictly less, so the first of equally cheap services is chosen. With yearly costs of 120,
      // 60 and 90 the second is dropped and the suggestion saves 60.
      if (key_money(service, "annual_cost") < key_money(*dropped, "annual_cost")) dropped = &service;
    }
    const double saving = key_money(*dropped, "annual_cost");
    json::Value scenario = forward_scenario("CancelSubscription");
    scenario["merchant"] = key_copy(*dropped, "merchant");
    found.push_back(savings_suggestion(
        saving, fmt::format("{} overlapping services — save ${}/yr", services.size(), numbers::format_fixed(saving, 0)),
        fmt::format("Drop duplicate {} service", key_text(g, "functional_group").value_or("")), std::move(scenario),
        "duplicate_services"));
  }
  for (const auto& d : drips) {
    const double annual = key_money(d, "annual_total");
    // The negated form also skips a NaN amount, since comparing NaN with 200 is false. Exactly 200
    // passes.
    if (!(annual >= 200.0)) continue;
    json::Value scenario = forward_scenario("InvestInstead");
    scenario["merchant"] = key_copy(d, "merchant");
    // The impact used for ranking is the plain yearly total, while the text shows that total times
    // 1.05: a habit of 200 a year ranks at 200 and reads $210/yr.
    found.push_back(savings_suggestion(annual,
                               fmt::format("{}/mo — ${}/yr if invested", key_text(d, "monthly_total").value_or("$0"),
                                           numbers::format_fixed(annual * 1.05, 0)),
                               fmt::format("Invest your {} habit", key_text(d, "merchant").value_or("")),
                               std::move(scenario), "drip_spending"));
  }
  for (const auto& c : categories) {
    const double monthly = c["monthly_amount_raw"].get<double>();
    if (!(monthly >= 100.0)) continue;
    // 30% of a month's spending over twelve months: 100 a month gives 360 a year. The scenario
    // carries the cut as 30.0, a percentage, so this factor, that amount and the label have to
    // change together.
    const double saving = monthly * 0.3 * 12.0;
    json::Value scenario = forward_scenario("ReduceSpending");
    scenario["category"] = c["category"];
    scenario["amount"] = 30.0;
    found.push_back(savings_suggestion(saving,
                               fmt::format("Currently {}/mo — save ${}/yr", key_text(c, "monthly_amount").value_or("$0"),
                                           numbers::format_fixed(saving, 0)),
                               fmt::format("Cut {} by 30%", key_text(c, "category").value_or("")),
                               std::move(scenario), "spending_category"));
  }
  for (const auto& s : subscriptions) {
    const std::string merchant(key_text(s, "merchant").value_or(""));
    // Skips a merchant already named by a duplicate, drip or earlier subscription suggestion, so
    // the same cost is not offered twice. Category scenarios have no merchant; key_copy gives null
    // for them, which matches nothing here.
    const bool named = std::ranges::any_of(found, [&](const json::Value& f) {
      const json::Value& m = key_copy(f["scenario"], "merchant");
      return m.is_string() && m.get_ref<const std::string&>() == merchant;
    });
    if (named) continue;
    const double annual = key_money(s, "annual_cost");
    if (!(annual >= 50.0)) continue;
    json::Value scenario = forward_scenario("CancelSubscription");
    scenario["merchant"] = merchant;
    found.push_back(savings_suggestion(annual,
                               fmt::format("{} {} — save ${}/yr", key_text(s, "amount").value_or("$0"),
                                           key_text(s, "frequency").value_or("monthly"), numbers::format_fixed(annual, 0)),
                               fmt::format("Cancel {}", key_text(s, "display_name").value_or(merchant)),
                               std::move(scenario), "subscription"));
  }
  // Must come before the cut to twelve, or a large saving found late could be lost. Being stable,
  // it keeps a duplicate-service suggestion ahead of a subscription with the same impact.
  std::ranges::stable_sort(found, [](const json::Value& a, const json::Value& b) {
    return a["annual_impact"].get<double>() > b["annual_impact"].get<double>();
  });
  if (found.size() > MAX_SUGGESTIONS) found.resize(MAX_SUGGESTIONS);
  // Sorted by the exact yearly amount, shown to the cent.
  for (json::Value& suggestion : found) {
    suggestion["annual_impact"] = numbers::round_cents(suggestion["annual_impact"].get<double>());
  }

  json::Value incomes = json::Value::array();
  for (const auto& stream : sources.income_streams) {
    incomes.push_back(json::Value{{"amount", stream.amount}, {"frequency", stream.frequency}, {"source", stream.name}});
  }
  return json::Value{{"cancellable_subscriptions", std::move(subscriptions)},
                     {"drip_habits", std::move(drips)},
                     {"duplicate_services", std::move(duplicates)},
                     {"income_sources", std::move(incomes)},
                     {"suggested_scenarios", json::Value(std::move(found))},
                     {"top_spending_categories", std::move(categories)}};
}

namespace {

// The first and the last day of the last 30 days, up to today, as "YYYY-MM-DD".
std::pair<std::string, std::string> last_30_days() {
  // Works in day numbers so that the subtraction crosses month and year ends correctly. Both ends
  // count, so on the 31st of a month the range opens on the 1st.
  const int64_t today = time::days_from_civil(time::today());
  return {time::format_ymd(time::civil_from_days(today - 30)), time::format_ymd(time::civil_from_days(today))};
}

json::Value savings_report_of(const std::vector<store::CachedTransaction>& rows, const SimulatorBasisKey& key) {
  // Accounts and income tokens come from the key, so the report matches the key it is kept under.
  // txs owns the records behind the span and must stay unchanged while the detectors run.
  const std::vector<analytics::RecordFields> txs = cached_transactions_to_fields(rows, key.accounts);
  const std::span<const analytics::RecordFields> all(txs);
  const analytics::RecurringProfileLookup recurring = merchants::recurring_profile_lookup();
  SavingsSources sources;
  sources.recurring_report = analytics::detect_recurring_charges(all, recurring);
  sources.drip_report = analytics::detect_drip_spending(all);
  // Has to run after the recurring detector, because it takes that report by pointer.
  sources.duplicate_report = analytics::detect_duplicate_services(all, &sources.recurring_report, recurring);
  // The figures are shown per month, so the category report covers one month.
  const auto [first, last] = last_30_days();
  std::vector<analytics::RecordFields> month;
  for (const analytics::RecordFields& tx : txs) {
    if (tx.date >= first && tx.date <= last) month.push_back(tx);
  }
  sources.category_report = analytics::spending_by_category(std::span<const analytics::RecordFields>(month));
  sources.income_streams = analysis::detect_income_streams(all, key.income_tokens);
  return assemble_savings_report(sources, merchants::lookup_merchant);
}

}  // namespace

std::vector<json::Value> transactions_of_last_30_days(std::span<const json::Value> transactions) {
  const auto [first, last] = last_30_days();
  std::vector<json::Value> out;
  for (const auto& tx : transactions) {
    auto date = key_text(tx, "date");
    if (date && *date >= first && *date <= last) out.push_back(tx);
  }
  return out;
}

Result<json::Value> suggest_savings_scenarios() {
  if (store::ensure_cached_shared()->empty()) return fail(std::string(NO_CACHED_TRANSACTIONS));
  // The report rests on what the records and the models rest on; the rows are
  // read again after the key (the same kept list, unless a write came between).
  const SimulatorBasisKey key = current_simulator_basis_key();
  // Key first, rows second: a write in between can pair newer rows with an older key, but not
  // older rows with a newer key, which could go on being served as current. The list may also have
  // become empty meanwhile, hence the second test.
  const auto rows = store::ensure_cached_shared();
  if (rows->empty()) return fail(std::string(NO_CACHED_TRANSACTIONS));
  const std::shared_ptr<const json::Value> report = g_kept_report.get(
      key, [&] { return savings_report_of(*rows, key); });
  // The kept report is shared and const; returning the dereferenced value copies it, so a caller
  // can change its result without touching the kept one.
  return *report;
}

}  // namespace kiru::planning

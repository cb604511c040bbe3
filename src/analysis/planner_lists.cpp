/*
 * Builds the planner's income and recurring-charge lists as JSON items that share their main
 * members: a display name, the merchant key, a monthly amount in cents and the base amount it came
 * from. Income runs from the stored tokens through stream detection, is joined by the manually
 * entered sources and is sorted once more as a whole. Charges are read from a report, filtered,
 * converted one by one and sorted. Members that are missing or of the wrong type mostly get a
 * default; a charge without a merchant text or a positive monthly share gives no item.
 */
#include "analysis/planner_lists.h"

#include <cmath>
#include <utility>

#include "analysis/recurring_bills.h"
#include "analytics/flow.h"
#include "analytics/money_text.h"
#include "analytics/subcategory.h"
#include "common/numbers.h"
#include "common/text.h"
#include "merchants/merchant_store.h"
#include "store/manual_income.h"

namespace kiru::analysis {

namespace {

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// The fallback covers a missing member and one that isn't text, such as null or a number. A text
// that is present but empty is returned as it is, so a caller that wants a default for it must
// test for that.
std::string text_or(const json::Value& obj, std::string_view key, std::string_view fallback) {
  const json::Value* member = json::find(obj, key);
  return member != nullptr && member->is_string() ? member->get<std::string>()
                                                  : std::string(fallback);
}

// Items with equal numbers keep their order, and an item without the number sorts as 0.
void sort_by_number_desc(analytics::ReportItems& items, std::string_view key) {
  analytics::stable_sort_by_key_desc(
      items, [key](const json::Value& item) { return planner_number(item, key); });
}

// The charge's own amount, positive: a JSON number, or a money text.
double charge_base_amount(const json::Value& charge) {
  const json::Value* amount = json::find(charge, "amount");
  if (amount != nullptr && amount->is_number()) return std::fabs(amount->get<double>());
  // An amount that is neither number nor text is read as "0", which later keeps the charge out of
  // the list.
  const std::string text = amount != nullptr && amount->is_string() ? amount->get<std::string>() : "0";
  return std::fabs(analytics::parse_money_text(text));
}

// A month's share of `amount` paid at `frequency`, to the cent: the lists show it
// as money ("14.95", not the 14.949999999999998 of times 12 over 12).
double monthly_in_cents(double amount, std::string_view frequency) {
  return numbers::round_cents(analytics::monthly_equivalent(amount, frequency));
}

}  // namespace

double planner_number(const json::Value& item, std::string_view key) {
  return json::get_number(item, key, 0.0);
}

// Picks the name to show: first the matching entry of `profiles`, then the merchant store, and
// last the key itself in title case.
std::string merchant_display_name(std::string_view merchant_key, const json::Value& profiles) {
  const json::Value* profile = merchants::sure_match_entry(profiles, merchant_key);
  if (profile != nullptr) {
    const json::Value* name = json::find(*profile, "display_name");
    // A blank name in a matched entry goes straight to the title-cased key, without asking the
    // store. Only an entry whose name is missing or not text falls through to the store.
    if (name != nullptr && name->is_string()) {
      const auto& candidate = name->get_ref<const std::string&>();
      return is_blank(candidate) ? title_case(merchant_key) : candidate;
    }
  }
  if (auto known = merchants::lookup_merchant(merchant_key);
      known && !is_blank(known->display_name)) {
    return known->display_name;
  }
  return title_case(merchant_key);
}

// Both "amount" and "monthly_amount" carry the monthly share, while "base_amount" keeps the median
// deposit as paid. Readers that need the real payment must take the latter together with
// "frequency".
json::Value income_stream_to_json(const IncomeStream& stream, const json::Value& profiles) {
  const double monthly = monthly_in_cents(stream.amount, stream.frequency);
  // The confidence is a float widened to double, so 0.95 appears as about 0.94999999; compare it
  // with a tolerance.
  return {
      {"name", merchant_display_name(stream.name, profiles)},
      {"merchant", stream.name},
      {"amount", monthly},
      {"monthly_amount", monthly},
      {"frequency", stream.frequency},
      {"base_amount", stream.amount},
      {"last_received", stream.last_date},
      {"next_expected", stream.next_date},
      {"confidence", static_cast<double>(stream.confidence)},
      {"source", "detected"},
      {"category", "Income"},
      {"subcategory", analytics::infer_subcategory("Income", stream.name, "")},
  };
}

// Gives a manual row the shape of a detected stream, with full confidence. The name is the row's
// own, not looked up in the profiles, and there are no last or next dates because none are read
// from the row.
json::Value manual_income_source_to_json(const json::Value& row) {
  const std::string frequency = text_or(row, "frequency", "monthly");
  const double base = planner_number(row, "amount");
  const double monthly = monthly_in_cents(base, frequency);
  std::string subcategory = text_or(row, "subcategory", "");
  // Catches both a missing subcategory and one stored as empty text.
  if (subcategory.empty()) subcategory = "Salary";
  return {
      {"name", text_or(row, "name", "")},
      {"merchant", text_or(row, "normalized_token", "")},
      {"amount", monthly},
      {"monthly_amount", monthly},
      {"frequency", frequency},
      {"base_amount", base},
      {"confidence", 1.0},
      {"source", "manual"},
      {"source_id", text_or(row, "source_id", "")},
      {"category", "Income"},
      {"subcategory", std::move(subcategory)},
  };
}

// The streams arrive ordered by deposit size, but the list is ordered by monthly share, which can
// differ: a large annual payment may rank below a smaller weekly one. Hence the new sort.
analytics::ReportItems build_income_source_list(std::span<const IncomeStream> streams,
                                                const json::Value& profiles) {
  analytics::ReportItems items;
  items.reserve(streams.size());
  for (const auto& stream : streams) items.push_back(income_stream_to_json(stream, profiles));
  sort_by_number_desc(items, "amount");
  return items;
}

IncomeSources merge_income_sources(std::span<const IncomeStream> streams,
                                   std::span<const json::Value> manual_rows,
                                   const json::Value& profiles) {
  // The stream count is taken before the manual rows are added, so it covers the detected sources
  // alone.
  IncomeSources out{build_income_source_list(streams, profiles), streams.size()};
  for (const auto& row : manual_rows) out.items.push_back(manual_income_source_to_json(row));
  // Puts the appended manual rows in their place. On equal amounts detected sources stay ahead:
  // detected 3000 and 1200 with a manual 1200 give 3000, the detected 1200, then the manual one.
  sort_by_number_desc(out.items, "monthly_amount");
  return out;
}

namespace {

// Either form of the records.
template <class Records>
IncomeSources income_sources_of(const Records& transactions, const json::Value& profiles) {
  // Read before detection, which uses the tokens to tell income from other inflows.
  const analytics::IncomeTokens tokens = store::get_income_tokens();
  const std::vector<IncomeStream> streams = detect_income_streams(transactions, tokens);
  const std::vector<json::Value> manual = store::list_manual_income_sources();
  return merge_income_sources(streams, manual, profiles);
}

}  // namespace

IncomeSources collect_income_sources(std::span<const json::Value> transactions,
                                     const json::Value& profiles) {
  // The wrapper type selects the detector's JSON form; the typed records below select the other.
  return income_sources_of(json::RecordList(transactions), profiles);
}

template <class>
IncomeSources collect_income_sources(std::span<const analytics::RecordFields> transactions,
                                     const json::Value& profiles) {
  return income_sources_of(transactions, profiles);
}
// The template's body is in this source file, so this instantiation provides the code that callers
// knowing only the declaration link to.
template IncomeSources collect_income_sources<>(std::span<const analytics::RecordFields>, const json::Value&);

// Converts one charge, whether active or not; leaving out inactive ones is up to the caller.
std::optional<json::Value> recurring_charge_to_item(const json::Value& charge,
                                                    const json::Value& profiles) {
  const json::Value* merchant = json::find(charge, "merchant");
  if (merchant == nullptr || !merchant->is_string()) return std::nullopt;
  const std::string& name = merchant->get_ref<const std::string&>();
  const std::string frequency = text_or(charge, "frequency", "monthly");
  const double base = charge_base_amount(charge);
  // Written as a negation so that a NaN share is refused along with zero. The unrounded share is
  // tested, so 0.004 a month still passes although it shows as 0.00.
  if (!(analytics::monthly_equivalent(base, frequency) > 0.0)) return std::nullopt;
  const double monthly = monthly_in_cents(base, frequency);
  const std::string category = text_or(charge, "category", "");
  // A charge that doesn't say otherwise counts as not essential, cancellable and active.
  return json::Value{
      {"name", merchant_display_name(name, profiles)},
      {"merchant", name},
      {"amount", monthly},
      {"monthly_amount", monthly},
      {"base_amount", base},
      {"frequency", frequency},
      {"last_charged", text_or(charge, "last_charged", "")},
      {"next_expected", text_or(charge, "next_expected", "")},
      {"category", category},
      {"subcategory", analytics::infer_subcategory(category, name, "")},
      {"is_essential", json::get_bool(charge, "is_essential", false)},
      {"cancellable", json::get_bool(charge, "cancellable", true)},
      {"is_active", json::get_bool(charge, "is_active", true)},
      {"source", "detected"},
  };
}

// Keeps the order of `charges`; sorting is left to the caller.
analytics::ReportItems collect_active_recurring_items(std::span<const json::Value> charges,
                                                      const json::Value& profiles) {
  analytics::ReportItems items;
  for (const auto& charge : charges) {
    // Only an explicit false drops the charge. One without the flag stays, in line with the
    // default of true its item gets.
    if (json::opt_bool(charge, "is_active") == false) continue;
    if (auto item = recurring_charge_to_item(charge, profiles)) items.push_back(std::move(*item));
  }
  return items;
}

analytics::ReportItems build_active_recurring_list(const json::Value& report,
                                                   const json::Value& profiles) {
  const json::Value* charges = json::find(report, "recurring_charges");
  // A report without a charge array gives an empty list, not an error.
  if (charges == nullptr || !charges->is_array()) return {};
  // Borrows the report's own array, so no charge is copied before it is converted.
  const auto& list = charges->get_ref<const json::Value::array_t&>();
  analytics::ReportItems items = collect_active_recurring_items(list, profiles);
  sort_by_number_desc(items, "amount");
  return items;
}

}  // namespace kiru::analysis

/*
 * Finds recurring charges that do the same job. The charges come from a report the caller already
 * has or, failing that, from running the detection on the transactions; either way the report's
 * array goes through one grouping function. That function keeps the charges that take part, groups
 * them by functional group, and turns each group that is large enough into an item with its
 * savings and service rows.
 */
#include "analytics/duplicate_services.h"

#include <string>

#include "analytics/report_helpers.h"
#include "analytics/report_items.h"
#include "analytics/tx_members.h"

namespace kiru::analytics {

namespace {

constexpr size_t MIN_SERVICES = 2;

// Running (anything but "is_active" false), cancellable (exactly true) and with a
// functional group.
bool takes_part_as_service(const json::Value& charge) {
  const json::Value* active = json::find(charge, "is_active");
  // The type is tested before the value is read; an "is_active" that is missing, null or a text
  // leaves the charge in.
  if (active != nullptr && active->is_boolean() && !active->get<bool>()) return false;
  const json::Value* cancellable = json::find(charge, "cancellable");
  // Here the default is the other way round: without a clear true the charge is left out, so
  // nothing is offered as a saving that is not marked cancellable.
  if (cancellable == nullptr || !cancellable->is_boolean() || !cancellable->get<bool>()) return false;
  return !tx_text(charge, "functional_group").empty();
}

json::Value duplicate_groups_of(const ReportItems& charges) {
  FirstSeenGroups<json::Value> groups;
  for (const auto& charge : charges) {
    if (takes_part_as_service(charge)) groups.group(std::string(tx_text(charge, "functional_group"))).push_back(charge);
  }

  ReportItems items;
  for (auto& [functional_group, members] : groups.groups()) {
    // One service alone duplicates nothing. Passing this test also means the group has a first
    // member to read below.
    if (members.size() < MIN_SERVICES) continue;
    // The first charge of the group speaks for its category, even when later members carry another
    // one.
    const json::Value* category = json::find(members.front(), "category");
    json::Value group = json::Value::object();
    group["category"] = category != nullptr && category->is_string() ? *category : json::Value("Uncategorized");
    group["functional_group"] = functional_group;
    group["potential_savings"] = duplicate_group_savings(members);
    group["services"] = build_recurring_charge_rows(members);
    items.push_back(std::move(group));
  }
  sort_by_potential_savings_desc(items);

  json::Value result = json::Value::object();
  // The count is read before the items are moved out on the next line.
  result["count"] = static_cast<uint64_t>(items.size());
  result["duplicate_groups"] = std::move(items);
  return result;
}

// The groups of a recurring-charge report's "recurring_charges" array; none without one.
json::Value duplicate_groups_of_report(const json::Value& recurring_report) {
  const json::Value* charges = json::find(recurring_report, "recurring_charges");
  // Going through the grouping with an empty list gives the usual shape, a count of 0 and an empty
  // array, so callers need no special case.
  if (charges == nullptr || !charges->is_array()) return duplicate_groups_of({});
  return duplicate_groups_of(charges->get_ref<const ReportItems&>());
}

}  // namespace

json::Value detect_duplicate_services(std::span<const json::Value> transactions,
                                      const json::Value* recurring_report,
                                      const RecurringProfileLookup& lookup) {
  if (recurring_report != nullptr) return duplicate_groups_of_report(*recurring_report);
  // The fresh report is a temporary that lives until the call returns; the grouping borrows its
  // array and answers with a value of its own.
  return duplicate_groups_of_report(detect_recurring_charges(transactions, lookup));
}

json::Value detect_duplicate_services(std::span<const RecordFields> transactions,
                                      const json::Value* recurring_report,
                                      const RecurringProfileLookup& lookup) {
  if (recurring_report != nullptr) return duplicate_groups_of_report(*recurring_report);
  return duplicate_groups_of_report(detect_recurring_charges(transactions, lookup));
}

ReportItems build_recurring_charge_rows(std::span<const json::Value> charges) {
  ReportItems rows;
  rows.reserve(charges.size());
  for (const auto& charge : charges) {
    json::Value row = json::Value::object();
    for (const char* key : {"merchant", "amount", "frequency", "annual_cost"}) {
      const json::Value* v = json::find(charge, key);
      // A missing member becomes null rather than being left out, so every row has the same four
      // members.
      row[key] = v != nullptr ? *v : json::Value(nullptr);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kiru::analytics

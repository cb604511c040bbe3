/*
 * Answers the page's commands by reading the store, handing the rows to the analysis functions and
 * wrapping what comes back as JSON. Both timelines go through one point builder and differ only in
 * the store query, the default length and the name of the key member. The snapshot command turns a
 * thrown exception into a failed result that carries its text.
 */
#include "analytics/commands.h"

#include <cmath>
#include <exception>

#include "analytics/anomalies.h"
#include "analytics/cashflow_sankey.h"
#include "analytics/networth_snapshot.h"
#include "store/cached_transactions.h"
#include "store/networth.h"

namespace kiru::analytics {

namespace {

constexpr size_t ANOMALY_LIMIT = 8;
constexpr int32_t DEFAULT_TIMELINE_MONTHS = 13;
constexpr int32_t DEFAULT_TIMELINE_DAYS = 180;

json::Value networth_points(std::vector<std::pair<std::string, double>> points,
                            const char* key_name) {
  json::Value out = json::Value::array();
  for (auto& [key, net_worth] : points) {
    json::Value point = json::Value::object();
    point[key_name] = std::move(key);
    // A NaN or infinite net worth becomes null, since JSON has no number for it; the point itself
    // stays, so the timeline keeps its month or date.
    point["net_worth"] = std::isfinite(net_worth) ? json::Value(net_worth) : json::Value();
    out.push_back(std::move(point));
  }
  return out;
}

json::Value insights_answer(json::Value items) { return {{"insights", std::move(items)}}; }

}  // namespace

Result<json::Value> teller_get_anomalies() {
  // `transactions` is a reference into what `kept` holds, so `kept` has to stay in scope for as
  // long as the rows are read.
  const auto kept = store::ensure_cached_shared();
  const std::vector<store::CachedTransaction>& transactions = *kept;
  if (transactions.empty()) return insights_answer(json::Value::array());
  return insights_answer(anomaly_to_insight_items(detect_anomalies(kept_spend_rows(kept), ANOMALY_LIMIT)));
}

json::Value format_networth_monthly_points(std::vector<std::pair<std::string, double>> points) {
  return networth_points(std::move(points), "month");
}

json::Value format_networth_daily_points(std::vector<std::pair<std::string, double>> points) {
  return networth_points(std::move(points), "date");
}

Result<json::Value> teller_networth_timeline(std::optional<int32_t> months_back) {
  // The default replaces only an absent value; a zero or negative one goes to the store as given.
  return json::Value{{"timeline", format_networth_monthly_points(store::get_networth_timeline(
                                      months_back.value_or(DEFAULT_TIMELINE_MONTHS)))}};
}

Result<json::Value> teller_networth_timeline_daily(std::optional<int32_t> days_back) {
  return json::Value{{"timeline", format_networth_daily_points(store::get_networth_timeline_daily(
                                      days_back.value_or(DEFAULT_TIMELINE_DAYS)))}};
}

Result<json::Value> networth_snapshot_get(const json::Value& range_json) {
  try {
    return build_networth_snapshot(range_json);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<json::Value> cashflow_sankey_get(const std::string& period_key,
                                        const json::Value& options_json) {
  return build_cashflow_sankey(period_key, options_json);
}

}  // namespace kiru::analytics

// The page's commands of this folder: the anomalies, the monthly and daily
// net-worth timelines, the net-worth snapshot and the cash-flow diagram. They
// read the local store only. Thread-safe. See register.cpp for the names.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::analytics {

// {"insights": [...]}: at most 8 insight items (anomaly_to_insight_items) about
// the latest month of the stored transactions; [] when there are none or the
// store cannot be read. Never an error.
Result<json::Value> teller_get_anomalies();

// {"timeline": [{"month", "net_worth"}, ...]} of the bank accounts' balance
// history, oldest first: the `months_back` newest months (13 when absent; 0 or
// less: all). A failed store query gives []. Never an error.
Result<json::Value> teller_networth_timeline(std::optional<int32_t> months_back);
// The same per snapshot date, {"date", "net_worth"}; `days_back` 180 when absent.
Result<json::Value> teller_networth_timeline_daily(std::optional<int32_t> days_back);

// build_networth_snapshot of `range_json`; the store's text when it cannot be read.
Result<json::Value> networth_snapshot_get(const json::Value& range_json);

// build_cashflow_sankey of the period and the options.
Result<json::Value> cashflow_sankey_get(const std::string& period_key,
                                        const json::Value& options_json);

// The timeline points of the two timeline commands, in the given order.
json::Value format_networth_monthly_points(std::vector<std::pair<std::string, double>> points);
json::Value format_networth_daily_points(std::vector<std::pair<std::string, double>> points);

void register_analytics_commands(commands::Registry& r);

}  // namespace kiru::analytics

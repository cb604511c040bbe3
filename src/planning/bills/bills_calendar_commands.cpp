#include "planning/bills/bills_calendar.h"
#include "planning/commands.h"

namespace kiru::planning {

Result<json::Value> bills_calendar_create_event(const std::string& merchant_key,
                                                const std::string& title, double expected_amount,
                                                const std::string& due_date,
                                                int64_t frequency_days, double confidence) {
  return create_bill_event(merchant_key, title, expected_amount, due_date, frequency_days,
                           confidence);
}

Result<json::Value> bills_calendar_update_event(const std::string& event_id,
                                                const std::string& title, double expected_amount,
                                                const std::string& due_date) {
  return update_bill_event(event_id, title, expected_amount, due_date);
}

Result<json::Value> bills_calendar_delete_event(const std::string& event_id) {
  return remove_bill_event(event_id);
}

Result<json::Value> bills_calendar_get(const std::string& range_start,
                                       const std::string& range_end) {
  return list_bill_events(range_start, range_end);
}

Result<json::Value> bills_calendar_skip(const std::string& event_id) {
  return skip_bill_event(event_id);
}

Result<json::Value> bills_calendar_mark_paid(const std::string& event_id,
                                             const std::string& paid_tx_id) {
  return mark_bill_paid(event_id, paid_tx_id);
}

Result<json::Value> bills_calendar_refresh_auto_events() {
  auto count = generate_recurring_bill_events();
  if (!count) return fail(count.error());
  return json::Value{{"generated_count", *count}, {"ok", true}};
}

}  // namespace kiru::planning

/*
 * Runs the recurring bill generator and answers with how many events it made, or hands its error
 * on unchanged.
 */
#include "planning/bills/bills_calendar.h"
#include "planning/commands.h"

namespace kiru::planning {

Result<json::Value> bills_calendar_refresh_auto_events() {
  auto count = generate_recurring_bill_events();
  if (!count) return fail(count.error());
  return json::Value{{"generated_count", *count}, {"ok", true}};
}

}  // namespace kiru::planning

/*
 * Keeps one replaceable callback behind a mutex and runs it on demand. The setter and the runner
 * share the slot; the runner works on its own copy, so a replacement made during a run takes
 * effect from the next run on.
 */
#include "bank/bills_refresh.h"

#include <mutex>
#include <utility>

#include "common/process_state.h"

namespace kiru::bank {
namespace {

// Built on first use, so the mutex and the slot are ready even for a caller that runs during
// static initialisation.
std::mutex& refresh_mutex() {
  static std::mutex m;
  return m;
}
BillsRefresh& refresh_slot() {
  static BillsRefresh fn;
  return fn;
}
const bool bills_refresh_registered = process_state::add([] { set_bills_refresh({}); });

}  // namespace

void set_bills_refresh(BillsRefresh refresh) {
  (void)bills_refresh_registered;
  std::lock_guard lock(refresh_mutex());
  refresh_slot() = std::move(refresh);
}

std::optional<Result<uint64_t>> run_bills_refresh() {
  BillsRefresh fn;
  {
    // A copy, so a slow refresh does not hold the lock.
    std::lock_guard lock(refresh_mutex());
    fn = refresh_slot();
  }
  if (!fn) return std::nullopt;
  // Called with the lock released, so the refresh may itself call set_bills_refresh without a
  // deadlock.
  return fn();
}

}  // namespace kiru::bank

/*
 * Backs the kept-read slots with one atomic byte count, a limit worked out once per process and a
 * list of drop callbacks. A slot claims its bytes through take_bytes before it keeps a value and
 * returns the same amount through give_bytes when it lets go. A process-state reset runs the
 * registered callbacks, which empties the slots.
 */
#include "store/kept_reads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include "common/numbers.h"
#include "common/process_state.h"

namespace kiru::store {
namespace kept_detail {

std::atomic<size_t> g_kept_bytes{0};

namespace {

// A reset holds the registry's mutex while each slot drops its value under its own.
struct KeptRegistry {
  Mutex mutex;
  std::vector<std::function<void()>> drops KIRU_GUARDED_BY(mutex);
};

KeptRegistry& kept_registry() {
  // Built on first use, since slots that are globals, such as g_kept_intel, register from their
  // constructors during static initialisation.
  static KeptRegistry registry;
  return registry;
}

void drop_all_kept() {
  KeptRegistry& r = kept_registry();
  MutexLock lock(r.mutex);
  for (const auto& drop : r.drops) drop();
}

}  // namespace

bool take_bytes(size_t bytes) {
  const size_t limit = kept_reads_byte_limit();
  size_t used = g_kept_bytes.load();
  do {
    // Testing bytes > limit first keeps limit - bytes from wrapping. With a limit of 128, 100 used
    // and 30 asked for, 100 > 98 refuses. A failed exchange reloads `used`, so the test runs again
    // on the new total.
    if (bytes > limit || used > limit - bytes) return false;
  } while (!g_kept_bytes.compare_exchange_weak(used, used + bytes));
  return true;
}

void give_bytes(size_t bytes) { g_kept_bytes.fetch_sub(bytes); }

void on_reset(std::function<void()> drop) {
  KeptRegistry& r = kept_registry();
  MutexLock lock(r.mutex);
  r.drops.push_back(std::move(drop));
}

StoreVersion current_version() {
  auto guard = lock_cache_db();
  return store_version(guard);
}

// A kept value outlives the connection it was read through; a test's next
// store is another file.
const bool KEPT_READS_REGISTERED = process_state::add(&drop_all_kept);

}  // namespace kept_detail

size_t kept_reads_byte_limit(size_t physical_bytes, std::optional<std::string_view> cap_setting) {
  size_t limit = std::max(physical_bytes / KEPT_READS_SHARE_OF_MEMORY, KEPT_READS_FLOOR_BYTES);
  if (cap_setting) {
    if (const auto mib = numbers::parse_u64(*cap_setting)) {
      // The cap can only lower the limit, and 0 makes it 0. Clamping to SIZE_MAX >> 20 before the
      // shift keeps a huge setting from overflowing. With 16 GiB of memory the share is 1 GiB, and
      // a cap of 512 brings it to 512 MiB.
      limit = std::min<uint64_t>(limit, std::min<uint64_t>(*mib, SIZE_MAX >> 20) << 20);
    }
  }
  return limit;
}

size_t kept_reads_byte_limit() {
  static const size_t limit = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const size_t physical =
        pages > 0 && page_size > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page_size) : 0;
    const char* cap = std::getenv("KIRU_KEPT_READS_MIB");
    return kept_reads_byte_limit(physical, cap != nullptr ? std::optional<std::string_view>(cap) : std::nullopt);
  }();
  return limit;
}

size_t kept_reads_bytes_held() { return kept_detail::g_kept_bytes.load(); }

namespace {

KeptRead<TxIntelligenceMap> g_kept_intel(KeptFollows::transactions);

}  // namespace

std::shared_ptr<const TxIntelligenceMap> kept_tx_intelligence_map() {
  return g_kept_intel.get({}, [] { return get_tx_intelligence_map(); });
}

}  // namespace kiru::store

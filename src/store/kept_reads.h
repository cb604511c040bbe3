// Whole-store reads kept for reuse while the store has not changed, so that a
// long-lived process (window, `kiru serve`) does not load and convert every
// transaction again for each call: the one cache domain code uses. A kept value
// is keyed on the store version (connection.h), which moves with every commit of
// this process and of any other, plus a key of the caller's own for what the
// store does not hold; a value loaded while the version moved is handed out but
// not kept. A value read from the transactions and their intelligence alone may
// follow only the commits that can change those (KeptFollows::transactions), so
// saving a computed result does not drop it. Kept values share one byte budget,
// each charged what store::kept_bytes (kept_bytes.h) finds it holds: a value that
// does not fit is not kept, and a stale one is let go before its successor loads.
// Every process keeps the same way; one that answers a single command ends
// instead of reusing. Thread-safe; a value is shared and must not be changed.
//
// Lock order. A KeptRead or KeptDerived holds its slot's mutex while it loads,
// and takes the store's lock (lock_cache_db) inside it to read the version. A
// load may take the locks further down this list, never one above its own:
//   1. values computed from the rows: the bills, the simulator's models, the
//      savings report;
//   2. the recurring facts of the descriptions, then the cleaned descriptions;
//   3. values derived from a list alone: the questions' merchant keys, the
//      anomalies' spend rows;
//   4. the lists of stored rows, the stored intelligence;
//   5. the store's lock (and the merchant store's, which never takes the store's).
// A reset of the process state holds the registry of slots (kept_reads.cpp) above
// all of these while each slot lets its value go.
// The slots' mutexes and what they guard carry Clang's thread-safety attributes
// (common/thread_annotations.h), checked by scripts/thread_safety.
//
//   KeptRead<std::vector<Row>> g_rows;
//   auto rows = g_rows.get({}, [] { return read_rows(); });
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "common/thread_annotations.h"
#include "store/connection.h"
#include "store/kept_bytes.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::store {

// What all kept values may hold together: a share of the machine's memory, so
// that the rows of a large store and what is worked out of them stay kept, and
// never less than the floor (about what 100,000 transactions take). The setting
// KIRU_KEPT_READS_MIB (a whole number of MiB; 0 keeps nothing) caps it.
inline constexpr size_t KEPT_READS_SHARE_OF_MEMORY = 16;  // one sixteenth
inline constexpr size_t KEPT_READS_FLOOR_BYTES = size_t{128} << 20;

// The budget for `physical_bytes` of memory (0: not known): its share, at least
// the floor, and at most `cap_setting` MiB when that reads as a whole number.
size_t kept_reads_byte_limit(size_t physical_bytes, std::optional<std::string_view> cap_setting);
// The same for this machine and this process's KIRU_KEPT_READS_MIB, read once.
size_t kept_reads_byte_limit();
// What the kept values are charged now.
size_t kept_reads_bytes_held();

namespace kept_detail {
// Takes `bytes` of the shared budget; false (nothing taken) when they do not fit.
bool take_bytes(size_t bytes);
void give_bytes(size_t bytes);
// Registers `drop` to run when the process state is reset (tests).
void on_reset(std::function<void()> drop);
// The version of the store now, under the store lock. Throws StoreError.
StoreVersion current_version();
}  // namespace kept_detail

namespace kept_detail {
// One kept value and its share of the budget, let go when the process state is
// reset. Its owner holds `mutex` around the *_locked calls.
template <class T>
class Slot {
 public:
  Slot() {
    on_reset([this] { drop(); });
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  void drop() KIRU_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    drop_locked();
  }
  void drop_locked() KIRU_REQUIRES(mutex) {
    if (!value) return;
    value.reset();
    give_bytes(bytes_);
    bytes_ = 0;
  }
  // Keeps `fresh` when `bytes` fit the budget; false otherwise.
  bool keep_locked(std::shared_ptr<const T> fresh, size_t bytes) KIRU_REQUIRES(mutex) {
    if (!take_bytes(bytes)) return false;
    value = std::move(fresh);
    bytes_ = bytes;
    return true;
  }

  Mutex mutex;
  std::shared_ptr<const T> value KIRU_GUARDED_BY(mutex);

 private:
  size_t bytes_ KIRU_GUARDED_BY(mutex) = 0;
};
}  // namespace kept_detail

// Which commits make a kept value stale.
enum class KeptFollows {
  every_commit,
  transactions,  // only those that may change the transactions or their intelligence
};

template <class T, class Key = std::monostate>
class KeptRead {
 public:
  explicit KeptRead(KeptFollows follows = KeptFollows::every_commit) : follows_(follows) {}

  // The value kept for the store's current version and `key`, else what `load`
  // gives (kept when the version held still while it ran and it fits the budget).
  // Callers of one KeptRead wait for each other's loads. Exceptions of `load` and
  // of the store pass through; nothing is kept then.
  std::shared_ptr<const T> get(const Key& key, const std::function<T()>& load) {
    MutexLock lock(slot_.mutex);
    const StoreVersion before = kept_detail::current_version();
    if (slot_.value && current(before) && key == key_) return slot_.value;
    slot_.drop_locked();
    auto fresh = std::make_shared<const T>(load());
    if (kept_detail::current_version() == before && slot_.keep_locked(fresh, kept_bytes(*fresh))) {
      version_ = before;
      key_ = key;
    }
    return fresh;
  }

  // Lets the kept value go (holders of it keep theirs).
  void drop() { slot_.drop(); }

 private:
  bool current(const StoreVersion& now) const KIRU_REQUIRES(slot_.mutex) {
    return follows_ == KeptFollows::transactions ? now.same_transactions(version_) : now == version_;
  }

  const KeptFollows follows_;
  kept_detail::Slot<T> slot_;
  StoreVersion version_ KIRU_GUARDED_BY(slot_.mutex);
  Key key_ KIRU_GUARDED_BY(slot_.mutex){};
};

// A value computed from one transaction list alone, kept while that very list is
// the one passed in (a kept list stays the same object until the store changes),
// in the same budget. The value may point into the list: it is handed out only
// with its list, which the caller holds. Thread-safe.
template <class T>
class KeptDerived {
 public:
  // The value kept for `source`, else what `build` gives from it (kept when it
  // fits the budget). Exceptions of `build` pass through; nothing is kept then.
  std::shared_ptr<const T> get(const std::shared_ptr<const std::vector<CachedTransaction>>& source,
                               const std::function<T(const std::vector<CachedTransaction>&)>& build) {
    MutexLock lock(slot_.mutex);
    if (slot_.value && source_.lock() == source) return slot_.value;
    slot_.drop_locked();
    auto fresh = std::make_shared<const T>(build(*source));
    if (slot_.keep_locked(fresh, kept_bytes(*fresh))) source_ = source;
    return fresh;
  }

  void drop() { slot_.drop(); }

 private:
  kept_detail::Slot<T> slot_;
  std::weak_ptr<const std::vector<CachedTransaction>> source_ KIRU_GUARDED_BY(slot_.mutex);
};

// What a transaction row holds (kept_bytes.h).
inline auto kept_members(const CachedTransaction& t) {
  return std::tie(t.id, t.account_id, t.amount, t.date, t.description, t.category, t.counterparty, t.tx_type,
                  t.status, t.merchant_override, t.source_type);
}

// get_tx_intelligence_map() and get_all_cached_transactions(), kept. Throw as
// they do. The second is the very list ensure_cached_shared() gives whenever no
// pending twin had to go (cached_transactions.cpp keeps both as one value).
std::shared_ptr<const TxIntelligenceMap> kept_tx_intelligence_map();
std::shared_ptr<const std::vector<CachedTransaction>> kept_all_cached_transactions();

}  // namespace kiru::store

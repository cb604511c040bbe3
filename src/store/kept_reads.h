// Whole-store reads kept for reuse while the store has not changed, so that a
// long-lived process (window, `kiru serve`) does not load and convert every
// transaction again for each call. A kept value is keyed on the store version
// (connection.h), which moves with every commit of this process and of any other,
// plus a key of the caller's own for what the store does not hold; a value loaded
// while the version moved is handed out but not kept. A value read from the
// transactions and their intelligence alone may follow only the commits that can
// change those (KeptFollows::transactions), so saving a computed result does not
// drop it. Kept values share one byte budget: a value that does not fit is not
// kept, and a stale one is let go before its successor loads. Thread-safe; a
// value is shared and must not be changed.
//
//   KeptRead<std::vector<Row>> g_rows;
//   auto rows = g_rows.get({}, [] { return read_rows(); }, bytes_of_rows);
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "store/connection.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::store {

// What all kept values may hold together, estimated by their byte counts.
inline constexpr size_t KEPT_READS_BYTE_LIMIT = size_t{96} << 20;

namespace kept_detail {
// Takes `bytes` of the shared budget; false (nothing taken) when they do not fit.
bool take_bytes(size_t bytes);
void give_bytes(size_t bytes);
// Registers `drop` to run when the process state is reset (tests).
void on_reset(std::function<void()> drop);
// The version of the store now, under the store lock. Throws StoreError.
StoreVersion current_version();
}  // namespace kept_detail

// Which commits make a kept value stale.
enum class KeptFollows {
  every_commit,
  transactions,  // only those that may change the transactions or their intelligence
};

template <class T, class Key = std::monostate>
class KeptRead {
 public:
  explicit KeptRead(KeptFollows follows = KeptFollows::every_commit) : follows_(follows) {
    kept_detail::on_reset([this] { drop(); });
  }
  KeptRead(const KeptRead&) = delete;
  KeptRead& operator=(const KeptRead&) = delete;

  // The value kept for the store's current version and `key`, else what `load`
  // gives (kept when the version held still while it ran and it fits the budget).
  // Callers of one KeptRead wait for each other's loads. Exceptions of `load` and
  // of the store pass through; nothing is kept then.
  std::shared_ptr<const T> get(const Key& key, const std::function<T()>& load,
                               size_t (*bytes_of)(const T&)) {
    std::lock_guard lock(mutex_);
    const StoreVersion before = kept_detail::current_version();
    if (value_ && current(before) && key == key_) return value_;
    drop_locked();
    auto fresh = std::make_shared<const T>(load());
    if (kept_detail::current_version() == before) {
      const size_t bytes = bytes_of(*fresh);
      if (kept_detail::take_bytes(bytes)) {
        value_ = fresh;
        version_ = before;
        key_ = key;
        bytes_ = bytes;
      }
    }
    return fresh;
  }

  // Lets the kept value go (holders of it keep theirs).
  void drop() {
    std::lock_guard lock(mutex_);
    drop_locked();
  }

 private:
  bool current(const StoreVersion& now) const {
    return follows_ == KeptFollows::transactions ? now.same_transactions(version_) : now == version_;
  }

  void drop_locked() {
    if (!value_) return;
    value_.reset();
    kept_detail::give_bytes(bytes_);
    bytes_ = 0;
  }

  const KeptFollows follows_;
  std::mutex mutex_;
  std::shared_ptr<const T> value_;
  StoreVersion version_;
  Key key_{};
  size_t bytes_ = 0;
};

// Estimated bytes of the kept lists below.
size_t kept_bytes_of(const std::vector<CachedTransaction>& txs);
size_t kept_bytes_of(const TxIntelligenceMap& map);

// get_tx_intelligence_map() and get_all_cached_transactions(), kept. Throw as
// they do. The second is the very list ensure_cached_shared() gives whenever no
// pending twin had to go (cached_transactions.cpp keeps both as one value).
std::shared_ptr<const TxIntelligenceMap> kept_tx_intelligence_map();
std::shared_ptr<const std::vector<CachedTransaction>> kept_all_cached_transactions();

}  // namespace kiru::store

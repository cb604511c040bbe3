#include "store/kept_reads.h"

#include <atomic>

#include "common/process_state.h"

namespace kiru::store {
namespace kept_detail {
namespace {

std::atomic<size_t> g_kept_bytes{0};

struct KeptRegistry {
  std::mutex mutex;
  std::vector<std::function<void()>> drops;
};

KeptRegistry& kept_registry() {
  static KeptRegistry registry;
  return registry;
}

void drop_all_kept() {
  KeptRegistry& r = kept_registry();
  std::lock_guard lock(r.mutex);
  for (const auto& drop : r.drops) drop();
}

}  // namespace

bool take_bytes(size_t bytes) {
  size_t used = g_kept_bytes.load();
  do {
    if (bytes > KEPT_READS_BYTE_LIMIT || used > KEPT_READS_BYTE_LIMIT - bytes) return false;
  } while (!g_kept_bytes.compare_exchange_weak(used, used + bytes));
  return true;
}

void give_bytes(size_t bytes) { g_kept_bytes.fetch_sub(bytes); }

void on_reset(std::function<void()> drop) {
  KeptRegistry& r = kept_registry();
  std::lock_guard lock(r.mutex);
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

namespace {

size_t heap_bytes(const CompactString& s) { return s.size() > CompactString::INLINE_CAPACITY ? s.size() + 16 : 0; }

KeptRead<TxIntelligenceMap> g_kept_intel(KeptFollows::transactions);

}  // namespace

size_t kept_bytes_of(const std::vector<CachedTransaction>& txs) {
  size_t bytes = txs.capacity() * sizeof(CachedTransaction);
  for (const CachedTransaction& t : txs) {
    for (const CompactString* s : {&t.id, &t.account_id, &t.amount, &t.date, &t.description, &t.category,
                                   &t.counterparty, &t.tx_type, &t.status, &t.merchant_override, &t.source_type}) {
      bytes += heap_bytes(*s);
    }
  }
  return bytes;
}

size_t kept_bytes_of(const TxIntelligenceMap& map) {
  // A node: the pair, the next pointer and the cached hash, plus its bucket.
  size_t bytes = map.bucket_count() * sizeof(void*);
  for (const auto& entry : map) {
    // The kinds and categories are held once for the process, not by the map.
    bytes += sizeof(TxIntelligenceMap::value_type) + 2 * sizeof(void*) + 16 + heap_bytes(entry.first);
  }
  return bytes;
}

std::shared_ptr<const TxIntelligenceMap> kept_tx_intelligence_map() {
  return g_kept_intel.get({}, [] { return get_tx_intelligence_map(); },
                          [](const TxIntelligenceMap& m) { return kept_bytes_of(m); });
}

}  // namespace kiru::store

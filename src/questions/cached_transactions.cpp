/*
 * Reads the stored transactions and removes pending rows that also exist as posted ones.
 */
#include "questions/cached_transactions.h"

#include <exception>

#include "bank/dedup.h"
#include "common/log.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::questions::cached_transactions"

namespace kiru::questions {
namespace {
}  // namespace

std::vector<store::CachedTransaction> ensure_cached() {
  std::vector<store::CachedTransaction> txs;
  try {
    txs = store::get_all_cached_transactions();
  } catch (const std::exception& e) {
    log::warn(LOG_TARGET, "[Teller] ensure_cached: store read failed: {}", e.what());
    // Callers cannot tell a failed read from an empty store.
    return {};
  }
  const size_t read = txs.size();
  bank::PostedSet posted;
  // Posted keys of the whole list are collected before anything is dropped, so a twin is found
  // wherever it stands.
  bank::collect_posted_dedup_keys(txs, posted);
  bank::drop_pending_with_posted_twin(txs, posted);
  if (const size_t dropped = read - txs.size(); dropped > 0) {
    log::info(LOG_TARGET, "[Teller] ensure_cached: dedup dropped {} pending twins", dropped);
  }
  return txs;
}

}  // namespace kiru::questions

#undef LOG_TARGET

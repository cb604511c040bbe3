// The merchant store: every merchant profile the program knows, reachable by
// cleaned name, alias, abbreviation and prefix, kept in the protected file
// "merchant_seed.vault" (the data-protection blob of the compact JSON array of
// entries) and filled from the built-in seed on the first run. One instance serves
// the process; tests build their own over a temporary folder and seed.
//
// Thread-safe. One read-write lock guards the contents (matching reads, loading,
// appending and merging write; file work happens under it); the match cache of
// lookup() has a second lock, never held together with the first. The fuzzy
// outcomes kept in the finance store are read and written holding neither. An exception
// thrown under either lock releases it and leaves the state as it was found,
// which the next holder uses. Every change also holds the file's StoreLock from
// reading to saving, and every operation first reloads the file when another
// process replaced it, so processes sharing the data folder lose none of each
// other's merchants.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "common/file_lock.h"
#include "common/json.h"
#include "common/result.h"
#include "common/text_hash.h"
#include "merchants/profile.h"
#include "merchants/match.h"
#include "merchants/store_data.h"
#include "store/fuzzy_matches.h"

namespace kiru::merchants {

// Profile key (a cleaned merchant name) -> profile.
using MerchantProfileMap = std::map<std::string, MerchantProfile>;

struct MerchantStoreOptions {
  // The folder of "merchant_seed.vault" and "seed_version"; asked once, at first use.
  std::function<std::filesystem::path()> data_dir;
  // The built-in seed's JSON text, or why it cannot be had.
  std::function<Result<std::string>()> seed;
  // Tests: runs inside lookup() between the match and the cache insert.
  std::function<void()> after_lookup_match;
  // Where the fuzzy step's outcomes outlive the process (the finance store): the
  // kept outcomes of some names against a merchant revision, and keeping more.
  // Unset: every process searches afresh.
  std::function<std::vector<store::KeptFuzzyMatch>(const std::string& revision, std::span<const std::string> names)>
      kept_fuzzy = nullptr;
  std::function<void(std::string revision, std::vector<store::KeptFuzzyMatch> outcomes)> keep_fuzzy = nullptr;
};

class MerchantStore {
 public:
  explicit MerchantStore(MerchantStoreOptions options);
  // Waits for a seed merge that is still running.
  ~MerchantStore();
  MerchantStore(const MerchantStore&) = delete;
  MerchantStore& operator=(const MerchantStore&) = delete;

  // The process-wide store over user_data_dir() and the built-in seed.
  static MerchantStore& instance();

  // Loads the store: from the file, else (missing or unreadable) from the seed,
  // which is then saved; again whenever another process has replaced the file. An
  // unreadable file is moved aside before the first save, never overwritten; when
  // it cannot be moved this store never saves.
  void load();

  // While a pin is held the store is read as it was at the first pin: a look-up
  // does not check whether another process replaced the file (a stat each, which
  // a run of tens of thousands of look-ups paid). This process's own changes are
  // seen as ever. pin() loads first.
  void pin();
  void unpin();

  // The revision text of the current entries (cached until they change).
  std::string revision();

  // Adds each profile as one more compact entry stamped with the current local
  // time, extends the index in place, saves, and empties the match cache. An
  // empty map does nothing. Aliases and abbreviations that another merchant
  // already answers to, and prefix patterns under 3 bytes, are left out.
  void append(const MerchantProfileMap& profiles);

  // The profile `text` (a raw name or bank description) cleans and matches to,
  // through the match cache (misses are cached too); none for an empty cleaned
  // name or no match.
  std::optional<MerchantProfile> lookup(std::string_view text);

  // Empties the match cache.
  void clear_match_cache();

  // For each distinct cleaned "description" of `transactions` that matches a
  // profile, an object of what the match found, under the cleaned name. Distinct
  // names are matched in parallel, past the match cache, and fill it.
  json::Value matches_for_transactions(std::span<const json::Value> transactions);
  // The same for the descriptions themselves (a transaction's "description").
  json::Value matches_for_descriptions(std::span<const std::string_view> descriptions);
  // That object and, from the same matching, the distinct cleaned names that
  // match by no method, in first-seen order.
  struct DescriptionMatches {
    json::Value profiles;
    std::vector<std::string> unresolved;
    std::shared_ptr<const analytics::CleanedDescriptions> cleaned;  // the descriptions' names the matching read
  };
  DescriptionMatches match_descriptions(std::span<const std::string_view> descriptions);
  // The same from the descriptions already cleaned (analytics::clean_distinct_descriptions).
  DescriptionMatches match_descriptions(std::shared_ptr<const analytics::CleanedDescriptions> cleaned);
  // Matches the distinct cleaned names of `texts` in parallel into the match
  // cache, so that looking them up one by one next finds each there.
  void prefetch(std::span<const std::string_view> texts);

  // Starts a background merge of the built-in seed when "seed_version" holds less
  // than 2; at most one merge runs at a time. Returns at once.
  void check_seed_upgrade();
  // The merge itself, on the calling thread: adds the seed entries none of whose
  // names the store knows, saves, and writes "seed_version" only after a save.
  void merge_seed();
  // Tests: waits until a merge started by check_seed_upgrade() has ended.
  void wait_for_seed_merge();
  // Tests: forgets the folder, the loaded entries and the match cache, as a new
  // process would start.
  void reset_for_tests();

  // Runs fn(const MerchantStoreData&) under the read lock, after loading.
  template <class Fn>
  decltype(auto) read(Fn&& fn) {
    load();
    std::shared_lock lock(mutex_);
    return fn(static_cast<const MerchantStoreData&>(data_));
  }
  // Runs fn(MerchantStoreData&) under the write lock, after loading. fn drops
  // the cached revision when it changes the entries and may call save_locked().
  template <class Fn>
  decltype(auto) write(Fn&& fn) {
    files::StoreLock file = lock_newest();
    std::unique_lock lock(mutex_);
    return fn(data_);
  }
  // Writes `entries` to the file; false (logged) when they were not saved. Only
  // inside write() or the store's own writers.
  bool save_locked(std::span<const json::Value> entries);

  std::filesystem::path vault_path();
  std::filesystem::path seed_version_path();

 private:
  std::filesystem::path data_dir();
  void load_locked();
  // (Re)loads when not loaded yet or the file is not the version held; true when it did.
  bool refresh_locked();
  // The file lock, with the contents (and an emptied match cache) of the newest file.
  files::StoreLock lock_newest();
  Result<std::vector<json::Value>> seed_entries();
  void bootstrap_locked();
  bool keep_unreadable_file_locked(const std::filesystem::path& path);
  void write_seed_version();

  MerchantStoreOptions options_;
  std::mutex dir_mutex_;
  std::optional<std::filesystem::path> dir_;

  // Taken before mutex_ by every change, with the file lock.
  std::mutex file_mutex_;
  std::shared_mutex mutex_;
  MerchantStoreData data_;
  // The file version `data_` was read from or last saved as.
  files::FileStamp stamp_;
  std::atomic<bool> loaded_{false};
  std::atomic<int> pins_{0};
  // The file found could not be read; it is moved aside before the first save.
  bool keep_unreadable_ = false;
  bool saving_disabled_ = false;

  // The match cache, in shards so that lookups on many threads do not meet on one
  // lock. A result is filed under its cleaned name and under the raw text that led
  // to it (cleaning is pure, so the raw text always leads to the same name).
  using CachedProfile = std::shared_ptr<const std::optional<MerchantProfile>>;
  using CacheMap = std::unordered_map<std::string, CachedProfile, TextHash, std::equal_to<>>;
  // What match_descriptions reports of a cleaned name (defined with it), kept so
  // that a long-lived process analysing again matches only names it has not seen.
  struct NameMatch;
  // The match of each of `names` (cleaned), from the cache or matched in
  // parallel and cached.
  std::vector<std::shared_ptr<const NameMatch>> name_matches(std::span<const std::string> names);
  // The revision the kept fuzzy outcomes are read and kept under; empty when
  // they are not kept.
  std::string fuzzy_revision();
  // The kept fuzzy outcomes of those of `names` that have one for `revision`.
  FuzzyOutcomes kept_fuzzy_outcomes(const std::string& revision, std::span<const std::string> names);
  using NameMatchMap = std::unordered_map<std::string, std::shared_ptr<const NameMatch>, TextHash, std::equal_to<>>;
  struct alignas(64) CacheShard {
    std::shared_mutex mutex;
    CacheMap by_name;
    CacheMap by_text;
    NameMatchMap matches;
  };
  static constexpr size_t CACHE_SHARDS = 16;
  CacheShard& shard_of(std::string_view key) { return cache_[TextHash{}(key) % CACHE_SHARDS]; }
  // Files `result` under `key` unless the cache was cleared since `generation`.
  void cache_insert(CacheMap CacheShard::*map, std::string_view key, const CachedProfile& result,
                    uint64_t generation);
  std::array<CacheShard, CACHE_SHARDS> cache_;
  // Counts clears, so a lookup that matched before a clear does not cache after it;
  // changed only with every shard locked.
  uint64_t cache_generation_ = 0;

  std::mutex merge_mutex_;
  bool merging_ = false;
  std::jthread merge_thread_;  // last: joined before the rest goes
};

// The process-wide store's operations.
void load_merchant_store();
// Holds a pin of the process-wide store (MerchantStore::pin) while it lives.
class MerchantStorePin {
 public:
  MerchantStorePin();
  ~MerchantStorePin();
  MerchantStorePin(const MerchantStorePin&) = delete;
  MerchantStorePin& operator=(const MerchantStorePin&) = delete;
};
std::string merchant_revision();
void append_merchant_profiles(const MerchantProfileMap& profiles);
std::optional<MerchantProfile> lookup_merchant(std::string_view text);
void clear_merchant_match_cache();
json::Value merchant_matches_for_transactions(std::span<const json::Value> transactions);
json::Value merchant_matches_for_descriptions(std::span<const std::string_view> descriptions);
MerchantStore::DescriptionMatches match_merchant_descriptions(std::span<const std::string_view> descriptions);
MerchantStore::DescriptionMatches match_merchant_descriptions(
    std::shared_ptr<const analytics::CleanedDescriptions> cleaned);
void prefetch_merchant_lookups(std::span<const std::string_view> texts);
// The member of such a report for `name` when it is the merchant's profile;
// nullptr when there is none or it is a fuzzy match that needs confirmation.
const json::Value* sure_match_entry(const json::Value& report, std::string_view name);
void check_seed_upgrade();
// Writes "seed_version" in the user data directory; failures are ignored.
void write_seed_version();

// The compact entry append() writes for `profile` under `key`.
json::Value compact_entry(const std::string& key, const MerchantProfile& profile);

}  // namespace kiru::merchants

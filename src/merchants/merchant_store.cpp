/*
 * Keeps the merchant entries of one vault file in memory, with an index and a match cache over
 * them. Every read first goes through load(), which re-reads the file when its stamp has changed,
 * and falls back to the built-in seed when the file cannot be used. Changes run under
 * lock_newest(), then the exclusive mutex_, and end with a save and a cleared cache. The order is
 * file_mutex_ before mutex_, and cache shard locks are taken with mutex_ released. A generation
 * counter keeps matches begun before a clear out of the cache.
 */
#include "merchants/merchant_store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "analytics/name_cleaning.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/log.h"
#include "common/process_state.h"
#include "common/text.h"
#include "common/time.h"
#include "merchants/match.h"
#include "merchants/outside_profile.h"
#include "merchants/profile_builders.h"
#include "merchants/seed.h"
#include "platform/protect.h"
#include "platform/runtime.h"
#include "platform/data_dir.h"
#include "platform/heap_release.h"

#define LOG_TARGET "kiru::merchants::merchant_store"

namespace kiru::merchants {
namespace {

namespace fs = std::filesystem;
using json::Value;

constexpr const char* VAULT_FILE = "merchant_seed.vault";
constexpr const char* VERSION_FILE = "seed_version";

// The compact JSON array of `entries`, as the file and the revision write it.
std::string array_text(std::span<const Value> entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += json::dump(entries[i]);
  }
  out += ']';
  return out;
}

// The elements of a JSON array text; the error says what is wrong.
Result<std::vector<Value>> parse_entries(std::string_view text) {
  auto parsed = json::parse_or_error(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_array()) return failf("invalid type: {}, expected a sequence", parsed->type_name());
  std::vector<Value> entries;
  entries.reserve(parsed->size());
  // The elements are moved out of the parsed array, which is dropped on return, so large entries
  // are not copied.
  for (Value& e : *parsed) entries.push_back(std::move(e));
  return entries;
}

// A cleaned name of the entry's "n" that `known` holds.
template <class Known>
bool names_known(const Value& entry, const Known& known) {
  const Value* names = json::find(entry, "n");
  if (names == nullptr || !names->is_array()) return false;
  for (const Value& n : *names) {
    // Cleaned the same way as the keys of the index's profiles, so the two can be compared
    // directly. `known` may be a set of keys or the profile map itself.
    const std::string key = analytics::normalize_merchant_name(n.is_string() ? n.get_ref<const std::string&>() : "");
    if (!key.empty() && known.contains(key)) return true;
  }
  return false;
}

// JSON has no way to write NaN or infinity, so such an amount becomes null.
Value number_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

}  // namespace

// The counterpart of read_compact_entry, but not a full copy: `key` becomes the single name, so
// merchant_name comes back as the key. Confidence and products other than "default" are not
// written; reading derives the confidence from the source and builds a new "default" product.
// Optional members appear only when they hold something, which keeps the entries short.
Value compact_entry(const std::string& key, const MerchantProfile& p) {
  Value e = Value::object();
  e["n"] = Value::array({key});
  e["fg"] = p.functional_group;
  e["dc"] = p.display_category;
  e["mt"] = p.merchant_type;
  e["d"] = p.domain;
  e["dn"] = p.display_name;
  e["e"] = p.is_essential;
  auto def = p.products.find("default");
  e["r"] = def != p.products.end() && def->second.is_recurring;
  // A profile without a "default" product is written as cancellable but not recurring. "c" is
  // written every time, so the reader's fallback on "e" does not apply to these entries.
  e["c"] = def == p.products.end() || def->second.cancellable;
  e["s"] = p.source;
  e["u"] = p.updated_at;
  if (!p.aliases.empty()) e["al"] = p.aliases;
  if (!p.abbreviations.empty()) e["ab"] = p.abbreviations;
  if (!p.prefix_patterns.empty()) e["pp"] = p.prefix_patterns;
  if (p.billing_frequency) e["bf"] = billing_frequency_str(*p.billing_frequency);
  if (p.amount_variability) e["av"] = *p.amount_variability;
  if (p.typical_amount_min) e["amin"] = number_or_null(*p.typical_amount_min);
  if (p.typical_amount_max) e["amax"] = number_or_null(*p.typical_amount_max);
  if (p.could_be_transfer) e["cbt"] = true;
  if (p.could_be_payroll) e["cbp"] = true;
  if (p.processor_masks_merchant) e["pmm"] = true;
  if (p.has_location_noise) e["hln"] = true;
  if (p.needs_user_confirmation) e["nuc"] = true;
  return e;
}

MerchantStore::MerchantStore(MerchantStoreOptions options) : options_(std::move(options)) {}

// The merge thread works on this object, so it has to finish before the members go.
MerchantStore::~MerchantStore() { wait_for_seed_merge(); }

MerchantStore& MerchantStore::instance() {
  // Built on first use, and C++ makes that initialization thread-safe. The callbacks are what tie
  // the store to the user's directory, the embedded seed and the kept fuzzy outcomes; a store made
  // with other options touches none of these through them.
  static MerchantStore store(MerchantStoreOptions{
      .data_dir = [] { return platform::user_data_dir(); },
      .seed = [] { return decode_embedded_seed(); },
      .after_lookup_match = {},
      .kept_fuzzy = [](const std::string& revision,
                       std::span<const std::string> names) { return store::kept_fuzzy_matches(revision, names); },
      .keep_fuzzy = [](std::string revision,
                       std::vector<store::KeptFuzzyMatch> outcomes) {
        store::keep_fuzzy_matches(std::move(revision), std::move(outcomes));
      },
  });
  return store;
}

// Asks the callback once and keeps the answer, so all paths stay in one directory until
// reset_for_tests() clears it. Without a callback the current directory serves. It has a mutex of
// its own because it is called both with and without mutex_ held.
fs::path MerchantStore::data_dir() {
  std::lock_guard lock(dir_mutex_);
  if (!dir_) dir_ = options_.data_dir ? options_.data_dir() : fs::path(".");
  return *dir_;
}

fs::path MerchantStore::vault_path() { return data_dir() / VAULT_FILE; }

fs::path MerchantStore::seed_version_path() { return data_dir() / VERSION_FILE; }

void MerchantStore::write_seed_version() { write_seed_version_to(seed_version_path()); }

// ---- load and save ---------------------------------------------------------------

void MerchantStore::load() {
  // The usual case costs one file stamp and a shared lock. Only a first load or a changed stamp
  // goes on to lock_newest(), which checks again under the exclusive lock. No lock may be held on
  // entry, since both paths take mutex_.
  if (loaded_.load(std::memory_order_acquire)) {
    // While a pin is held, a loaded store is not compared with its file, so a series of lookups is
    // not interrupted by a reload from here. Writers still reload through lock_newest().
    if (pins_.load(std::memory_order_acquire) > 0) return;
    const files::FileStamp now = files::file_stamp(vault_path());
    std::shared_lock lock(mutex_);
    if (now == stamp_) return;
  }
  lock_newest();
}

// Loads first, because a pinned store skips the stamp check. Pins are counted: after two calls of
// pin(), one unpin() still leaves the store pinned.
void MerchantStore::pin() {
  load();
  pins_.fetch_add(1, std::memory_order_acq_rel);
}

void MerchantStore::unpin() { pins_.fetch_sub(1, std::memory_order_acq_rel); }

// Returns with the file lock still held, so the caller can change and save contents known to match
// the file. mutex_ is released again, and the caller takes it for the change itself. Calling this
// with mutex_ held would block on itself.
files::StoreLock MerchantStore::lock_newest() {
  files::StoreLock file(file_mutex_, vault_path());
  bool reloaded = false;
  {
    std::unique_lock lock(mutex_);
    reloaded = refresh_locked();
  }
  // Changes need file_mutex_, which we hold: the contents cannot move meanwhile.
  if (reloaded) clear_match_cache();
  return file;
}

bool MerchantStore::refresh_locked() {
  // Repeats the check of load() under the exclusive lock: of two threads that saw the same change,
  // the second finds the stamp already updated and does not read the file again.
  if (data_.loaded && files::file_stamp(vault_path()) == stamp_) return false;
  if (data_.loaded) log::info(LOG_TARGET, "[MerchantIntel] Vault changed by another process — reloading");
  data_ = MerchantStoreData{};
  keep_unreadable_ = false;
  load_locked();
  // Set even when neither the vault nor the seed could be read. The store then stays empty, and
  // the next attempt comes when the file's stamp changes.
  data_.loaded = true;
  loaded_.store(true, std::memory_order_release);
  return true;
}

void MerchantStore::load_locked() {
  const fs::path path = vault_path();
  // The stamp is taken before the reading. If the file is replaced in between, the stamp kept is
  // the older one, and the next load() notices and reads again; taken afterwards, it would hide
  // the change.
  stamp_ = files::file_stamp(path);
  std::string bytes;
  if (int err = files::read_file_errno(path, bytes); err != 0) {
    log::debug(LOG_TARGET, "[MerchantIntel] No vault file at {}: {}", path.string(), files::os_error(err));
    // ENOENT means there is nothing to preserve. After any other error a file may well exist, and
    // the save inside bootstrap_locked() would overwrite it. The flag must therefore be set before
    // that call, here and in the failures below.
    keep_unreadable_ = err != ENOENT;
    bootstrap_locked();
    return;
  }
  auto plain = platform::dpapi_unprotect(bytes);
  if (!plain) {
    log::error(LOG_TARGET, "[MerchantIntel] LOAD FAILED — DPAPI unprotect: {}", plain.error());
    keep_unreadable_ = true;
    bootstrap_locked();
    return;
  }
  if (auto bad = text::utf8_error(*plain)) {
    log::error(LOG_TARGET, "[MerchantIntel] LOAD FAILED — UTF-8: {}", *bad);
    keep_unreadable_ = true;
    bootstrap_locked();
    return;
  }
  auto entries = parse_entries(*plain);
  if (!entries) {
    log::error(LOG_TARGET, "[MerchantIntel] LOAD FAILED — parse: {}", entries.error());
    keep_unreadable_ = true;
    bootstrap_locked();
    return;
  }
  log::info(LOG_TARGET, "[MerchantIntel] Vault loaded: {} entries from {}", entries->size(), path.string());
  log::info(LOG_TARGET, "[MerchantIntel] Loaded {} entries from vault", entries->size());
  // The index is built while `entries` is still whole; the next line moves the entries away.
  rebuild_merchant_index(data_, *entries);
  data_.entries = std::move(*entries);
}

// Decodes and parses the seed anew on each call, so the caller owns the entries and may move them
// out. A store without a seed callback reports an error rather than an empty list.
Result<std::vector<Value>> MerchantStore::seed_entries() {
  if (!options_.seed) return fail("no built-in seed");
  auto text = options_.seed();
  if (!text) return fail(text.error());
  return parse_entries(*text);
}

void MerchantStore::bootstrap_locked() {
  Result<std::vector<Value>> entries = seed_entries();
  if (!entries) {
    log::error(LOG_TARGET, "[MerchantIntel] Failed to parse bootstrap seed: {}", entries.error());
    return;
  }
  log::info(LOG_TARGET, "[MerchantIntel] Bootstrapping from embedded seed ({} entries)", entries->size());
  // Fills the index before saving, so the seed's merchants can be matched in this process even if
  // the file cannot be written.
  rebuild_merchant_index(data_, *entries);
  save_locked(*entries);
  write_seed_version();
  data_.entries = std::move(*entries);
}

// Decides whether a save may replace the file. True means nothing needs keeping, the old file has
// been moved aside, or it was already gone; false means the save must be given up. One failed move
// sets saving_disabled_, which refuses all later saves until reset_for_tests(), so the unreadable
// file is not overwritten.
bool MerchantStore::keep_unreadable_file_locked(const fs::path& path) {
  if (saving_disabled_) {
    log::error(LOG_TARGET, "[MerchantIntel] SAVE FAILED — the unreadable vault file could not be kept aside");
    return false;
  }
  if (!keep_unreadable_) return true;
  std::string stamp = time::local_datetime_t(time::now());
  // Colons are not allowed in Windows file names, so a time such as 10:15:30 goes into the name as
  // 101530.
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  fs::path kept;
  // One name only: when it is taken, saving stops rather than pick another.
  const int err = files::move_aside(path, path.string() + ".bad-" + stamp, 0, kept);
  if (err == 0) {
    log::warn(LOG_TARGET, "[MerchantIntel] Unreadable vault file kept as {}", kept.string());
  } else if (err != ENOENT) {
    saving_disabled_ = true;
    log::error(LOG_TARGET, "[MerchantIntel] SAVE FAILED — could not keep the unreadable vault file as {}: {}",
               path.string() + ".bad-" + stamp, files::os_error(err));
    return false;
  }
  // Reached after a successful move or when the file had vanished. Later saves then replace the
  // file directly, since it will be one this store wrote.
  keep_unreadable_ = false;
  return true;
}

bool MerchantStore::save_locked(std::span<const Value> entries) {
  const fs::path path = vault_path();
  // Encrypting comes first: if it fails, the file on disk has been neither moved nor replaced.
  auto blob = platform::dpapi_protect(array_text(entries));
  if (!blob) {
    log::error(LOG_TARGET, "[MerchantIntel] SAVE FAILED — DPAPI protect: {}", blob.error());
    return false;
  }
  if (!keep_unreadable_file_locked(path)) return false;
  // Mode 0600 lets only the owner read and write the file.
  if (auto written = files::replace_file(path, *blob, 0600); !written) {
    log::error(LOG_TARGET, "[MerchantIntel] SAVE FAILED — write: {}", written.error());
    return false;
  }
  // Takes over the stamp of the file just written. Otherwise the next load() would take this
  // store's own save for a foreign change and reload everything.
  stamp_ = files::file_stamp(path);
  log::info(LOG_TARGET, "[MerchantIntel] Vault saved: {} entries, {} bytes → {}", entries.size(), blob->size(),
            path.string());
  return true;
}

std::string MerchantStore::revision() {
  // Must come before the locks below, because load() takes mutex_ itself.
  load();
  {
    std::shared_lock lock(mutex_);
    if (data_.cached_revision) return *data_.cached_revision;
  }
  std::unique_lock lock(mutex_);
  // Tested again because another thread may have filled it between the shared and the exclusive
  // lock. The value is kept until append() or merge_seed() changes the entries or a reload
  // replaces the data.
  if (!data_.cached_revision) data_.cached_revision = revision_of(data_.entries);
  return *data_.cached_revision;
}

// ---- append ----------------------------------------------------------------------

void MerchantStore::append(const MerchantProfileMap& profiles) {
  if (profiles.empty()) return;
  size_t total = 0;
  {
    files::StoreLock file = lock_newest();
    std::unique_lock lock(mutex_);
    MerchantIndex& index = data_.index;
    const std::string stamp = time::local_datetime_t(time::now());
    for (const auto& [key, profile] : profiles) {
      // Works on a copy, so the caller's profile keeps its own date and names. The index passed to
      // drop_claimed_names already holds the profiles added earlier in this loop.
      MerchantProfile copy = profile;
      copy.updated_at = stamp;
      drop_claimed_names(copy, key, index);
      // Short patterns are dropped because a start of a few letters would fit many unrelated
      // descriptions. The length is measured after trimming, so padding with blanks does not help
      // a pattern through.
      std::erase_if(copy.prefix_patterns,
                    [](const std::string& p) { return text::trim(p).size() < MIN_PREFIX_PATTERN_BYTES; });
      // Written after the names and patterns have been reduced, so that the file gets the same
      // lists as the index. It also has to come before `copy` is moved into the profiles at the
      // end of the loop.
      data_.entries.push_back(compact_entry(key, copy));
      for (const std::string& alias : copy.aliases) {
        if (!alias.empty()) index.aliases.insert_or_assign(text::ascii_upper(alias), key);
      }
      for (const std::string& abbreviation : copy.abbreviations) {
        if (!abbreviation.empty()) index.abbreviations.insert_or_assign(text::ascii_upper(abbreviation), key);
      }
      for (const std::string& pattern : copy.prefix_patterns) {
        if (!pattern.empty()) index.prefix_patterns.emplace_back(text::ascii_upper(pattern), key);
      }
      add_fuzzy_name(data_, key);
      if (!copy.display_name.empty()) {
        std::string display = text::ascii_upper(copy.display_name);
        if (display != key) add_fuzzy_name(data_, display);
      }
      index.profiles.insert_or_assign(key, std::move(copy));
    }
    // One sort after the loop restores longest-first order, which the appended patterns break.
    sort_prefix_patterns(index.prefix_patterns);
    // The entries have changed, so the old revision no longer describes them. Left in place, it
    // would let fuzzy outcomes found against the old merchants be applied to the new ones.
    data_.cached_revision.reset();
    save_locked(data_.entries);
    total = data_.entries.size();
  }
  // Runs after the block has released the file lock and mutex_. Any match made on the old contents
  // is either emptied here or refused by its generation.
  clear_match_cache();
  log::info(LOG_TARGET, "[MerchantIntel] Appended {} profiles to vault (total: {})", profiles.size(), total);
}

// ---- lookup ----------------------------------------------------------------------

std::optional<MerchantProfile> MerchantStore::lookup(std::string_view text) {
  // Two caches are tried in turn: by_text spares even the cleaning of the text, and by_name serves
  // different texts that clean to the same name. Only when both miss is the index searched.
  load();
  CacheShard& text_shard = shard_of(text);
  {
    std::shared_lock lock(text_shard.mutex);
    if (auto it = text_shard.by_text.find(text); it != text_shard.by_text.end()) return *it->second;
  }
  const std::string name = analytics::normalize_merchant_name(text);
  // A text with nothing left after cleaning has no merchant, and this answer is not cached.
  if (name.empty()) return std::nullopt;
  CacheShard& name_shard = shard_of(name);
  CachedProfile result;
  uint64_t generation = 0;
  {
    std::shared_lock lock(name_shard.mutex);
    if (auto it = name_shard.by_name.find(name); it != name_shard.by_name.end()) result = it->second;
    // Read under the shard's lock and before the match. One shard's lock is enough, because
    // clear_match_cache() holds all of them when it changes the counter.
    generation = cache_generation_;
  }
  // Tests whether a cached answer exists, not whether a merchant was found: "no merchant" is
  // cached too, as a pointer to an empty optional.
  if (!result) {
    const std::string revision = fuzzy_revision();
    const FuzzyOutcomes known = kept_fuzzy_outcomes(revision, std::span<const std::string>(&name, 1));
    {
      std::shared_lock lock(mutex_);
      // The store may have changed since the revision was taken. The kept outcomes belong to the
      // old merchants then, and the name is searched afresh.
      const bool same = data_.cached_revision == revision;
      result = std::make_shared<const std::optional<MerchantProfile>>(
          sure_profile(match_merchant(data_, name, same ? &known : nullptr, nullptr)));
    }
    if (options_.after_lookup_match) options_.after_lookup_match();
    cache_insert(&CacheShard::by_name, name, result, generation);
  }
  cache_insert(&CacheShard::by_text, text, result, generation);
  return *result;
}

// `map` selects by_name or by_text within the shard that `key` belongs to. A result is dropped
// when the cache was cleared after its match began: one started at generation 4 finds 5 here and
// is not stored.
void MerchantStore::cache_insert(CacheMap CacheShard::*map, std::string_view key, const CachedProfile& result,
                                 uint64_t generation) {
  CacheShard& shard = shard_of(key);
  std::unique_lock lock(shard.mutex);
  // A clear since the match may mean the store changed under it.
  if (cache_generation_ == generation) (shard.*map).insert_or_assign(std::string(key), result);
}

void MerchantStore::clear_match_cache() {
  std::vector<std::unique_lock<std::shared_mutex>> locks;
  locks.reserve(CACHE_SHARDS);
  // All shards are locked before any is emptied, and they stay locked until the counter has moved
  // on. Otherwise a thread could put an old match into a shard already cleared while the old
  // generation still counted. Other code holds one shard lock at a time, so taking them all in
  // order cannot deadlock.
  for (CacheShard& shard : cache_) locks.emplace_back(shard.mutex);
  for (CacheShard& shard : cache_) {
    shard.by_name.clear();
    shard.by_text.clear();
    shard.matches.clear();
  }
  ++cache_generation_;
}

Value MerchantStore::matches_for_transactions(std::span<const Value> transactions) {
  std::vector<std::string_view> descriptions;
  descriptions.reserve(transactions.size());
  for (const Value& tx : transactions) {
    const Value* d = json::find(tx, "description");
    // A transaction without a text description becomes an empty view. The views point into
    // `transactions`, which outlives the call below.
    descriptions.emplace_back(d != nullptr && d->is_string() ? std::string_view(d->get_ref<const std::string&>())
                                                             : std::string_view());
  }
  return matches_for_descriptions(descriptions);
}

Value MerchantStore::matches_for_descriptions(std::span<const std::string_view> descriptions) {
  return match_descriptions(descriptions).profiles;
}

// The profile is the match's own, shared with by_name when the match is sure.
struct MerchantStore::NameMatch {
  CachedProfile profile;
  double score = 0.0;
  bool needs_user_confirmation = false;
  MatchMethod method = MatchMethod::Unresolved;
};

// Returns one match per name, in the order of `names`, with none of the pointers null: cached
// matches first, then fresh ones put into the gaps. The caller must have called load() and must
// not hold mutex_.
std::vector<std::shared_ptr<const MerchantStore::NameMatch>> MerchantStore::name_matches(
    std::span<const std::string> names) {
  uint64_t generation = 0;
  {
    std::shared_lock cache_lock(cache_.front().mutex);
    generation = cache_generation_;
  }
  // Names matched since the last clear are taken as they were; the rest are
  // matched in parallel.
  std::vector<std::shared_ptr<const NameMatch>> found(names.size());
  // Tens of thousands of look-ups under shared locks: in slices, side by side.
  platform::parallel_slices(names.size(), 4096, 8, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      CacheShard& shard = shard_of(names[i]);
      std::shared_lock cache_lock(shard.mutex);
      if (auto it = shard.matches.find(names[i]); it != shard.matches.end()) found[i] = it->second;
    }
  });
  std::vector<std::string> fresh_names;
  // Remembers where each fresh name belongs. With four names of which 0 and 2 are cached, fresh_at
  // is {1, 3}, and the second fresh match goes to position 3.
  std::vector<size_t> fresh_at;
  for (size_t i = 0; i < names.size(); ++i) {
    if (found[i]) continue;
    fresh_names.push_back(names[i]);
    fresh_at.push_back(i);
  }
  if (fresh_names.empty()) return found;
  // What earlier processes found against the same merchants is decided on, not
  // searched again; what this one searches is kept for the next.
  const std::string revision = fuzzy_revision();
  FuzzyOutcomes known = kept_fuzzy_outcomes(revision, fresh_names);
  std::vector<std::optional<FuzzyOutcome>> searched;
  std::shared_lock lock(mutex_);
  // An empty revision means that no outcomes are kept. If the merchants changed since the revision
  // was taken, kept outcomes are ignored and new ones not collected, as they would be filed under
  // the wrong revision.
  const bool same = !revision.empty() && data_.cached_revision == revision;
  std::vector<MerchantMatch> matches = match_merchants(data_, fresh_names, std::max(1u, std::thread::hardware_concurrency()),
                                                       same ? &known : nullptr, same ? &searched : nullptr);
  // The matches own what they found, so the index is no longer needed, and writers need not wait
  // for the keeping and copying below.
  lock.unlock();
  // Swapping with an empty temporary gives the memory back at once, which clear() need not do.
  FuzzyOutcomes().swap(known);
  std::vector<store::KeptFuzzyMatch> to_keep;
  for (size_t j = 0; j < searched.size(); ++j) {
    // An empty slot has no outcome to keep; when the revision did not fit, `searched` has no slots
    // at all.
    if (!searched[j]) continue;
    to_keep.push_back({fresh_names[j], searched[j]->best_score, std::move(searched[j]->matched_name)});
  }
  if (!to_keep.empty() && options_.keep_fuzzy) options_.keep_fuzzy(revision, std::move(to_keep));
  const auto no_profile = std::make_shared<const std::optional<MerchantProfile>>();
  // Tens of thousands of names lead to a few hundred merchants: the names of one
  // merchant share one copy of its profile (found by its name, then compared whole).
  // The copy is made here, not moved from the matching threads' heaps, which
  // then hold nothing once the matches go.
  std::unordered_map<std::string, std::vector<CachedProfile>, TextHash, std::equal_to<>> copies;
  const auto shared_copy = [&copies](const std::optional<MerchantProfile>& profile) {
    std::vector<CachedProfile>& same_name = copies[profile->merchant_name];
    for (const CachedProfile& copy : same_name) {
      // Two different profiles can carry the same merchant name, so the name only narrows the
      // search and the full comparison decides.
      if (**copy == *profile) return copy;
    }
    return same_name.emplace_back(std::make_shared<const std::optional<MerchantProfile>>(profile));
  };
  for (size_t j = 0; j < fresh_names.size(); ++j) {
    MerchantMatch& m = matches[j];
    auto name_match = std::make_shared<NameMatch>();
    name_match->profile = m.profile ? shared_copy(m.profile) : no_profile;
    name_match->score = m.match_score;
    name_match->needs_user_confirmation = m.needs_user_confirmation;
    name_match->method = m.match_method;
    // The names go into the match cache as lookup() would put them: the
    // detectors look up the same merchants next, one by one.
    cache_insert(&CacheShard::by_name, fresh_names[j], m.needs_user_confirmation ? no_profile : name_match->profile,
                 generation);
    CacheShard& shard = shard_of(fresh_names[j]);
    {
      std::unique_lock cache_lock(shard.mutex);
      // The same generation test as in cache_insert, which serves the two profile maps only.
      if (cache_generation_ == generation) shard.matches.insert_or_assign(fresh_names[j], name_match);
    }
    // The caller gets the match even if the cache has just refused it.
    found[fresh_at[j]] = std::move(name_match);
  }
  return found;
}

// An empty text stands for "no kept outcomes" and spares computing a revision that nobody would
// use.
std::string MerchantStore::fuzzy_revision() { return options_.kept_fuzzy ? revision() : std::string(); }

FuzzyOutcomes MerchantStore::kept_fuzzy_outcomes(const std::string& revision, std::span<const std::string> names) {
  FuzzyOutcomes out;
  if (revision.empty() || !options_.kept_fuzzy) return out;
  for (store::KeptFuzzyMatch& m : options_.kept_fuzzy(revision, names)) {
    out.insert_or_assign(std::move(m.name), FuzzyOutcome{m.best_score, std::move(m.matched_name)});
  }
  return out;
}

void MerchantStore::prefetch(std::span<const std::string_view> texts) {
  // The matches themselves are thrown away; the gain is the filled cache. by_text is left alone,
  // so the first lookup of a text still cleans it and then finds its name in by_name.
  load();
  (void)name_matches(analytics::distinct_merchant_names(texts));
}

MerchantStore::DescriptionMatches MerchantStore::match_descriptions(std::span<const std::string_view> descriptions) {
  return match_descriptions(
      std::make_shared<const analytics::CleanedDescriptions>(analytics::clean_distinct_descriptions(descriptions)));
}

MerchantStore::DescriptionMatches MerchantStore::match_descriptions(
    std::shared_ptr<const analytics::CleanedDescriptions> cleaned) {
  load();
  // Taken while `cleaned` is still held here; it is moved into the result further down.
  std::vector<std::string> names = analytics::distinct_merchant_names_of(*cleaned);
  const std::vector<std::shared_ptr<const NameMatch>> found = name_matches(names);
  // The matching's threads have let go of all they made.
  platform::between_steps();
  // Tens of thousands of small objects: they are built in slices on threads of
  // their own, then moved into the report in the names' order.
  constexpr size_t PER_SLICE = 2048;
  constexpr size_t MAX_SLICES = 8;
  std::vector<Value> entries(names.size());
  platform::parallel_slices(names.size(), PER_SLICE, MAX_SLICES, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const NameMatch& m = *found[i];
      // The slot stays null, and the name is left out of the report because it does not enter
      // with_profile.
      if (!*m.profile) continue;
      const MerchantProfile& p = **m.profile;
      // Member by member in the object's own key order, each at its end: an
      // initializer list would build and copy every pair first.
      entries[i] = Value::object();
      auto& entry = entries[i].get_ref<Value::object_t&>();
      const auto add = [&entry](const char* key, Value value) { entry.emplace_hint(entry.end(), key, std::move(value)); };
      add("could_be_payroll", p.could_be_payroll);
      add("could_be_transfer", p.could_be_transfer);
      add("display_category", p.display_category);
      add("display_name", p.display_name);
      add("domain", p.domain);
      add("functional_group", p.functional_group);
      add("is_essential", p.is_essential);
      add("match_method", match_method_name(m.method));
      add("match_score", m.score);
      add("merchant_type", p.merchant_type);
      // Either side can ask for confirmation: the match because it is uncertain, or the profile
      // because its entry carries "nuc".
      add("needs_user_confirmation", m.needs_user_confirmation || p.needs_user_confirmation);
    }
  });
  DescriptionMatches result{Value::object(), {}, std::move(cleaned)};
  std::vector<uint32_t> with_profile;
  with_profile.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const NameMatch& m = *found[i];
    // Copied rather than moved, because the sort below still compares the names. This test is
    // separate from the next one, which looks at the profile and not the method.
    if (m.method == MatchMethod::Unresolved) result.unresolved.push_back(names[i]);
    if (*m.profile) with_profile.push_back(static_cast<uint32_t>(i));
  }
  // The names are distinct: in the report's own order, each goes in at its end.
  auto& out = result.profiles.get_ref<Value::object_t&>();
  // Sorts positions instead of the large objects. If names 0 and 1 are "B" and "A", with_profile
  // turns from {0, 1} into {1, 0}, and the last loop moves "A" in first.
  std::sort(with_profile.begin(), with_profile.end(),
            [&names, less = out.key_comp()](uint32_t a, uint32_t b) { return less(names[a], names[b]); });
  for (const uint32_t i : with_profile) out.emplace_hint(out.end(), std::move(names[i]), std::move(entries[i]));
  return result;
}

// ---- seed upgrade ----------------------------------------------------------------

void MerchantStore::check_seed_upgrade() {
  const uint32_t stored = read_seed_version(seed_version_path());
  if (stored > 1) {
    log::info(LOG_TARGET, "[MerchantIntel] Seed v{} is current (embedded v{}) — no upgrade needed", stored,
              EMBEDDED_SEED_VERSION);
    return;
  }
  std::lock_guard lock(merge_mutex_);
  if (merging_) {
    log::info(LOG_TARGET, "[MerchantIntel] Seed upgrade already running");
    return;
  }
  log::info(LOG_TARGET, "[MerchantIntel] Seed upgrade: vault v{} → embedded v{} — starting background merge", stored,
            EMBEDDED_SEED_VERSION);
  // With merging_ false, an earlier thread has already passed its last use of merge_mutex_, so
  // joining it while holding that mutex cannot deadlock.
  if (merge_thread_.joinable()) merge_thread_.join();
  // Set before the thread starts. The thread needs merge_mutex_ to clear it, so even a very quick
  // merge cannot be overtaken by this line.
  merging_ = true;
  try {
    merge_thread_ = std::jthread([this] {
      merge_seed();
      std::lock_guard done(merge_mutex_);
      merging_ = false;
    });
  } catch (const std::system_error& e) {
    // Without this, a thread that never started would count as running, and later calls would be
    // turned away.
    merging_ = false;
    log::error(LOG_TARGET, "[MerchantIntel] Seed upgrade not started: {}", e.what());
  }
}

void MerchantStore::wait_for_seed_merge() {
  std::jthread running;
  {
    std::lock_guard lock(merge_mutex_);
    // The thread is moved out under the lock but joined without it: its last step takes
    // merge_mutex_, so waiting with the mutex held would never end.
    running = std::move(merge_thread_);
  }
  if (running.joinable()) running.join();
}

void MerchantStore::reset_for_tests() {
  // Comes first, as a running merge could otherwise fill and save the store again after it has
  // been emptied.
  wait_for_seed_merge();
  {
    std::scoped_lock lock(file_mutex_, mutex_);
    data_ = MerchantStoreData{};
    stamp_ = files::FileStamp{};
    loaded_.store(false, std::memory_order_release);
    keep_unreadable_ = false;
    saving_disabled_ = false;
  }
  {
    std::lock_guard lock(dir_mutex_);
    // The next use asks for the directory again, so a test can point the store elsewhere.
    dir_.reset();
  }
  clear_match_cache();
}

// Adds the seed entries whose names are all unknown to the vault and leaves existing merchants as
// they are. The seed is decoded and filtered without holding mutex_ throughout, so lookups can go
// on; the filter is then repeated under the locks, where the result is final.
void MerchantStore::merge_seed() {
  load();
  Result<std::vector<Value>> seed = seed_entries();
  if (!seed) {
    log::error(LOG_TARGET, "[MerchantIntel] Failed to parse embedded seed for upgrade: {}", seed.error());
    return;
  }
  std::unordered_set<std::string> known;
  {
    std::shared_lock lock(mutex_);
    // Copies just the keys, so the lock is released before the seed is compared with them.
    for (const auto& [key, profile] : data_.index.profiles) known.insert(key);
  }
  std::vector<Value> fresh;
  for (Value& entry : *seed) {
    const Value* names = json::find(entry, "n");
    if (names == nullptr || !names->is_array() || names_known(entry, known)) continue;
    fresh.push_back(std::move(entry));
  }
  if (fresh.empty()) {
    log::info(LOG_TARGET, "[MerchantIntel] Seed upgrade: 0 new entries — vault already complete");
    // Recorded although nothing was added, since the seed's merchants are all accounted for.
    write_seed_version();
    return;
  }
  log::info(LOG_TARGET, "[MerchantIntel] Seed upgrade: merging {} new entries into vault", fresh.size());
  bool saved = false;
  {
    files::StoreLock file = lock_newest();
    std::unique_lock lock(mutex_);
    MerchantIndex& index = data_.index;
    // Another writer may have stored some of these names meanwhile; theirs stay.
    std::erase_if(fresh, [&](const Value& entry) { return names_known(entry, index.profiles); });
    // Built from the new entries alone, which is less work than indexing the whole vault again. No
    // cleaned name in it exists in the index any more, so the profiles replace nothing; an alias
    // or abbreviation already in use moves to the new merchant.
    MerchantIndex added = build_merchant_index(fresh);
    for (auto& [key, profile] : added.profiles) index.profiles.insert_or_assign(key, std::move(profile));
    for (auto& [alias, key] : added.aliases) index.aliases.insert_or_assign(alias, std::move(key));
    for (auto& [abbr, key] : added.abbreviations) index.abbreviations.insert_or_assign(abbr, std::move(key));
    index.prefix_patterns.insert(index.prefix_patterns.end(), added.prefix_patterns.begin(),
                                 added.prefix_patterns.end());
    sort_prefix_patterns(index.prefix_patterns);
    for (const std::string& name : added.names) add_fuzzy_name(data_, name);
    // Must follow the building of `added`, because it empties the entries of `fresh`.
    for (Value& entry : fresh) data_.entries.push_back(std::move(entry));
    data_.cached_revision.reset();
    saved = save_locked(data_.entries);
  }
  clear_match_cache();
  if (!saved) {
    log::error(LOG_TARGET, "[MerchantIntel] Seed upgrade kept in memory only; the next sync tries again");
    return;
  }
  // Reached only after a successful save. Had the version been written without one, the file would
  // be marked as upgraded while lacking the new entries.
  write_seed_version();
  log::info(LOG_TARGET, "[MerchantIntel] Seed upgrade complete: now at v{}", EMBEDDED_SEED_VERSION);
}

// ---- the process-wide store ------------------------------------------------------

void load_merchant_store() { MerchantStore::instance().load(); }
// Ties one pin to the lifetime of an object, so the pin is also released when a scope is left
// early.
MerchantStorePin::MerchantStorePin() { MerchantStore::instance().pin(); }
MerchantStorePin::~MerchantStorePin() { MerchantStore::instance().unpin(); }
std::string merchant_revision() { return MerchantStore::instance().revision(); }
void append_merchant_profiles(const MerchantProfileMap& profiles) { MerchantStore::instance().append(profiles); }
// Returns the report's entry for `name` if it can be relied on without asking the user, else null.
// Only "Fuzzy" matches can be turned down; those of any other method pass whatever their score or
// confirmation flag. A missing or non-numeric score does not rule a match out. The pointer leads
// into `report` and lasts no longer than it.
const json::Value* sure_match_entry(const json::Value& report, std::string_view name) {
  const json::Value* entry = json::find(report, name);
  if (entry == nullptr) return nullptr;
  const json::Value* method = json::find(*entry, "match_method");
  const json::Value* score = json::find(*entry, "match_score");
  const bool fuzzy = method != nullptr && method->is_string() && method->get_ref<const std::string&>() == "Fuzzy";
  if (fuzzy && score != nullptr && score->is_number() && score->get<double>() < SURE_FUZZY_SCORE) return nullptr;
  // A fuzzy match that scored high on a shared start alone still needs confirming.
  const json::Value* confirm = json::find(*entry, "needs_user_confirmation");
  if (fuzzy && confirm != nullptr && confirm->is_boolean() && confirm->get<bool>()) return nullptr;
  return entry;
}

std::optional<MerchantProfile> lookup_merchant(std::string_view text) { return MerchantStore::instance().lookup(text); }
void clear_merchant_match_cache() { MerchantStore::instance().clear_match_cache(); }
Value merchant_matches_for_transactions(std::span<const Value> transactions) {
  return MerchantStore::instance().matches_for_transactions(transactions);
}
Value merchant_matches_for_descriptions(std::span<const std::string_view> descriptions) {
  return MerchantStore::instance().matches_for_descriptions(descriptions);
}
void prefetch_merchant_lookups(std::span<const std::string_view> texts) { MerchantStore::instance().prefetch(texts); }

MerchantStore::DescriptionMatches match_merchant_descriptions(std::span<const std::string_view> descriptions) {
  return MerchantStore::instance().match_descriptions(descriptions);
}
MerchantStore::DescriptionMatches match_merchant_descriptions(
    std::shared_ptr<const analytics::CleanedDescriptions> cleaned) {
  return MerchantStore::instance().match_descriptions(std::move(cleaned));
}
void check_seed_upgrade() { MerchantStore::instance().check_seed_upgrade(); }

// Runs during static initialization. The store is not built by this: instance() is called only
// when the registered reset runs.
const bool MERCHANT_STORE_STATE_REGISTERED =
    process_state::add([] { MerchantStore::instance().reset_for_tests(); });

// Asks for the user's directory on each call, whereas the store's own method uses the directory it
// has kept.
void write_seed_version() { write_seed_version_to(platform::user_data_dir() / VERSION_FILE); }

}  // namespace kiru::merchants

#undef LOG_TARGET

/*
 * Exchanges merchant profiles with the cloud service in two halves: pull and merge, then push and
 * mark. Pulled records are sorted into unknown ones, which are appended, and known ones, which
 * enrich the stored profile and its compact entry together. The push then takes what the model
 * made and nobody has sent, tracked by the source text of both the indexed profile and the stored
 * entry. Since the store is not locked during a request, the push keeps copies of what it sent and
 * marks only what still equals them. Merging has to come before the push list is built, because it
 * can change a profile's source.
 */
#include "intel/exchange.h"

#include <optional>
#include <utility>

#include "analytics/name_cleaning.h"
#include "cloud/client.h"
#include "common/log.h"
#include "common/text.h"
#include "merchants/outside_profile.h"
#include "merchants/profile_builders.h"
#include "merchants/store_data.h"
#include "platform/http.h"

#define LOG_TARGET "kiru::intel::exchange"

namespace kiru::intel {
namespace {

using json::Value;
using merchants::MerchantProfile;
using merchants::MerchantStoreData;

// Begins with "agent" on purpose of the prefix test in enrich_profile, which still lets the
// service correct such a profile, while the exact comparison in is_unsent_source no longer matches
// it. A profile whose source was "llm" gets this text too.
constexpr std::string_view CONTRIBUTED = "agent_contributed";

// Made by the model and not contributed yet.
bool is_unsent_source(std::string_view source) { return source == "llm" || source == "agent"; }

// The session's token when it is a non-empty text.
const std::string* auth_token(const cloud::CloudSession& session) {
  if (!session.auth_token || session.auth_token->empty()) return nullptr;
  return &*session.auth_token;
}

// Pulled names and the first names of stored entries go through the same normalisation, so both
// can be compared with the keys of the index.
std::string profile_key(std::string_view name) { return analytics::normalize_merchant_name(name); }

// Replaces `mine` by `theirs` when theirs is longer; true when it did.
bool take_longer(std::vector<std::string>& mine, std::vector<std::string>& theirs) {
  // The lists are not merged: three pulled aliases replace two stored ones whole, even if a stored
  // one is missing from them. On equal length the stored list stays.
  if (theirs.size() <= mine.size()) return false;
  mine = std::move(theirs);
  return true;
}

// Enriches the stored profile found under `key` with a pulled one; true when
// something changed. Names the pulled record gives that another merchant already
// answers to are dropped first, so a record cannot draw that merchant's matches.
bool enrich_profile(MerchantProfile& mine, MerchantProfile theirs, const std::string& key,
                    const merchants::MerchantIndex& index) {
  std::string own_key = profile_key(mine.merchant_name);
  if (own_key.empty()) own_key = key;
  // Must run before the lists are compared below, so that only the names that survive count
  // towards the longer list.
  merchants::drop_claimed_names(theirs, own_key, index);

  bool changed = false;
  // Only a category the model chose may be overruled; for other sources the category, group and
  // type stay as stored, though lists, frequency and domain can still be filled in.
  const bool model_made = mine.source.starts_with("llm") || mine.source.starts_with("agent");
  if (model_made && !theirs.display_category.empty() && theirs.display_category != mine.display_category) {
    log::info(LOG_TARGET, "[MerchantIntel] Server override: {} category {} → {}", key, mine.display_category,
              theirs.display_category);
    mine.display_category = theirs.display_category;
    mine.functional_group = theirs.functional_group;
    mine.merchant_type = theirs.merchant_type;
    // The new source matches neither the test above nor is_unsent_source, so later pulls leave
    // this category alone and the service's own answer is not pushed back to it.
    mine.source = "community";
    changed = true;
  }
  changed |= take_longer(mine.aliases, theirs.aliases);
  changed |= take_longer(mine.abbreviations, theirs.abbreviations);
  changed |= take_longer(mine.prefix_patterns, theirs.prefix_patterns);
  if (!mine.billing_frequency && theirs.billing_frequency) {
    mine.billing_frequency = theirs.billing_frequency;
    changed = true;
  }
  // An empty domain accepts any text, but an existing one gives way only to a text with a dot:
  // "acme.com" is kept against "acme" and replaced by "acme.io".
  if (!theirs.domain.empty() && theirs.domain != mine.domain &&
      (mine.domain.empty() || text::contains(theirs.domain, "."))) {
    mine.domain = theirs.domain;
    changed = true;
  }
  return changed;
}

// The profile key of an entry's first name, or "".
std::string entry_key(const Value& entry) {
  // A malformed entry yields "", which matches nothing in store_enrichment because merge_pulled
  // skips empty keys.
  const Value* names = json::find(entry, "n");
  if (names == nullptr || !names->is_array() || names->empty() || !names->front().is_string()) return {};
  return profile_key(names->front().get_ref<const std::string&>());
}

// Writes the enriched profiles under `keys` into their stored entries (found by
// their first name only), rebuilds the lookup lists from the entries while keeping
// the profiles as enriched, and saves.
void store_enrichment(merchants::MerchantStore& store, MerchantStoreData& data, std::span<const std::string> keys) {
  // Taken while the index still holds the profiles, which are moved out further down.
  const std::map<std::string, Value> partial = compact_profile_entries(keys, data.index.profiles);
  for (Value& entry : data.entries) {
    auto it = partial.find(entry_key(entry));
    if (it == partial.end() || !entry.is_object() || !it->second.is_object()) continue;
    // Members are assigned one by one, so whatever the partial object lacks keeps its stored
    // value.
    for (const auto& [member, value] : it->second.items()) entry[member] = value;
  }
  // The rebuild works from the compact entries and refills the index, so the enriched profiles are
  // set aside first and put back over its result.
  auto profiles = std::move(data.index.profiles);
  merchants::rebuild_merchant_index(data, data.entries);
  data.index.profiles = std::move(profiles);
  data.cached_revision.reset();
  store.save_locked(data.entries);
}

void merge_pulled(merchants::MerchantStore& store, const std::vector<Value>& pulled) {
  merchants::MerchantProfileMap fresh;
  std::vector<std::string> enriched;
  // Lookup, enrichment and saving share one write call, so no other writer can come between the
  // changed profiles and their entries.
  store.write([&](MerchantStoreData& data) {
    for (const Value& element : pulled) {
      std::optional<MerchantProfile> profile = merchants::profile_from_json(element);
      if (!profile) continue;
      std::string key = profile_key(profile->merchant_name);
      if (key.empty()) continue;
      auto known = data.index.profiles.find(key);
      if (known == data.index.profiles.end()) {
        // When two pulled records share an unknown key, the later one wins.
        fresh.insert_or_assign(std::move(key), std::move(*profile));
        continue;
      }
      // A known key pulled twice can be listed twice here; compact_profile_entries folds the
      // repeats into one.
      if (enrich_profile(known->second, std::move(*profile), key, data.index)) enriched.push_back(std::move(key));
    }
    if (!enriched.empty()) store_enrichment(store, data, enriched);
  });
  // Changed names and patterns can alter which merchant a description matches, so earlier answers
  // are dropped.
  if (!enriched.empty()) store.clear_match_cache();
  if (!fresh.empty()) store.append(fresh);
  if (!fresh.empty() || !enriched.empty()) {
    log::info(LOG_TARGET, "[MerchantIntel] Community sync: {} new, {} enriched", fresh.size(), enriched.size());
  }
}

// What one push sends, and what it may mark afterwards.
struct PushList {
  // Runs parallel to objects: keys[i] names the profile that objects[i] was built from.
  std::vector<std::string> keys;  // the profile key of each object
  std::vector<Value> objects;
  // Entries waiting to be contributed when the list was built, by position.
  std::vector<std::pair<size_t, Value>> entries;
};

PushList build_push_list(const MerchantStoreData& data) {
  PushList list;
  for (const auto& [key, profile] : data.index.profiles) {
    if (!is_unsent_source(profile.source)) continue;
    list.keys.push_back(key);
    list.objects.push_back(contribution_profile_json(profile));
  }
  for (size_t i = 0; i < data.entries.size(); ++i) {
    if (is_unsent_source(json::get_string(data.entries[i], "s"))) list.entries.emplace_back(i, data.entries[i]);
  }
  return list;
}

// Marks as contributed what the push sent: a profile still as it was sent, an
// entry still as it was when the list was built. Anything added or changed since
// waits for the next push.
void mark_contributed(merchants::MerchantStore& store, const PushList& sent) {
  store.write([&](MerchantStoreData& data) {
    for (size_t i = 0; i < sent.keys.size(); ++i) {
      auto it = data.index.profiles.find(sent.keys[i]);
      if (it == data.index.profiles.end() || !is_unsent_source(it->second.source)) continue;
      // Rebuilding the object and comparing it detects any change to what was sent, the source
      // included. A change to a part that is not sent does not hold the mark back.
      if (contribution_profile_json(it->second) == sent.objects[i]) it->second.source = CONTRIBUTED;
    }
    for (const auto& [at, was] : sent.entries) {
      // The list may have shrunk or shifted during the request, hence the bounds check and the
      // comparison with the whole copied entry.
      if (at < data.entries.size() && data.entries[at] == was) data.entries[at]["s"] = CONTRIBUTED;
    }
    data.cached_revision.reset();
    store.save_locked(data.entries);
  });
}

}  // namespace

std::vector<Value> pull_community_profiles(const cloud::CloudSession& session, const std::string& since) {
  const std::string* token = auth_token(session);
  if (token == nullptr) return {};
  cloud::CloudRequest request;
  request.method = "GET";
  // Encoding keeps characters with a meaning in a query intact: a "+" goes out as "%2B" and is not
  // read as a space.
  request.path = "/intel/pull?since=" + platform::http::form_urlencode_component(since);
  request.bearer = *token;
  request.max_body_bytes = MAX_PULL_BODY_BYTES;
  auto response = cloud::send_cloud(session, request);
  if (!response) {
    log::warn(LOG_TARGET, "[Cloud] intel pull network error: {}", response.error().describe());
    return {};
  }
  if (!response->is_success()) return {};
  auto body = response->bytes();
  // A reply over the cap is cut off as it arrives and counts as not JSON.
  if (!body && !body.error().too_large) {
    log::warn(LOG_TARGET, "[Cloud] intel pull network error: {}", body.error().describe());
    return {};
  }
  // Stays empty for an oversized body, for broken JSON and for a "profiles" that is no array; each
  // is then logged as 0 pulled. Elements are passed on unchecked, and merge_pulled skips those
  // that give no profile.
  std::vector<Value> profiles;
  if (body) {
    std::optional<Value> reply = json::parse(*body);
    const Value* list = reply ? json::find(*reply, "profiles") : nullptr;
    if (list != nullptr && list->is_array()) {
      profiles.reserve(list->size());
      for (const Value& element : *list) profiles.push_back(element);
    }
  }
  log::info(LOG_TARGET, "[Cloud] pulled {} community profiles", profiles.size());
  return profiles;
}

Status contribute_profiles(const cloud::CloudSession& session, std::span<const Value> profiles) {
  const std::string* token = auth_token(session);
  if (token == nullptr) return fail("No auth token — not logged in");
  cloud::CloudRequest request;
  request.method = "POST";
  request.path = "/intel/contribute";
  Value list = Value::array();
  for (const Value& profile : profiles) list.push_back(profile);
  request.body = Value{{"profiles", std::move(list)}};
  request.bearer = *token;
  auto response = cloud::send_cloud(session, request);
  if (!response) return fail(response.error().describe());
  if (!response->is_success()) {
    return failf("Intel contribute failed: {} — {}", response->status_text(),
                 text::quoted_excerpt(cloud::error_body_text(*response)));
  }
  log::info(LOG_TARGET, "[Cloud] pushed {} merchant profiles", profiles.size());
  return ok();
}

// Also serves as the fingerprint mark_contributed compares, so a member added here takes part in
// deciding whether a profile changed since it was sent.
Value contribution_profile_json(const MerchantProfile& p) {
  Value out = {
      {"merchant_name", p.merchant_name},     {"merchant_type", p.merchant_type},
      {"display_category", p.display_category}, {"functional_group", p.functional_group},
      {"domain", p.domain},                   {"display_name", p.display_name},
      {"is_essential", p.is_essential},       {"source", p.source},
  };
  if (!p.aliases.empty()) out["aliases"] = p.aliases;
  if (!p.abbreviations.empty()) out["abbreviations"] = p.abbreviations;
  if (!p.prefix_patterns.empty()) out["prefix_patterns"] = p.prefix_patterns;
  if (p.billing_frequency) out["billing_frequency"] = merchants::billing_frequency_str(*p.billing_frequency);
  if (p.amount_variability) out["amount_variability"] = *p.amount_variability;
  // Tests whether a value is present, not its size, so a minimum of 0 is sent.
  if (p.typical_amount_min) out["typical_amount_min"] = *p.typical_amount_min;
  if (p.typical_amount_max) out["typical_amount_max"] = *p.typical_amount_max;
  if (p.could_be_transfer) out["could_be_transfer"] = true;
  if (p.could_be_payroll) out["could_be_payroll"] = true;
  if (p.processor_masks_merchant) out["processor_masks_merchant"] = true;
  if (p.has_location_noise) out["has_location_noise"] = true;
  if (p.needs_user_confirmation) out["needs_user_confirmation"] = true;
  return out;
}

std::map<std::string, Value> compact_profile_entries(
    std::span<const std::string> keys, const std::unordered_map<std::string, MerchantProfile>& profiles) {
  std::map<std::string, Value> out;
  for (const std::string& key : keys) {
    auto it = profiles.find(key);
    if (it == profiles.end()) continue;
    // The members the compact entry of this profile would carry, of those a pull may change.
    const Value whole = merchants::compact_entry(key, it->second);
    Value partial = Value::object();
    // Limited to what enrich_profile can alter, so the other members of a stored entry are left
    // untouched. One that the compact form omits is omitted here too.
    for (std::string_view member : {"dc", "fg", "mt", "s", "d", "al", "ab", "pp", "bf"}) {
      if (const Value* v = json::find(whole, member)) partial[std::string(member)] = *v;
    }
    out.insert_or_assign(key, std::move(partial));
  }
  return out;
}

void sync_community_merchants(const cloud::CloudSession& session, merchants::MerchantStore& store) {
  store.load();
  store.check_seed_upgrade();
  // Read before merging, so the pull asks from the newest update time the store had at the start.
  const std::string since = store.read([](const MerchantStoreData& data) {
    return merchants::latest_profile_update(data.entries);
  });

  const std::vector<Value> pulled = pull_community_profiles(session, since);
  if (!pulled.empty()) merge_pulled(store, pulled);

  // Built after the merge: an "agent" profile whose category was just overruled is now "community"
  // and drops out. A failed pull gives an empty list and does not stop the push.
  const PushList list = store.read([](const MerchantStoreData& data) { return build_push_list(data); });
  if (list.objects.empty()) return;
  if (auto pushed = contribute_profiles(session, list.objects); !pushed) {
    log::warn(LOG_TARGET, "[MerchantIntel] Failed to push profiles: {}", pushed.error());
    // Nothing is marked, so the sources still read as unsent and the next run picks the same
    // profiles up again.
    return;
  }
  log::info(LOG_TARGET, "[MerchantIntel] Contributed {} profiles to community", list.objects.size());
  mark_contributed(store, list);
}

void sync_community_merchants(const cloud::CloudSession& session) {
  sync_community_merchants(session, merchants::MerchantStore::instance());
}

}  // namespace kiru::intel

#undef LOG_TARGET

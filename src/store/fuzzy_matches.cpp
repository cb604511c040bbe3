#include "store/fuzzy_matches.h"

#include <unordered_set>

#include "common/log.h"
#include "store/connection.h"
#include "store/rows.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::fuzzy_matches"

namespace kiru::store {
namespace {

// Up to this many names, looking each up costs less than reading every row.
constexpr size_t NAMES_FOUND_ONE_BY_ONE = 2048;

Result<KeptFuzzyMatch> read_kept_fuzzy_match(const Row& row) {
  auto name = row.text(0);
  if (!name) return fail(name.error());
  auto score = row.real(1);
  if (!score) return fail(score.error());
  auto matched = row.text(2);
  if (!matched) return fail(matched.error());
  return KeptFuzzyMatch{std::move(*name), *score, std::move(*matched)};
}

}  // namespace

std::vector<KeptFuzzyMatch> kept_fuzzy_matches(std::string_view merchant_revision,
                                               std::span<const std::string> names) {
  if (names.empty()) return {};
  try {
    auto guard = lock_cache_db();
    // A few names are found by their key; many, by one pass over the revision's rows.
    if (names.size() <= NAMES_FOUND_ONE_BY_ONE) {
      auto stmt = must(guard.db().prepare(
          "SELECT name, best_score, matched_name FROM merchant_fuzzy_matches "
          "WHERE name = ?1 AND merchant_revision = ?2"));
      std::vector<KeptFuzzyMatch> out;
      for (const std::string& name : names) {
        must(stmt.bind_all(name, merchant_revision));
        for_each_row(stmt, read_kept_fuzzy_match, [&out](KeptFuzzyMatch&& m) { out.push_back(std::move(m)); });
        stmt.reset();
      }
      return out;
    }
    const std::unordered_set<std::string_view> wanted(names.begin(), names.end());
    auto stmt = must(guard.db().prepare(
        "SELECT name, best_score, matched_name FROM merchant_fuzzy_matches WHERE merchant_revision = ?1"));
    must(stmt.bind_text(1, merchant_revision));
    std::vector<KeptFuzzyMatch> out;
    for_each_row(stmt, read_kept_fuzzy_match, [&](KeptFuzzyMatch&& m) {
      if (wanted.contains(m.name)) out.push_back(std::move(m));
    });
    return out;
  } catch (const StoreError& e) {
    log::warn(LOG_TARGET, "[ZurivoVirid] kept fuzzy matches not read: {}", e.what());
    return {};
  }
}

void keep_fuzzy_matches(std::string merchant_revision, std::vector<KeptFuzzyMatch> matches) {
  if (matches.empty()) return;
  write_behind([revision = std::move(merchant_revision), matches = std::move(matches)](CacheDbGuard& guard) {
    guard.leaves_transactions_alone();  // a computed result only
    auto drop = guard.db().prepare("DELETE FROM merchant_fuzzy_matches WHERE merchant_revision <> ?1");
    auto insert = guard.db().prepare(
        "INSERT OR REPLACE INTO merchant_fuzzy_matches (name, merchant_revision, best_score, matched_name) "
        "VALUES (?1, ?2, ?3, ?4)");
    Status status = drop ? drop->bind_text(1, revision) : fail(drop.error());
    if (status) status = drop->run();
    if (status && !insert) status = fail(insert.error());
    for (size_t i = 0; status && i < matches.size(); ++i) {
      const KeptFuzzyMatch& m = matches[i];
      status = insert->bind_all(m.name, revision, m.best_score, m.matched_name);
      if (status) status = insert->run();
    }
    // The write behind rolls back what an exception leaves; a failed statement
    // must not leave half the matches kept either.
    if (!status) throw StoreError(fmt::format("kept fuzzy matches not saved: {}", status.error()));
  });
}

}  // namespace kiru::store

#undef LOG_TARGET

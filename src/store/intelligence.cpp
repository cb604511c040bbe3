#include "store/intelligence.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "store/connection.h"
#include "store/edits_testing.h"
#include "store/fingerprint.h"
#include "store/edit_ledger.h"
#include "store/rows.h"
#include "store/sql_helpers.h"
#include "store/write_batch.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::intelligence"

namespace kiru::store {
namespace {

constexpr std::string_view SAVE_SQL =
    "INSERT OR REPLACE INTO transaction_intelligence (tx_id, tx_type, tx_subtype, category, "
    "subcategory, classified_at) VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))";

// A classification of a transaction that had no row: a row written since (a
// user's category) stays.
constexpr std::string_view SAVE_NEW_SQL =
    "INSERT INTO transaction_intelligence (tx_id, tx_type, tx_subtype, category, subcategory, "
    "classified_at) VALUES (?1, ?2, ?3, ?4, ?5, datetime('now')) ON CONFLICT (tx_id) DO NOTHING";
// A classification of a row as it was read (?6 … ?9): a row changed since stays,
// and so does the category of an overridden transaction.
constexpr std::string_view SAVE_OVER_READ_SQL =
    "UPDATE transaction_intelligence SET tx_type = ?2, tx_subtype = ?3, category = ?4, "
    "subcategory = ?5, classified_at = datetime('now') WHERE tx_id = ?1 AND tx_type = ?6 AND "
    "tx_subtype = ?7 AND category = ?8 AND subcategory = ?9 AND (?4 = ?8 OR NOT EXISTS "
    "(SELECT 1 FROM transaction_edits WHERE tx_id = ?1 AND op_type = 'category_override'))";

// The row's type and subtype stay; a new row has none. Updated where it is
// rather than deleted and written again: a large override rewrote every row
// and its index entries twice and read each row twice more.
constexpr std::string_view OVERRIDE_SQL =
    "INSERT INTO transaction_intelligence (tx_id, tx_type, tx_subtype, category, subcategory, "
    "classified_at) VALUES (?1, '', '', ?2, ?3, datetime('now')) ON CONFLICT (tx_id) DO UPDATE "
    "SET category = excluded.category, subcategory = excluded.subcategory, "
    "classified_at = excluded.classified_at";

#define OVERRIDDEN_TX_IDS \
  "SELECT DISTINCT tx_id FROM transaction_edits WHERE op_type = 'category_override'"
constexpr std::string_view COUNT_OVERRIDDEN_SQL =
    "SELECT COUNT(DISTINCT tx_id) FROM transaction_edits WHERE op_type = 'category_override'";
constexpr std::string_view CLEAR_AUTO_SQL =
    "DELETE FROM transaction_intelligence WHERE tx_id NOT IN (" OVERRIDDEN_TX_IDS ")";
#undef OVERRIDDEN_TX_IDS

Result<TxIntelligence> read_intelligence_row(const Row& row) {
  TxIntelligence record;
  auto id = row.text_view(0);
  if (!id) return fail(std::move(id.error()));
  record.tx_id.assign(*id);
  InternedText* const texts[] = {&record.tx_type, &record.tx_subtype, &record.category, &record.subcategory};
  for (int col = 1; col < 5; ++col) {
    auto value = row.text_view(col);
    if (!value) return fail(std::move(value.error()));
    *texts[col - 1] = *value;
  }
  return record;
}


}  // namespace

namespace {

// Runs one of the statements that take a record's five texts as ?1 … ?5.
Status write_record(Statement& stmt, const TxIntelligence& r) {
  Status status = stmt.bind_all(r.tx_id, r.tx_type, r.tx_subtype, r.category, r.subcategory);
  if (status) status = stmt.run();
  return status;
}

void log_save_failure(const TxIntelligence& r, const std::string& error) {
  log::warn(LOG_TARGET, "[ZurivoVirid] save_tx_intelligence failed for {}: {}", r.tx_id, error);
}

// Runs write(i) (Status) for each record. One transaction for the whole list: a
// commit of its own for each row costs far more than the row (a first analysis
// writes one per transaction). A failed row is undone alone and the others go
// on, as without it. When the transaction cannot be had, is ended by SQLite, or
// does not commit, nothing of it stays and each row is written on its own
// instead; `restart` then forgets what the first attempt noted.
template <class Write, class Restart>
void write_intelligence_rows(Db& db, const std::vector<TxIntelligence>& records, Write&& write,
                             Restart&& restart) {
  if (records.size() > 1) {
    DeferredTransaction txn(db);
    if (txn.begin_immediate()) {
      std::vector<std::pair<size_t, std::string>> failed;
      size_t i = 0;
      for (; i < records.size() && txn.still_open(); ++i) {
        if (Status written = write(i); !written) failed.emplace_back(i, written.error());
      }
      if (i == records.size() && txn.still_open() && txn.commit()) {
        for (const auto& [at, error] : failed) log_save_failure(records[at], error);
        return;
      }
    }
    restart();
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (Status written = write(i); !written) log_save_failure(records[i], written.error());
  }
}

}  // namespace

void save_tx_intelligence(const std::vector<TxIntelligence>& records) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  auto stmt = must(db.prepare(SAVE_SQL));
  write_intelligence_rows(
      db, records,
      [&](size_t i) { return write_record(stmt, records[i]); }, [] {});
}

std::vector<size_t> save_tx_intelligence_over(const std::vector<TxIntelligence>& records,
                                              const TxIntelligenceMap& read) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  auto insert = must(db.prepare(SAVE_NEW_SQL));
  auto update = must(db.prepare(SAVE_OVER_READ_SQL));
  auto replace = must(db.prepare(SAVE_SQL));
  // Whether an earlier record of this list has the id of record i: the row is
  // then this write's own, and the later record replaces it as it always did.
  const auto written_before = [&records](size_t i) {
    return std::any_of(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(i),
                       [&](const TxIntelligence& r) { return r.tx_id == records[i].tx_id; });
  };
  std::vector<size_t> left_out;
  write_intelligence_rows(
      db, records,
      [&](size_t i) -> Status {
        const TxIntelligence& r = records[i];
        const auto was = read.find(r.tx_id.view());
        Status status;
        if (was == read.end()) {
          status = write_record(insert, r);
        } else {
          const TxClassification& row = was->second;
          status = update.bind_all(r.tx_id, r.tx_type, r.tx_subtype, r.category, r.subcategory, row.tx_type,
                                   row.tx_subtype, row.category, row.subcategory);
          if (status) status = update.run();
        }
        if (!status || db.changes() != 0) return status;
        if (was == read.end() && written_before(i)) return write_record(replace, r);
        left_out.push_back(i);
        return status;
      },
      [&left_out] { left_out.clear(); });
  return left_out;
}

namespace {

Status override_categories_on(Db& db, const std::vector<std::string>& tx_ids, std::string_view category,
                              std::string_view subcategory, RowWrites writes) {
  auto stmt = db.prepare(OVERRIDE_SQL);
  if (!stmt) return failf("Failed to prepare category override: {}", stmt.error());
  return write_rows(db, writes, tx_ids.size(), "Failed to commit category override",
                    [&](size_t i) -> Status {
                      Status status = stmt->bind_all(tx_ids[i], category, subcategory);
                      if (status) status = stmt->run();
                      if (!status) return failf("Failed to override category: {}", status.error());
                      return ok();
                    });
}

}  // namespace

Status override_tx_category(const std::vector<std::string>& tx_ids, std::string_view category,
                            std::string_view subcategory, RowWrites writes) {
  auto guard = lock_cache_db();
  return override_categories_on(guard.db(), tx_ids, category, subcategory, writes);
}

Status WriteBatch::override_tx_category(const std::vector<std::string>& tx_ids, std::string_view category,
                                        std::string_view subcategory) {
  if (Status open = usable(); !open) return open;
  return override_categories_on(guard_.db(), tx_ids, category, subcategory, RowWrites::each_on_its_own);
}

Status override_tx_category_recorded(const std::vector<std::string>& tx_ids,
                                     std::string_view category, std::string_view subcategory,
                                     std::string_view actor_id) {
  if (tx_ids.empty()) return ok();
  const json::Value payload{{"category", std::string(category)}, {"subcategory", std::string(subcategory)}};
  // A category without its entry would be overwritten by the next bank sync.
  const EditEntries entries{.tx_ids = tx_ids,
                            .op_type = edit_op::CATEGORY_OVERRIDE,
                            .payload = payload,
                            .actor_id = actor_id,
                            .lost = LostEntry::undoes_the_edit};
  return write_recorded_edit(entries, "Failed to commit category override", [&](WriteBatch& batch) {
    return batch.override_tx_category(tx_ids, category, subcategory);
  });
}

Result<ClearedIntelligence> clear_auto_tx_intelligence() {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  ClearedIntelligence cleared;
  const int64_t preserved = query_scalar(db, COUNT_OVERRIDDEN_SQL, first_i64).value_or(0);
  cleared.preserved_overrides = preserved > 0 ? static_cast<uint64_t>(preserved) : 0;
  if (Status status = db.exec(CLEAR_AUTO_SQL); !status) {
    return failf("clear_auto_tx_intelligence failed: {}", status.error());
  }
  cleared.deleted = static_cast<uint64_t>(db.changes());
  return cleared;
}

TxIntelligenceMap get_tx_intelligence_map() {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(
      "SELECT tx_id, tx_type, tx_subtype, category, subcategory FROM transaction_intelligence"));
  TxIntelligenceMap map;
  for_each_row(stmt, read_intelligence_row, [&map](TxIntelligence&& record) {
    CompactString key = std::move(record.tx_id);
    map.insert_or_assign(std::move(key), TxClassification(record));
  });
  return map;
}

std::string compute_intelligence_fingerprint() {
  return fingerprint_of_query(
      "intelligence",
      "SELECT (SELECT COUNT(*) FROM transaction_intelligence) || '|' || "
      "(SELECT COALESCE(MAX(classified_at), '') FROM transaction_intelligence) || '|' || "
      "(SELECT COUNT(*) FROM transaction_edits) || '|' || (SELECT COUNT(*) FROM transaction_splits)");
}

}  // namespace kiru::store

#undef LOG_TARGET

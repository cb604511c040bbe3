/*
 * Manages tags, their links to transactions, and the find-or-create step that gives imported names
 * a tag. Adding and removing links share for_each_pair, which runs one prepared statement over
 * every pairing of transaction and tag ids; the free functions lock the store and pass on the
 * caller's RowWrites mode, while the WriteBatch methods use the batch's own guard. ImportTagLinker
 * prepares its statements on first use and remembers the ids it has resolved, so a name that comes
 * up again costs no query. Ids from tag_id are what link expects, and link does not check them.
 */
#include "store/tags.h"
#include "store/tags_testing.h"

#include "common/text.h"
#include "common/uuid.h"
#include "store/connection.h"
#include "store/import_writers.h"
#include "store/edits_testing.h"
#include "store/rows.h"
#include "store/sql_helpers.h"
#include "store/write_batch.h"

namespace kiru::store {
namespace {

// OR IGNORE skips a row that would break a uniqueness constraint and still reports success, so the
// run's status doesn't tell whether a link was added.
constexpr std::string_view LINK_INSERT_SQL =
    "INSERT OR IGNORE INTO transaction_tag_map (tx_id, tag_id, created_at) "
    "VALUES (?1, ?2, datetime('now'))";
constexpr std::string_view LINK_DELETE_SQL = "DELETE FROM transaction_tag_map WHERE tx_id = ?1 AND tag_id = ?2";

// Runs `sql` (?1 tx id, ?2 tag id) for every pair, each pair a row as `writes` says.
Status for_each_pair(Db& db, const std::vector<std::string>& tx_ids,
                     const std::vector<std::string>& tag_ids, std::string_view sql,
                     std::string_view prepare_error, std::string_view pair_error,
                     RowWrites writes) {
  // Prepared before write_rows opens any transaction, so a prepare error returns with nothing to
  // roll back.
  auto stmt = db.prepare(sql);
  if (!stmt) return failf("{}: {}", prepare_error, stmt.error());
  return write_rows(db, writes, tx_ids.size() * tag_ids.size(), "Failed to commit tag links",
                    [&](size_t i) -> Status {
                      // Walks the pairs transaction by transaction: with 2 transaction ids and 3
                      // tag ids, i = 4 gives tx_ids[1] and tag_ids[1]. An empty tag list makes the
                      // count 0, so this body, and its division by the list size, is never
                      // reached.
                      Status status = stmt->bind_all(tx_ids[i / tag_ids.size()], tag_ids[i % tag_ids.size()]);
                      if (status) status = stmt->run();
                      if (!status) return failf("{}: {}", pair_error, status.error());
                      return ok();
                    });
}

// Tags differing only in letter case can coexist, and without an ORDER BY it is up to SQLite which
// of them LIMIT 1 returns.
constexpr std::string_view FIND_FOLDED_SQL =
    "SELECT tag_id FROM tags WHERE LOWER(name) = LOWER(?1) LIMIT 1";
constexpr std::string_view IMPORT_TAG_INSERT_SQL =
    "INSERT INTO tags (tag_id, name, color, kind, created_at) "
    "VALUES (?1, ?2, '#6b7280', 'import', datetime('now'))";

// `stmt` prepared from `sql` on first use; false when that fails.
bool ensure_prepared(Db& db, std::optional<Statement>& stmt, std::string_view sql,
                     std::string* error = nullptr) {
  if (stmt) return true;
  auto prepared = db.prepare(sql);
  // `stmt` stays empty after a failure, so the next call tries to prepare it again.
  if (!prepared) {
    if (error) *error = prepared.error();
    return false;
  }
  stmt.emplace(std::move(*prepared));
  return true;
}

// A tag whose name equals `name` under SQLite's LOWER (ASCII letters only);
// nothing on no match or any failure.
std::optional<std::string> find_tag_by_folded_name(Statement& stmt, std::string_view name) {
  // The statement is kept between calls, so it must be back at its start before a new name is
  // bound.
  stmt.reset();
  if (!stmt.bind_text(1, name)) return std::nullopt;
  auto stepped = stmt.step();
  std::optional<std::string> found;
  if (stepped && *stepped) {
    if (auto id = stmt.row().text(0)) found = std::move(*id);
  }
  // Ends the read at once: a SELECT left standing on a row would keep its read transaction open.
  // The id is already copied into `found` by then.
  stmt.reset();
  return found;
}

struct TxTag {
  std::string tx_id;
  json::Value tag;
};

Result<TxTag> read_tx_tag_link(const Row& row) {
  auto tx_id = row.text(0);
  if (!tx_id) return fail(std::move(tx_id.error()));
  // The column numbers follow the SELECT in get_tags_by_tx; column 0 stays out of the object
  // because it becomes the map key.
  auto tag = JsonRow(row).text(1, "tag_id").text(2, "name").text(3, "color").done();
  if (!tag) return fail(std::move(tag.error()));
  return TxTag{std::move(*tx_id), std::move(*tag)};
}

}  // namespace

Status create_tag(std::string_view tag_id, std::string_view name, std::string_view color) {
  auto guard = lock_cache_db();
  return with_context(
      exec_bound(guard.db(),
                 "INSERT INTO tags (tag_id, name, color, kind, created_at) "
                 "VALUES (?1, ?2, ?3, 'custom', datetime('now'))",
                 tag_id, name, color),
      "Failed to create tag");
}

Status update_tag(std::string_view tag_id, std::optional<std::string_view> name,
                  std::optional<std::string_view> color) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // A failed colour change also takes back the name change made just before it. An absent value
  // leaves its column as it is, and with both absent an empty transaction is committed.
  return in_transaction(db, "Failed to commit tag update", [&]() -> Status {
    if (name) {
      Status status = exec_bound(db, "UPDATE tags SET name = ?1 WHERE tag_id = ?2", *name, tag_id);
      if (!status) return with_context(status, "Failed to update tag name");
    }
    if (color) {
      Status status =
          exec_bound(db, "UPDATE tags SET color = ?1 WHERE tag_id = ?2", *color, tag_id);
      if (!status) return with_context(status, "Failed to update tag color");
    }
    return ok();
  });
}

Status delete_tag(std::string_view tag_id) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  return in_transaction(db, "Failed to commit tag deletion", [&]() -> Status {
    // The links go together with the tag: joins would hide any left behind, but they would show
    // again if a tag with the same id were created.
    Status status = exec_bound(db, "DELETE FROM transaction_tag_map WHERE tag_id = ?1", tag_id);
    if (!status) return with_context(status, "Failed to remove tag mappings");
    return with_context(exec_bound(db, "DELETE FROM tags WHERE tag_id = ?1", tag_id),
                        "Failed to delete tag");
  });
}

std::vector<json::Value> list_tags() {
  const std::string sql = fmt::format("SELECT {} FROM tags ORDER BY name", TAG_COLUMNS);
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  return collect_rows(stmt, read_tag_row);
}

std::vector<json::Value> get_tx_tags(std::string_view tx_id) {
  const std::string sql = fmt::format(
      "SELECT {} FROM tags t JOIN transaction_tag_map m ON t.tag_id = m.tag_id WHERE m.tx_id = ?1",
      TRANSACTION_TAG_COLUMNS);
  auto guard = lock_cache_db();
  return collect_rows_with_key(guard.db(), sql, tx_id, read_transaction_tag_row);
}

Status add_tx_tags(const std::vector<std::string>& tx_ids, const std::vector<std::string>& tag_ids,
                   RowWrites writes) {
  auto guard = lock_cache_db();
  return for_each_pair(guard.db(), tx_ids, tag_ids, LINK_INSERT_SQL, "Failed to prepare tag map insert",
                       "Failed to add tag", writes);
}

Status remove_tx_tags(const std::vector<std::string>& tx_ids,
                      const std::vector<std::string>& tag_ids, RowWrites writes) {
  auto guard = lock_cache_db();
  return for_each_pair(guard.db(), tx_ids, tag_ids, LINK_DELETE_SQL, "Failed to prepare tag map delete",
                       "Failed to remove tag", writes);
}

Status WriteBatch::add_tx_tags(const std::vector<std::string>& tx_ids, const std::vector<std::string>& tag_ids) {
  if (Status open = usable(); !open) return open;
  return for_each_pair(guard_.db(), tx_ids, tag_ids, LINK_INSERT_SQL, "Failed to prepare tag map insert",
                       "Failed to add tag", RowWrites::each_on_its_own);
}

Status WriteBatch::remove_tx_tags(const std::vector<std::string>& tx_ids,
                                  const std::vector<std::string>& tag_ids) {
  if (Status open = usable(); !open) return open;
  return for_each_pair(guard_.db(), tx_ids, tag_ids, LINK_DELETE_SQL, "Failed to prepare tag map delete",
                       "Failed to remove tag", RowWrites::each_on_its_own);
}

Result<std::string> ImportTagLinker::tag_id(std::string_view name) {
  // The folded name is the cache key: after "Food" has been resolved, "FOOD" gets the same id
  // without a query. This folding has to agree with SQLite's LOWER in the lookup, or the cache and
  // the table would disagree on which names match.
  std::string folded = text::ascii_lower(name);
  if (auto known = known_.find(folded); known != known_.end()) return known->second;
  // A lookup that fails counts as no match and falls through to the insert. If the exact name is
  // taken after all, the unique name makes that insert fail, and the caller gets the error.
  if (ensure_prepared(db_, find_, FIND_FOLDED_SQL)) {
    if (auto found = find_tag_by_folded_name(*find_, name)) {
      known_.emplace(std::move(folded), *found);
      return std::move(*found);
    }
  }
  // Links written with an id whose tag row is missing would never be shown, so
  // a failed insert is the caller's error, not a usable id.
  std::string error;
  if (!ensure_prepared(db_, insert_, IMPORT_TAG_INSERT_SQL, &error)) {
    return failf("Failed to create import tag: {}", error);
  }
  std::string new_id = uuid::v4();
  Status inserted = insert_->bind_all(new_id, name);
  if (inserted) inserted = insert_->run();
  if (!inserted) return failf("Failed to create import tag: {}", inserted.error());
  // Remembered only once the row is in, so a name whose insert failed is tried afresh on the next
  // call.
  known_.emplace(std::move(folded), new_id);
  return new_id;
}

Status ImportTagLinker::link(std::string_view tx_id, std::string_view tag_id) {
  std::string error;
  // Uses the same insert as add_tx_tags, with its own statement kept for the linker's later links.
  if (!ensure_prepared(db_, link_, LINK_INSERT_SQL, &error)) {
    return failf("Failed to link tag: {}", error);
  }
  Status status = link_->bind_all(tx_id, tag_id);
  if (status) status = link_->run();
  return with_context(status, "Failed to link tag");
}

Result<std::string> get_or_create_import_tag(std::string_view name) {
  auto guard = lock_cache_db();
  // This linker lives for one call, so nothing it caches carries over. The lookup and the insert
  // run under one hold of the lock, which keeps other users of the guarded connection from adding
  // the name in between.
  return ImportTagLinker(guard.db()).tag_id(name);
}

Status add_import_tag_link(std::string_view tx_id, std::string_view tag_id) {
  auto guard = lock_cache_db();
  return ImportTagLinker(guard.db()).link(tx_id, tag_id);
}

std::unordered_map<std::string, std::vector<json::Value>> get_tags_by_tx() {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(
      "SELECT m.tx_id, t.tag_id, t.name, t.color "
      "FROM transaction_tag_map m JOIN tags t ON m.tag_id = t.tag_id"));
  std::unordered_map<std::string, std::vector<json::Value>> by_tx;
  // A transaction gets a key only when the join yields a row for it, so callers must expect ids to
  // be absent.
  for_each_row(stmt, read_tx_tag_link,
               [&by_tx](TxTag&& link) { by_tx[std::move(link.tx_id)].push_back(std::move(link.tag)); });
  return by_tx;
}

}  // namespace kiru::store

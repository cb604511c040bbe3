// A store transaction that writes waits out another process's write, as a single
// statement does, instead of failing at once with "database is locked". The
// other process is a second connection holding the write lock; the store's busy
// handler is the hook that lets it commit, so the order is fixed without timing.
#include <sqlite3.h>

#include <functional>
#include <string>

#include "store/imports.h"
#include "store/tags.h"
#include "store/wipe.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

class HeldWriteLock {
 public:
  HeldWriteLock() {
    if (sqlite3_open(cache_db_path().c_str(), &other_) != SQLITE_OK) return;
    held_ = run("BEGIN IMMEDIATE") &&
            run("INSERT INTO tags (tag_id, name, color, created_at) VALUES ('elsewhere', 'x', '', '')");
    auto guard = lock_cache_db();
    store_ = guard.db().handle();
    sqlite3_busy_handler(store_, &HeldWriteLock::on_wait, this);
  }
  ~HeldWriteLock() {
    if (store_ != nullptr) {
      auto guard = lock_cache_db();
      sqlite3_busy_timeout(store_, 5000);
    }
    sqlite3_close(other_);
  }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

  bool held() const { return held_; }
  int waits() const { return waits_; }

 private:
  bool run(const char* sql) { return sqlite3_exec(other_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // The store found the lock held: the other process finishes its write now.
  static int on_wait(void* self, int) {
    auto* lock = static_cast<HeldWriteLock*>(self);
    ++lock->waits_;
    if (lock->waits_ > 1) return 0;
    return lock->run("COMMIT") ? 1 : 0;
  }

  sqlite3* other_ = nullptr;
  sqlite3* store_ = nullptr;
  bool held_ = false;
  int waits_ = 0;
};

class WriteWaitsTest : public StoreTest {};

TEST_F(WriteWaitsTest, EveryWriteTransactionWaitsForAnotherProcesssWrite) {
  ASSERT_TRUE(create_import_job_with_rows("j1", "bank", "f.csv", {ImportStagingRow{1, R"({"a":1})", "", "{}"}}));
  ASSERT_TRUE(create_tag("t1", "Trip", ""));
  upsert_transactions({tx("a", "acc", "-1.00", "2024-01-01")});
  const struct {
    const char* name;
    std::function<Status()> write;
  } cases[] = {
      // Reads the job's rows before its first write.
      {"import map", [] {
         auto mapped = map_import_staging_rows("j1", [](ImportStagingRow& row) {
           row.normalized_hash = "h";
           return true;
         });
         return mapped ? ok() : fail(mapped.error());
       }},
      {"tag deletion", [] { return delete_tag("t1"); }},
      {"account purge", [] {
         auto purged = purge_account_data({"acc"});
         return purged ? ok() : fail(purged.error());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM tags WHERE tag_id = 'elsewhere'");
    HeldWriteLock other;
    ASSERT_TRUE(other.held());
    const Status written = c.write();
    EXPECT_TRUE(written) << written.error();
    EXPECT_EQ(other.waits(), 1);
  }
  EXPECT_EQ(query_text("SELECT normalized_hash FROM import_rows_staging WHERE job_id = 'j1'"), "h");
  EXPECT_EQ(query_text("SELECT group_concat(tag_id) FROM tags"), "elsewhere");
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM transactions"), "0");
}

}  // namespace
}  // namespace kiru::store::testing

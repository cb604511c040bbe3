// The process-wide connection to the local finance store "teller_cache.db" in the
// user data directory, and the one lock every store operation runs under.
// Thread-safe: lock_cache_db may be called from any thread; the connection itself
// is opened without SQLite's own mutex, so use it only through a live guard.
//
// How a store operation is written (one file per table group):
//
//   std::vector<json::Value> list_tags() {
//     auto guard = lock_cache_db();                    // held for the whole operation
//     auto stmt = must(guard.db().prepare("SELECT ..."));
//     return collect_rows(stmt, read_tag_row);         // rows.h: bad rows skipped
//   }
//
//   Status set_thing(std::string_view id) {
//     auto guard = lock_cache_db();
//     auto stmt = guard.db().prepare("UPDATE ...");
//     if (!stmt) return failf("Failed to prepare thing: {}", stmt.error());
//     ...
//   }
//
// Rules: take the guard once per operation and never call another operation
// that takes it (the lock is not re-entrant; pass the held Db to helpers
// instead); do work that needs no database (serialising JSON) before locking.
// An exception that leaves an operation while the guard is held marks the lock
// poisoned; every later acquisition logs "[ZurivoVirid] Mutex was poisoned —
// recovering" and goes on.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

struct sqlite3;

namespace kiru::store {

class Db;  // the statement layer (db.h), the store's own

// The page cache every store connection works with (connection.cpp says why
// this size); a bulk step that sets its own puts this one back.
inline constexpr const char* PAGE_CACHE_PRAGMA = "PRAGMA cache_size=-8192";  // KiB: 8 MiB

// What the stored data is at: two equal versions mean that no connection of any
// process committed a change in between. Reading it costs one pragma step.
struct StoreVersion {
  uint64_t connection = 0;   // which opening of the file in this process
  uint64_t own_commits = 0;  // write transactions this connection committed, except:
  uint64_t own_other_commits = 0;  // those of operations that left the transactions alone
  int64_t data_version = 0;  // SQLite's count of other connections' commits
  // The store's generation (schema.h), which other connections' commits move only
  // when they write the user's data; none when it cannot be read.
  std::optional<int64_t> generation;

  bool operator==(const StoreVersion&) const = default;
  // Whether the transactions and their intelligence are as they were at `other`
  // (equal versions imply it). A commit of another connection breaks it when it
  // moved the generation, or always when either version has none.
  bool same_transactions(const StoreVersion& other) const {
    if (connection != other.connection || own_commits != other.own_commits) return false;
    if (data_version == other.data_version) return true;
    return generation.has_value() && generation == other.generation;
  }
};

// Exclusive use of the connection until destruction. Neither copyable nor movable.
class CacheDbGuard {
 public:
  ~CacheDbGuard();
  CacheDbGuard(const CacheDbGuard&) = delete;
  CacheDbGuard& operator=(const CacheDbGuard&) = delete;

  Db& db();
  // Declares that this operation writes neither the transactions nor their
  // intelligence (computed results, bill events, cached accounts): its commits
  // move only `own_other_commits`, so what was read from those two tables stays
  // current. An operation that may touch them must not call it.
  void leaves_transactions_alone();
  Db* operator->() { return &db(); }
  sqlite3* handle() const;

  struct State;  // the store's connection and lock; opaque

 private:
  friend CacheDbGuard lock_cache_db();
  friend StoreVersion store_version(CacheDbGuard& guard);
  CacheDbGuard(State& state, int uncaught);

  State& state_;
  int uncaught_;
  bool transactions_alone_ = false;
};

// Blocks until the connection is free and returns the guard. The first call in
// the process opens the file (creating it 0600), applies the schema and the
// migrations; callers arriving meanwhile wait. When the open failed, this and
// every later call throw StoreError with "Failed to open teller cache DB" or
// "Failed to create database tables"; the open is never retried.
CacheDbGuard lock_cache_db();

// Runs `write` on a thread of its own with the lock held, in one transaction
// begun before this returns: every later operation on the store, of this process
// or another's writer, comes after the write, which the caller does not wait for
// (a computed result that an answer need not wait to be stored). A store that
// failed to open runs nothing. The next call, the reset and the process's end
// wait for the write before.
void write_behind(std::function<void(CacheDbGuard&)> write);

// The version under the held guard. Throws StoreError when the pragma fails.
StoreVersion store_version(CacheDbGuard& guard);

// The store's generation as `db` sees it (inside a read transaction: the state it
// reads); none when it cannot be read.
std::optional<int64_t> read_store_generation(const Db& db);

// A read-only connection of its own to the store's file, beside the process's
// connection, for one slice of a large read that runs on several threads at
// once. Use it from one thread at a time; closed on destruction.
class ReaderConnection {
 public:
  // Nullopt when the file cannot be opened so (the caller then reads alone). The
  // store must have been opened by lock_cache_db first.
  static std::optional<ReaderConnection> open();
  ~ReaderConnection();
  ReaderConnection(ReaderConnection&& other) noexcept;
  ReaderConnection& operator=(ReaderConnection&&) = delete;
  ReaderConnection(const ReaderConnection&) = delete;
  ReaderConnection& operator=(const ReaderConnection&) = delete;

  Db db() const;

 private:
  explicit ReaderConnection(sqlite3* conn) : conn_(conn) {}
  sqlite3* conn_;
};

// The database file: user_data_dir() / "teller_cache.db".
std::filesystem::path cache_db_path();

// Tests: closes the connection and forgets the store state, so the next
// lock_cache_db opens the file again (under the current user_data_dir).
// No guard may be alive.
void reset_cache_db_for_tests();

}  // namespace kiru::store

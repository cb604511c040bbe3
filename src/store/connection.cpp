#include "store/connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "common/log.h"
#include "common/process_state.h"
#include "common/thread_annotations.h"
#include "platform/data_dir.h"
#include "platform/heap_release.h"
#include "store/db.h"
#include "store/schema.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::connection"

namespace kiru::store {

struct CacheDbGuard::State {
  sqlite3* conn = nullptr;
  Db db{nullptr};  // over conn, handed to the guard's holder
  std::string open_error;  // set when the open failed; the store then stays failed
  // Held by a live guard, from lock_cache_db to the guard's end.
  Mutex mutex;
  bool poisoned KIRU_GUARDED_BY(mutex) = false;
  uint64_t serial = 0;
  std::atomic<uint64_t> commits{0};
  std::atomic<uint64_t> other_commits{0};
  bool transactions_alone = false;  // the live guard's operation said so

  ~State() {
    if (conn != nullptr) sqlite3_close_v2(conn);
  }
};

namespace {

using State = CacheDbGuard::State;

constexpr const char* OPEN_FAILED = "Failed to open teller cache DB";
constexpr const char* SCHEMA_FAILED = "Failed to create database tables";

// Taken before a state's own mutex (the heap release holds both), never inside it.
Mutex g_init_mutex;
std::unique_ptr<State> g_state KIRU_GUARDED_BY(g_init_mutex);
uint64_t g_openings KIRU_GUARDED_BY(g_init_mutex) = 0;

// The write that runs behind its caller. Defined after the state, so that even
// without the exit handler the connection outlives it (an async future's end
// joins its thread).
Mutex g_behind_mutex;
std::future<void> g_behind KIRU_GUARDED_BY(g_behind_mutex);

void wait_for_write_behind() {
  MutexLock lock(g_behind_mutex);
  if (g_behind.valid()) g_behind.get();
}

// SQLite calls this for every write transaction of the connection that commits
// (also one that changed no row), never for reads: the process's own writes,
// which its own data_version does not count.
int count_commit(void* state) {
  State& s = *static_cast<State*>(state);
  (s.transactions_alone ? s.other_commits : s.commits).fetch_add(1, std::memory_order_relaxed);
  return 0;  // let the commit go on
}

// The file holds personal data: create it owner-only before SQLite does, and
// tighten an older file. SQLite gives its -wal and -shm files the same mode.
void restrict_file_mode(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  ::chmod(path.c_str(), 0600);
}

void open_cache_db(State& state) {
  const std::filesystem::path path = cache_db_path();
  restrict_file_mode(path);

  sqlite3* conn = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &conn, flags, nullptr) != SQLITE_OK ||
      sqlite3_extended_result_codes(conn, 1) != SQLITE_OK ||
      sqlite3_busy_timeout(conn, 5000) != SQLITE_OK) {
    if (conn != nullptr) sqlite3_close_v2(conn);
    state.open_error = OPEN_FAILED;
    return;
  }

  Db db(conn);
  (void)db.exec("PRAGMA journal_mode=WAL");
  (void)db.exec("PRAGMA synchronous=NORMAL");
  // The whole-store reads go in table order, so each page is read once: a cache
  // that held the whole file only doubled the system's page cache in every
  // process's memory, and new memory is slow to fault in. Beyond the 2 MiB default,
  // for the reads of a date range or an account that fetch rows by id. No memory
  // map: it reads no faster, and every page it maps stays resident on top.
  (void)db.exec(PAGE_CACHE_PRAGMA);
  // Savepoints and statements inside a long transaction copy the pages they
  // change aside; past 64 KiB that copy becomes a temporary file, written page
  // by page for the rest of the transaction. Memory keeps it a copy.
  (void)db.exec("PRAGMA temp_store=MEMORY");
  if (!create_schema(db)) {
    sqlite3_close_v2(conn);
    state.open_error = SCHEMA_FAILED;
    return;
  }
  migrate_schema(db);
  ensure_budget_categories_layout(db);
  install_store_generation(db);
  sqlite3_commit_hook(conn, &count_commit, &state);
  state.conn = conn;
  state.db = Db(conn);
}

State& cache_db_state() {
  MutexLock lock(g_init_mutex);
  if (!g_state) {
    auto state = std::make_unique<State>();
    state->serial = ++g_openings;
    open_cache_db(*state);
    g_state = std::move(state);
  }
  return *g_state;
}

}  // namespace

std::filesystem::path cache_db_path() { return platform::user_data_dir() / "teller_cache.db"; }

CacheDbGuard::CacheDbGuard(State& state, int uncaught) : state_(state), uncaught_(uncaught) {}

Db& CacheDbGuard::db() { return state_.db; }

sqlite3* CacheDbGuard::handle() const { return state_.conn; }

// The guard holds the state's mutex that lock_cache_db took: a hand-over the
// analysis cannot follow.
CacheDbGuard::~CacheDbGuard() KIRU_NO_THREAD_SAFETY_ANALYSIS {
  // Leaving by an exception means the operation was abandoned half way.
  if (std::uncaught_exceptions() > uncaught_) state_.poisoned = true;
  if (transactions_alone_) state_.transactions_alone = false;
  state_.mutex.unlock();
}

void CacheDbGuard::leaves_transactions_alone() {
  transactions_alone_ = true;
  state_.transactions_alone = true;
}

CacheDbGuard lock_cache_db() KIRU_NO_THREAD_SAFETY_ANALYSIS {
  State& state = cache_db_state();
  if (!state.open_error.empty()) throw StoreError(state.open_error);
  state.mutex.lock();
  if (state.poisoned) {
    try {
      log::error(LOG_TARGET, "[ZurivoVirid] Mutex was poisoned — recovering");
    } catch (...) {
      // A failing log sink must not leave the lock held.
    }
  }
  return CacheDbGuard(state, std::uncaught_exceptions());
}

StoreVersion store_version(CacheDbGuard& guard) {
  auto stmt = must(guard.db().prepare("PRAGMA data_version"));
  Result<bool> stepped = stmt.step();
  if (!stepped) throw StoreError(stepped.error());
  if (!*stepped) throw StoreError("PRAGMA data_version gave no row");
  StoreVersion v;
  v.connection = guard.state_.serial;
  v.own_commits = guard.state_.commits.load(std::memory_order_relaxed);
  v.own_other_commits = guard.state_.other_commits.load(std::memory_order_relaxed);
  v.data_version = must(stmt.row().i64(0));
  // A statement of its own: a commit between the two reads makes this version
  // differ from both its neighbours, which only costs a reload.
  v.generation = read_store_generation(guard.db());
  return v;
}

void write_behind(std::function<void(CacheDbGuard&)> write) {
  // The process's end waits for a write still running while the rest of the
  // program (the log, the heap release) is still there: a handler registered
  // now runs before the statics made before it go.
  static const bool WAITED_FOR_AT_EXIT = (std::atexit([] { wait_for_write_behind(); }), true);
  (void)WAITED_FOR_AT_EXIT;
  MutexLock lock(g_behind_mutex);
  if (g_behind.valid()) g_behind.get();
  const auto run = [](std::function<void(CacheDbGuard&)>& write, std::promise<void>* locked) {
    try {
      auto guard = lock_cache_db();
      // The file's write lock as well: another process that acts on the answer
      // (a wipe, say) waits for the write instead of being overtaken by it.
      const bool in_transaction = static_cast<bool>(guard.db().exec("BEGIN IMMEDIATE"));
      if (locked != nullptr) locked->set_value();
      locked = nullptr;
      try {
        write(guard);
      } catch (...) {
        if (in_transaction) (void)guard.db().exec("ROLLBACK");
        throw;
      }
      if (in_transaction) {
        if (const Status committed = guard.db().exec("COMMIT"); !committed) {
          log::warn(LOG_TARGET, "A write behind its caller failed: {}", committed.error());
          (void)guard.db().exec("ROLLBACK");
        }
      }
    } catch (const std::exception& e) {
      log::warn(LOG_TARGET, "A write behind its caller failed: {}", e.what());
    }
    if (locked != nullptr) locked->set_value();
    // What the write held (tens of megabytes, for an analysis) goes now, not
    // when the next write comes, and back to the system with what the call
    // itself left: its ask joins the call's.
    write = nullptr;
    platform::release_free_heap();
  };
  auto owned = std::make_shared<std::function<void(CacheDbGuard&)>>(std::move(write));
  std::promise<void> locked;
  std::future<void> held = locked.get_future();
  try {
    g_behind = std::async(std::launch::async, [run, owned, &locked] { run(*owned, &locked); });
  } catch (const std::system_error&) {
    // No thread to be had: written here, before the caller goes on.
    run(*owned, nullptr);
    return;
  }
  held.wait();
}

std::optional<int64_t> read_store_generation(const Db& db) {
  auto generation = db.prepare("SELECT value FROM store_generation WHERE id = 1");
  if (!generation) return std::nullopt;
  Result<bool> row = generation->step();
  if (!row || !*row) return std::nullopt;
  Result<int64_t> value = generation->row().i64(0);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<ReaderConnection> ReaderConnection::open() {
  const std::filesystem::path path = cache_db_path();
  sqlite3* conn = nullptr;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &conn, flags, nullptr) != SQLITE_OK ||
      sqlite3_extended_result_codes(conn, 1) != SQLITE_OK ||
      sqlite3_busy_timeout(conn, 5000) != SQLITE_OK) {
    if (conn != nullptr) sqlite3_close_v2(conn);
    return std::nullopt;
  }
  // A slice reads each page once: a small cache serves it.
  (void)Db(conn).exec("PRAGMA cache_size=-256");
  return ReaderConnection(conn);
}

Db ReaderConnection::db() const { return Db(conn_); }

ReaderConnection::~ReaderConnection() {
  if (conn_ != nullptr) sqlite3_close_v2(conn_);
}

ReaderConnection::ReaderConnection(ReaderConnection&& other) noexcept : conn_(other.conn_) {
  other.conn_ = nullptr;
}

namespace {

// The page cache is there for speed alone; a long-lived process lets it go
// after large calls. Skipped while an operation holds the connection.
void release_cache_db_memory() {
  if (!g_init_mutex.try_lock()) return;
  if (g_state && g_state->conn != nullptr && g_state->mutex.try_lock()) {
    sqlite3_db_release_memory(g_state->conn);
    g_state->mutex.unlock();
  }
  g_init_mutex.unlock();
}

const bool CACHE_DB_RELEASER_ADDED = (platform::add_heap_releaser(&release_cache_db_memory), true);

}  // namespace

void reset_cache_db_for_tests() {
  wait_for_write_behind();
  MutexLock lock(g_init_mutex);
  g_state.reset();
}

// Closing the connection is also what another process needs to open the database.
const bool CACHE_DB_STATE_REGISTERED =
    process_state::add(&reset_cache_db_for_tests, &reset_cache_db_for_tests);

}  // namespace kiru::store

#undef LOG_TARGET

#include "store/transactions.h"
#include "store/transactions_testing.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/log.h"
#include "common/text_hash.h"
#include "store/connection.h"
#include "store/edits_testing.h"
#include "store/fingerprint.h"
#include "store/rows.h"
#include "store/sql_helpers.h"
#include "store/write_batch.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::transactions"

namespace kiru::store {
namespace {

constexpr std::string_view UPSERT_SQL =
    "INSERT INTO transactions (id, account_id, amount, date, description, category, counterparty, "
    "tx_type, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, amount = excluded.amount, "
    "date = excluded.date, description = excluded.description, category = excluded.category, "
    "counterparty = excluded.counterparty, tx_type = excluded.tx_type, status = excluded.status";

std::string cached_transactions_sql(std::string_view tail) {
  return fmt::format(
      "SELECT {} FROM transactions t LEFT JOIN transaction_intelligence i ON i.tx_id = t.id {}",
      CACHED_TRANSACTION_COLUMNS, tail);
}


constexpr auto FILL_CACHED_TRANSACTION =
    static_cast<Status (*)(const Row&, CachedTransaction&)>(read_cached_transaction_row);

// How many rows a read will give, to make room for them first: counting walks an
// index, cheaper than growing a vector of large records. 0 when unknown.
template <class... Args>
size_t expected_rows(Db& db, std::string_view count_sql, const Args&... args) {
  const int64_t n = query_scalar(db, count_sql, first_i64, args...).value_or(0);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The whole-table read joins the intelligence categories here, and takes its
// order from the date index: walking that index and looking up each row in the
// table and in the intelligence table costs three B-tree searches a row, where
// two plain scans and a hash lookup give the same records in the same order.
//
// The order is the one "ORDER BY t.date DESC" gives over idx_txn_date: date
// descending, and within a date the larger rowid first.
constexpr int ROWID_COLUMN = 13;
constexpr std::string_view ALL_ROWS_IN_TABLE_ORDER_SQL =
    "SELECT t.id, t.account_id, t.amount, t.date, t.description, '' AS category, "
    "t.counterparty, t.tx_type, t.status, t.excluded, t.merchant_override, t.source_type, "
    "t.category AS bank_category, t.rowid FROM transactions t";

// Each intelligence row's category by its transaction id, as the joined read
// gives it: the row's category, or for a transaction without one (no row, an
// empty category or "Uncategorized") what its bank category shows; a category
// that is not readable text makes the transaction's row unreadable.
//
// Both tables are read in rowid order, and intelligence rows are mostly saved in
// the order of their transactions: each lookup tries the entry after the last
// one found before it hashes. The hash index is built on the first miss.
class IntelligenceCategories {
 public:
  void reserve(size_t n) { entries_.reserve(n); }
  void add(std::string_view tx_id, std::string_view category) { entries_.push_back({tx_id, category, {}}); }
  void add_unreadable(std::string_view tx_id, std::string error) {
    entries_.push_back({tx_id, {}, std::move(error)});
  }
  // `tx.category` holds the bank's category on the way in. Not thread-safe: the
  // first miss builds the index, and the cursor moves.
  Status apply(CachedTransaction& tx) {
    const Entry* entry = find(tx.id.view());
    if (entry != nullptr && !entry->error.empty()) return fail(entry->error);
    if (entry == nullptr || entry->category.empty() || entry->category == UNCATEGORIZED) {
      tx.category.assign(shown_for_bank(tx.category.view()));
    } else {
      tx.category = entry->category;
    }
    return ok();
  }

 private:
  struct Entry {
    CompactString tx_id;
    CompactString category;
    std::string error;  // why the category is unreadable; empty when it reads
  };
  static constexpr std::string_view UNCATEGORIZED = "Uncategorized";
  static constexpr uint32_t EMPTY = 0;

  // A store holds few bank category names over many rows: each is looked up once.
  std::string_view shown_for_bank(std::string_view bank_category) {
    auto it = shown_.find(bank_category);
    if (it == shown_.end()) {
      it = shown_.emplace(std::string(bank_category), bank_category_or_uncategorized(bank_category)).first;
    }
    return it->second;
  }

  const Entry* find(std::string_view id) {
    if (next_ < entries_.size() && entries_[next_].tx_id == id) return &entries_[next_++];
    if (entries_.empty()) return nullptr;
    if (slots_.empty()) build_index();
    const uint64_t hash = std::hash<std::string_view>{}(id);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const uint64_t slot = slots_[at];
      const uint32_t index = static_cast<uint32_t>(slot);
      if (index == EMPTY) return nullptr;
      if (static_cast<uint32_t>(slot >> 32) == tag && entries_[index - 1].tx_id == id) {
        next_ = index;  // the entry after the one found
        return &entries_[index - 1];
      }
    }
  }
  // Open addressing, at most half full: each slot holds the hash's high half and
  // the entry's position plus one. A repeated id keeps its first entry (ids are
  // the table's key, so none repeats).
  void build_index() {
    size_t capacity = 16;
    while (capacity < entries_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const std::string_view id = entries_[i].tx_id.view();
      const uint64_t hash = std::hash<std::string_view>{}(id);
      size_t at = hash & mask_;
      bool repeated = false;
      while (static_cast<uint32_t>(slots_[at]) != EMPTY) {
        if (entries_[static_cast<uint32_t>(slots_[at]) - 1].tx_id == id) {
          repeated = true;
          break;
        }
        at = (at + 1) & mask_;
      }
      if (!repeated) slots_[at] = (hash & 0xffffffff00000000ull) | static_cast<uint64_t>(i + 1);
    }
  }

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::string_view, TextHash, std::equal_to<>> shown_;
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  size_t next_ = 0;
};

IntelligenceCategories read_intelligence_categories(Db& db) {
  IntelligenceCategories categories;
  categories.reserve(expected_rows(db, "SELECT COUNT(*) FROM transaction_intelligence"));
  auto stmt = must(db.prepare("SELECT tx_id, category FROM transaction_intelligence"));
  visit_rows(stmt, [&categories](const Row& row) {
    // An id that is not readable text matches no readable transaction.
    auto id = row.text_view(0);
    if (!id) return;
    auto category = row.opt_text_view(1);
    if (!category) {
      categories.add_unreadable(*id, std::move(category.error()));
    } else {
      categories.add(*id, category->value_or(std::string_view()));
    }
  });
  return categories;
}

// Rowid -> position in the date order. Rowids are dense in practice (1..n, a
// deleted row leaves a gap), so a plain table serves; otherwise a hash map.
class RowSlots {
 public:
  static constexpr size_t NONE = static_cast<size_t>(-1);

  explicit RowSlots(const std::vector<int64_t>& rowids) : count_(rowids.size()) {
    int64_t low = 0;
    int64_t high = 0;
    for (size_t i = 0; i < rowids.size(); ++i) {
      low = i == 0 ? rowids[i] : std::min(low, rowids[i]);
      high = i == 0 ? rowids[i] : std::max(high, rowids[i]);
    }
    const bool dense = rowids.empty() ||
                       (low >= 0 && static_cast<uint64_t>(high) <= 4 * static_cast<uint64_t>(count_) + 1024);
    if (dense) {
      table_.assign(rowids.empty() ? 0 : static_cast<size_t>(high) + 1, NONE);
      for (size_t i = 0; i < rowids.size(); ++i) table_[static_cast<size_t>(rowids[i])] = i;
    } else {
      sparse_.reserve(rowids.size());
      for (size_t i = 0; i < rowids.size(); ++i) sparse_.emplace(rowids[i], i);
      use_sparse_ = true;
    }
  }
  size_t size() const { return count_; }
  size_t find(int64_t rowid) const {
    if (use_sparse_) {
      auto it = sparse_.find(rowid);
      return it == sparse_.end() ? NONE : it->second;
    }
    if (rowid < 0 || static_cast<uint64_t>(rowid) >= table_.size()) return NONE;
    return table_[static_cast<size_t>(rowid)];
  }

 private:
  size_t count_;
  bool use_sparse_ = false;
  std::vector<size_t> table_;
  std::unordered_map<int64_t, size_t> sparse_;
};

RowSlots read_rowids_newest_first(Db& db) {
  std::vector<int64_t> rowids;
  rowids.reserve(expected_rows(db, "SELECT COUNT(*) FROM transactions"));
  // Walks idx_txn_date alone: it holds the date and the rowid.
  auto stmt = must(db.prepare("SELECT rowid FROM transactions ORDER BY date DESC"));
  visit_rows(stmt, [&rowids](const Row& row) {
    if (auto id = row.i64(0)) rowids.push_back(*id);
  });
  return RowSlots(rowids);
}

// A whole-store read of at least this many rows (by rowid span) goes in slices,
// each on a connection of its own and all at once; a smaller one reads alone.
size_t g_sliced_read_min_rows = 16384;
constexpr unsigned MAX_READ_SLICES = 4;

// One rowid range of the table scan and what it left for the caller's thread:
// the slots it filled in table order, and the texts of the rows that did not read.
struct ScanSlice {
  int64_t first_rowid = 0;
  int64_t last_rowid = 0;
  std::vector<size_t> filled;
  std::vector<std::string> skipped;
};

void scan_slice(const Db& db, const RowSlots& slots, std::vector<CachedTransaction>& out, ScanSlice& slice) {
  auto stmt =
      must(db.prepare(fmt::format("{} WHERE t.rowid BETWEEN ?1 AND ?2", ALL_ROWS_IN_TABLE_ORDER_SQL)));
  must(stmt.bind_all(slice.first_rowid, slice.last_rowid));
  for (;;) {
    Result<bool> stepped = stmt.step();
    if (!stepped) {
      slice.skipped.push_back(std::move(stepped.error()));
      return;
    }
    if (!*stepped) return;
    const Row row = stmt.row();
    auto rowid = row.i64(ROWID_COLUMN);
    if (!rowid) continue;
    const size_t slot = slots.find(*rowid);
    if (slot == RowSlots::NONE) continue;
    if (Status read = read_cached_transaction_row(row, out[slot]); !read) {
      slice.skipped.push_back(std::move(read.error()));
      continue;
    }
    slice.filled.push_back(slot);
  }
}

// The rows the slices read, with their categories, in the date order: a row
// that did not read leaves its slot, and is logged.
std::vector<CachedTransaction> join_slices(std::vector<CachedTransaction> out, const std::vector<ScanSlice>& slices,
                                           IntelligenceCategories& categories) {
  std::vector<char> filled(out.size(), 0);
  for (const ScanSlice& slice : slices) {
    for (const std::string& error : slice.skipped) log_skipped_row(error);
    for (const size_t slot : slice.filled) {
      if (Status read = categories.apply(out[slot]); !read) {
        log_skipped_row(read.error());
        continue;
      }
      filled[slot] = 1;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (filled[i] == 0) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
  return out;
}

// The whole read in slices: this connection reads the date order and the first
// rowid range while reader connections read the intelligence categories and the
// other ranges. Each reader's own read transaction must see the state this one
// does (the same store generation, which every write of the transactions or
// their intelligence moves), or the slices are dropped: nullopt, and the caller
// reads alone in its transaction, which is still open. Nullopt too for a small
// table, one core, or a reader that cannot be opened. Same rows, order and
// skipped rows as the read alone.
std::optional<std::vector<CachedTransaction>> read_all_in_slices(Db& db) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2) return std::nullopt;
  // The first read: this transaction's state is fixed here.
  const std::optional<int64_t> generation = read_store_generation(db);
  if (!generation) return std::nullopt;
  auto stmt = must(db.prepare("SELECT min(rowid), max(rowid) FROM transactions"));
  if (!must(stmt.step())) return std::nullopt;
  const Row range = stmt.row();
  const Result<int64_t> low = range.i64(0);
  const Result<int64_t> high = range.i64(1);
  if (!low || !high || *high < *low) return std::nullopt;
  // Rowids may be negative: the span is worked out without overflow.
  const uint64_t span = static_cast<uint64_t>(*high) - static_cast<uint64_t>(*low);  // rows - 1 at most
  if (span < std::max<size_t>(g_sliced_read_min_rows, 1) - 1) return std::nullopt;
  const uint64_t count = std::min<uint64_t>(std::min(cores, MAX_READ_SLICES), span / 2 + 1);
  const uint64_t width = span / count + 1;  // count * width > span: the ranges cover it
  std::vector<ScanSlice> slices;
  for (uint64_t offset = 0;; offset += width) {
    ScanSlice& slice = slices.emplace_back();
    slice.first_rowid = static_cast<int64_t>(static_cast<uint64_t>(*low) + offset);
    if (slices.size() == count || span - offset < width) {
      slice.last_rowid = *high;
      break;
    }
    slice.last_rowid = static_cast<int64_t>(static_cast<uint64_t>(*low) + offset + width - 1);
  }

  std::atomic<bool> readers_ok{true};
  // Runs `read` on a reader connection whose state is this transaction's.
  const auto on_reader = [&](auto&& read) {
    try {
      std::optional<ReaderConnection> reader = ReaderConnection::open();
      if (!reader) {
        readers_ok = false;
        return;
      }
      Db reader_db = reader->db();
      DeferredTransaction same_state(reader_db);
      if (!same_state.begin() || read_store_generation(reader_db) != generation) {
        readers_ok = false;
        return;
      }
      read(reader_db);
    } catch (...) {
      readers_ok = false;
    }
  };

  IntelligenceCategories categories;
  std::optional<RowSlots> slots;
  std::vector<CachedTransaction> out;
  std::latch slots_read(1);
  std::exception_ptr own_error;
  {
    std::vector<std::jthread> readers;
    readers.reserve(slices.size());
    readers.emplace_back([&] {
      on_reader([&](Db& reader) { categories = read_intelligence_categories(reader); });
    });
    for (size_t i = 1; i < slices.size(); ++i) {
      readers.emplace_back([&, i] {
        on_reader([&](Db& reader) {
          slots_read.wait();
          if (slots && readers_ok) scan_slice(reader, *slots, out, slices[i]);
        });
      });
    }
    try {
      slots.emplace(read_rowids_newest_first(db));
      out.resize(slots->size());
    } catch (...) {
      own_error = std::current_exception();
      slots.reset();
    }
    slots_read.count_down();
    if (!own_error) {
      try {
        scan_slice(db, *slots, out, slices[0]);
      } catch (...) {
        own_error = std::current_exception();
      }
    }
  }  // joins the readers
  if (own_error) std::rethrow_exception(own_error);
  if (!readers_ok) return std::nullopt;
  return join_slices(std::move(out), slices, categories);
}

// The shared loop of the two mark setters.
Status set_column_for_ids(Db& db, const std::vector<std::string>& ids, std::string_view sql,
                          std::string_view prepare_error, std::string_view step_error,
                          std::string_view commit_error, RowWrites writes, const auto& value) {
  auto stmt = db.prepare(sql);
  if (!stmt) return failf("{}: {}", prepare_error, stmt.error());
  return write_rows(db, writes, ids.size(), commit_error, [&](size_t i) -> Status {
    Status status = stmt->bind_all(value, ids[i]);
    if (status) status = stmt->run();
    if (!status) return failf("{}: {}", step_error, status.error());
    return ok();
  });
}

}  // namespace

json::Ordered to_json(const CachedTransaction& tx) {
  json::Ordered out = json::Ordered::object();
  out["id"] = tx.id;
  out["account_id"] = tx.account_id;
  out["amount"] = tx.amount;
  out["date"] = tx.date;
  out["description"] = tx.description;
  out["category"] = tx.category;
  out["counterparty"] = tx.counterparty;
  out["tx_type"] = tx.tx_type;
  out["status"] = tx.status;
  out["excluded"] = tx.excluded;
  out["merchant_override"] = tx.merchant_override;
  out["source_type"] = tx.source_type;
  return out;
}

void PrintTo(const CachedTransaction& tx, std::ostream* os) { *os << json::dump(to_json(tx)); }

void upsert_transactions(const std::vector<CachedTransaction>& rows) {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(UPSERT_SQL));
  size_t failed = 0;
  for (const CachedTransaction& tx : rows) {
    Status status = stmt.bind_all(tx.id, tx.account_id, tx.amount, tx.date, tx.description,
                                  tx.category, tx.counterparty, tx.tx_type, tx.status);
    if (status) status = stmt.run();
    if (!status) {
      ++failed;
      log::warn(LOG_TARGET, "[ZurivoVirid] upsert_transactions failed for tx {}: {}", tx.id,
                status.error());
    }
  }
  if (failed > 0) {
    log::error(LOG_TARGET, "[ZurivoVirid] upsert_transactions: {}/{} rows failed", failed,
               rows.size());
  }
}

namespace {

Status set_excluded_on(Db& db, const std::vector<std::string>& ids, bool excluded, RowWrites writes) {
  return set_column_for_ids(db, ids, "UPDATE transactions SET excluded = ?1 WHERE id = ?2",
                            "Failed to prepare exclude update", "Failed to set excluded",
                            "Failed to commit exclude update", writes,
                            excluded ? int64_t{1} : int64_t{0});
}

Status set_merchant_override_on(Db& db, const std::vector<std::string>& ids, std::string_view merchant,
                                RowWrites writes) {
  return set_column_for_ids(db, ids, "UPDATE transactions SET merchant_override = ?1 WHERE id = ?2",
                            "Failed to prepare merchant override",
                            "Failed to set merchant override", "Failed to commit merchant override",
                            writes, merchant);
}

}  // namespace

Status set_transactions_excluded(const std::vector<std::string>& ids, bool excluded,
                                 RowWrites writes) {
  auto guard = lock_cache_db();
  return set_excluded_on(guard.db(), ids, excluded, writes);
}

Status set_merchant_override(const std::vector<std::string>& ids, std::string_view merchant,
                             RowWrites writes) {
  auto guard = lock_cache_db();
  return set_merchant_override_on(guard.db(), ids, merchant, writes);
}

Status WriteBatch::set_transactions_excluded(const std::vector<std::string>& ids, bool excluded) {
  if (Status open = usable(); !open) return open;
  return set_excluded_on(guard_.db(), ids, excluded, RowWrites::each_on_its_own);
}

Status WriteBatch::set_merchant_override(const std::vector<std::string>& ids, std::string_view merchant) {
  if (Status open = usable(); !open) return open;
  return set_merchant_override_on(guard_.db(), ids, merchant, RowWrites::each_on_its_own);
}

std::vector<CachedTransaction> get_all_cached_transactions() {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // One read transaction, so the three reads see one state of the file; it only
  // reads, and is rolled back at the end.
  DeferredTransaction snapshot(db);
  // Slices need the one state this transaction fixes.
  if (snapshot.begin()) {
    std::optional<std::vector<CachedTransaction>> sliced = read_all_in_slices(db);
    if (sliced) return std::move(*sliced);
  }
  IntelligenceCategories categories = read_intelligence_categories(db);
  const RowSlots slots = read_rowids_newest_first(db);
  // Alone: one slice of every rowid.
  std::vector<ScanSlice> whole(1);
  whole[0].first_rowid = std::numeric_limits<int64_t>::min();
  whole[0].last_rowid = std::numeric_limits<int64_t>::max();
  std::vector<CachedTransaction> out(slots.size());
  scan_slice(db, slots, out, whole[0]);
  return join_slices(std::move(out), whole, categories);
}

size_t set_sliced_read_min_rows_for_tests(size_t rows) { return std::exchange(g_sliced_read_min_rows, rows); }

std::optional<CachedTransaction> get_cached_transaction(std::string_view id) {
  const std::string sql = cached_transactions_sql("WHERE t.id = ?1");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_text(1, id));
  std::vector<CachedTransaction> rows =
      collect_rows_in_place<CachedTransaction>(stmt, FILL_CACHED_TRANSACTION, 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<CachedTransaction> get_account_transactions(std::string_view account_id) {
  const std::string sql = cached_transactions_sql("WHERE t.account_id = ?1 ORDER BY t.date DESC");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_text(1, account_id));
  return collect_rows_in_place<CachedTransaction>(
      stmt, FILL_CACHED_TRANSACTION,
      expected_rows(guard.db(), "SELECT COUNT(*) FROM transactions WHERE account_id = ?1", account_id));
}

std::vector<CachedTransaction> get_transactions_dated_between(std::string_view first,
                                                              std::string_view end) {
  const std::string sql =
      cached_transactions_sql("WHERE t.date >= ?1 AND t.date < ?2 ORDER BY t.date DESC");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_all(first, end));
  return collect_rows_in_place<CachedTransaction>(stmt, FILL_CACHED_TRANSACTION);
}

std::unordered_set<std::string> get_account_tx_ids(std::string_view account_id) {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare("SELECT id FROM transactions WHERE account_id = ?1"));
  must(stmt.bind_text(1, account_id));
  std::unordered_set<std::string> ids;
  for_each_row(stmt, first_text, [&ids](std::string&& id) { ids.insert(std::move(id)); });
  return ids;
}

std::unordered_map<std::string, std::string> get_bank_categories() {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare("SELECT id, category FROM transactions WHERE category <> ''"));
  std::unordered_map<std::string, std::string> out;
  visit_rows(stmt, [&out](const Row& row) {
    auto id = row.text(0);
    auto category = row.text(1);
    if (id && category) out.emplace(std::move(*id), std::move(*category));
  });
  return out;
}

std::string compute_tx_fingerprint() {
  // GROUP_CONCAT over an ordered subquery keeps that order.
  return fingerprint_of_query(
      "transaction",
      "SELECT (SELECT COUNT(*) FROM transactions) || '|' || "
      "(SELECT COALESCE(MAX(date), '') FROM transactions) || '|' || "
      "(SELECT COALESCE(GROUP_CONCAT(amount, ','), '') FROM "
      "(SELECT amount FROM transactions ORDER BY id LIMIT 500)) || '|' || "
      "(SELECT COALESCE(GROUP_CONCAT(id, ','), '') FROM "
      "(SELECT id FROM transactions ORDER BY date DESC, id DESC LIMIT 10))");
}

}  // namespace kiru::store

#undef LOG_TARGET

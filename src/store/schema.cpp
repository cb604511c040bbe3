/*
 * Creates the store's SQLite tables, brings older files to the current layout, and installs
 * triggers that replace one stored number whenever a row of a counted table changes. The tables
 * must be created before they are migrated, and the triggers belong last: they cover only the
 * tables present at that moment, and recreating budget_categories drops the ones on it. Only
 * create_schema reports a failure to its caller; the other steps ignore or log theirs. Each step
 * can be run again on a file that is already current and then finds its work done.
 */
#include "store/schema.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/log.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::schema"

namespace kiru::store {
namespace {

// The index on `excluded` is created after the migrations (see migrate_schema):
// on a file from before that column existed, creating it inside the batch would
// fail the whole batch and leave the store unusable.
constexpr std::string_view EXCLUDED_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_txn_excluded ON transactions(excluded)";

// Indexes added to files that already hold the table, created like the one above.
// This one answers the intelligence fingerprint's MAX(classified_at) without a scan.
constexpr std::string_view LATER_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_txint_classified ON transaction_intelligence(classified_at)",
};

// SQLite's ADD COLUMN has no IF NOT EXISTS, so on a current file each of these fails with a
// duplicate column and the failure is ignored. SQLite also demands a default that is not NULL when
// a NOT NULL column is added; existing rows then read as that default, so an old transaction gets
// `excluded` 0. A column added here belongs in SCHEMA_BATCH too, with the same type and default,
// or new and old files differ.
constexpr std::string_view MIGRATIONS[] = {
    "ALTER TABLE transactions ADD COLUMN source_type TEXT NOT NULL DEFAULT 'teller'",
    "ALTER TABLE transactions ADD COLUMN import_job_id TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE transactions ADD COLUMN excluded INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE transactions ADD COLUMN merchant_override TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE import_rows_staging ADD COLUMN problem TEXT NOT NULL DEFAULT ''",
};

// The same columns and constraints as budget_categories in SCHEMA_BATCH; change the two together.
// It has no IF NOT EXISTS because it runs right after the drop: if the old table is still there,
// this statement fails and leaves it as it was.
constexpr std::string_view BUDGET_CATEGORIES_TABLE = R"sql(CREATE TABLE budget_categories (
    id TEXT PRIMARY KEY,
    month TEXT NOT NULL,
    category TEXT NOT NULL,
    budgeted REAL NOT NULL,
    spent REAL NOT NULL DEFAULT 0,
    rollover_mode TEXT NOT NULL DEFAULT 'carry_positive',
    rollover_amount REAL NOT NULL DEFAULT 0,
    UNIQUE(month, category)
))sql";

// Tables whose writes leave the generation alone: results computed from the
// rest (their writers declare that they leave the transactions alone, as the
// kept fuzzy matches' writer does), logos,
// and the import's staged rows, which only become transactions through a write
// to that table. A trigger on the staging table would also cost the import its
// in-place row rewrite.
constexpr std::string_view UNCOUNTED_TABLES[] = {
    "store_generation",      "classified_snapshot", "cached_insights", "cached_financial_plan",
    "cached_analysis",       "cashflow_sankey_cache", "cached_accounts", "bill_calendar_events",
    "merchant_logos",        "import_rows_staging",   "merchant_fuzzy_matches",
};
// Each word is used twice, in the trigger's name and as the event after AFTER, so it must be an
// SQL keyword. A SQLite trigger answers to one event, hence three triggers for each counted table.
constexpr std::string_view GENERATION_OPERATIONS[] = {"insert", "update", "delete"};

// Another tool's table whose name is no plain identifier gets no trigger rather
// than a trigger name that fails the whole installation.
bool counted(std::string_view table) {
  // The table name becomes part of an unquoted trigger name. `order-items` would give
  // store_generation_after_insert_order-items, which does not parse, so it is passed over. A
  // leading digit is no problem, since the name comes after a prefix. The ranges are spelled out
  // so that the answer does not depend on the locale.
  const bool plain = !table.empty() && std::all_of(table.begin(), table.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  // SQLite keeps the `sqlite_` prefix for its own tables and refuses triggers on them. A table
  // that is not in UNCOUNTED_TABLES is counted, so a new cache table has to be listed there if its
  // writes are to leave the generation alone.
  return plain && !table.starts_with("sqlite_") &&
         std::find(std::begin(UNCOUNTED_TABLES), std::end(UNCOUNTED_TABLES), table) == std::end(UNCOUNTED_TABLES);
}

// Table `tags` with operation `insert` gives store_generation_after_insert_tags. The name is all
// that install_store_generation compares, so a file that already has a trigger of this name keeps
// its old body; a changed body reaches such files only under a new name or after the old trigger
// is dropped.
std::string generation_trigger_name(std::string_view table, std::string_view operation) {
  return fmt::format("store_generation_after_{}_{}", operation, table);
}

}  // namespace

// IF NOT EXISTS leaves an existing table exactly as it is, so a column changed here reaches new
// files only; older ones need an entry in MIGRATIONS. An index on a migrated column cannot stand
// here. CHECK (id = 1) on the primary key limits a table to one row, so a new result has to
// replace the old one. No table declares a foreign key: deleting a transaction does not by itself
// remove its splits, tags, notes or intelligence row.
const std::string_view SCHEMA_BATCH = R"sql(
CREATE TABLE IF NOT EXISTS transactions (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    amount TEXT NOT NULL,
    date TEXT NOT NULL,
    description TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT '',
    counterparty TEXT NOT NULL DEFAULT '',
    tx_type TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT '',
    fetched_at TEXT NOT NULL DEFAULT (datetime('now')),
    source_type TEXT NOT NULL DEFAULT 'teller',
    import_job_id TEXT NOT NULL DEFAULT '',
    excluded INTEGER NOT NULL DEFAULT 0,
    merchant_override TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_txn_account ON transactions(account_id);
CREATE INDEX IF NOT EXISTS idx_txn_date ON transactions(date);

CREATE TABLE IF NOT EXISTS classified_snapshot (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    tx_fingerprint TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    computed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS cached_insights (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    cache_key TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    computed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS cached_financial_plan (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    cache_key TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    computed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS transaction_intelligence (
    tx_id TEXT PRIMARY KEY,
    tx_type TEXT NOT NULL DEFAULT '',
    tx_subtype TEXT NOT NULL DEFAULT '',
    category TEXT NOT NULL DEFAULT '',
    subcategory TEXT NOT NULL DEFAULT '',
    classified_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_txint_category ON transaction_intelligence(category);

CREATE TABLE IF NOT EXISTS cached_analysis (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    cache_key TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    computed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS transaction_edits (
    id TEXT PRIMARY KEY,
    tx_id TEXT NOT NULL,
    op_type TEXT NOT NULL,
    op_payload_json TEXT NOT NULL,
    actor_id TEXT NOT NULL DEFAULT 'local_user',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_txedit_txid ON transaction_edits(tx_id, created_at);
CREATE INDEX IF NOT EXISTS idx_txedit_op ON transaction_edits(op_type, created_at);

CREATE TABLE IF NOT EXISTS transaction_splits (
    split_id TEXT PRIMARY KEY,
    tx_id TEXT NOT NULL,
    line_no INTEGER NOT NULL,
    amount REAL NOT NULL,
    category TEXT NOT NULL,
    subcategory TEXT NOT NULL DEFAULT '',
    memo TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(tx_id, line_no)
);

CREATE TABLE IF NOT EXISTS tags (
    tag_id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    color TEXT NOT NULL DEFAULT '#6B7280',
    kind TEXT NOT NULL DEFAULT 'custom',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS transaction_tag_map (
    tx_id TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (tx_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_tagmap_tag ON transaction_tag_map(tag_id, tx_id);

CREATE TABLE IF NOT EXISTS transaction_notes (
    tx_id TEXT PRIMARY KEY,
    note TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_by TEXT NOT NULL DEFAULT 'local_user'
);

CREATE TABLE IF NOT EXISTS manual_accounts (
    account_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    account_kind TEXT NOT NULL,
    current_value REAL NOT NULL,
    currency TEXT NOT NULL DEFAULT 'USD',
    valuation_source TEXT NOT NULL DEFAULT 'manual',
    institution TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS manual_account_history (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    value REAL NOT NULL,
    effective_date TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'manual'
);
CREATE INDEX IF NOT EXISTS idx_mah_acct ON manual_account_history(account_id, effective_date DESC);

CREATE TABLE IF NOT EXISTS budget_months (
    month TEXT PRIMARY KEY,
    income_planned REAL NOT NULL DEFAULT 0,
    expense_planned REAL NOT NULL DEFAULT 0,
    rollover_in REAL NOT NULL DEFAULT 0,
    rollover_out REAL NOT NULL DEFAULT 0,
    closed INTEGER NOT NULL DEFAULT 0,
    closed_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS budget_categories (
    id TEXT PRIMARY KEY,
    month TEXT NOT NULL,
    category TEXT NOT NULL,
    budgeted REAL NOT NULL,
    spent REAL NOT NULL DEFAULT 0,
    rollover_mode TEXT NOT NULL DEFAULT 'carry_positive',
    rollover_amount REAL NOT NULL DEFAULT 0,
    UNIQUE(month, category)
);

CREATE TABLE IF NOT EXISTS bill_calendar_events (
    event_id TEXT PRIMARY KEY,
    merchant_key TEXT NOT NULL,
    title TEXT NOT NULL,
    expected_amount REAL NOT NULL,
    due_date TEXT NOT NULL,
    confidence REAL NOT NULL,
    source TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'upcoming'
);
CREATE INDEX IF NOT EXISTS idx_bill_due ON bill_calendar_events(due_date, status);

CREATE TABLE IF NOT EXISTS notification_rules (
    rule_id TEXT PRIMARY KEY,
    rule_type TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    threshold_amount REAL NOT NULL DEFAULT 0,
    days_before_due INTEGER NOT NULL DEFAULT 3,
    quiet_hours_json TEXT NOT NULL DEFAULT '{"start":"22:00","end":"07:00"}',
    channel TEXT NOT NULL DEFAULT 'desktop'
);

CREATE TABLE IF NOT EXISTS notification_events (
    id TEXT PRIMARY KEY,
    rule_id TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    sent_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(rule_id, entity_key)
);

CREATE TABLE IF NOT EXISTS manual_income_sources (
    source_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    amount REAL NOT NULL,
    frequency TEXT NOT NULL DEFAULT 'monthly',
    category TEXT NOT NULL DEFAULT 'Income',
    subcategory TEXT NOT NULL DEFAULT '',
    normalized_token TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS import_jobs (
    job_id TEXT PRIMARY KEY,
    source_type TEXT NOT NULL,
    status TEXT NOT NULL,
    file_name TEXT NOT NULL,
    started_at TEXT NOT NULL DEFAULT (datetime('now')),
    finished_at TEXT NOT NULL DEFAULT '',
    stats_json TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE IF NOT EXISTS import_rows_staging (
    job_id TEXT NOT NULL,
    row_no INTEGER NOT NULL,
    raw_json TEXT NOT NULL,
    normalized_hash TEXT NOT NULL,
    mapped_tx_json TEXT NOT NULL DEFAULT '{}',
    problem TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (job_id, row_no)
);
CREATE INDEX IF NOT EXISTS idx_import_hash ON import_rows_staging(job_id, normalized_hash);

CREATE TABLE IF NOT EXISTS financial_snapshot_v2 (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    snapshot_key TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    computed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS cashflow_sankey_cache (
    period_key TEXT PRIMARY KEY,
    snapshot_key TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    computed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS household_workspaces (
    workspace_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    owner_user_id TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS household_members (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'member',
    status TEXT NOT NULL DEFAULT 'pending',
    invited_at TEXT NOT NULL DEFAULT (datetime('now')),
    accepted_at TEXT,
    UNIQUE(workspace_id, user_id)
);

CREATE TABLE IF NOT EXISTS cached_accounts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    last_four TEXT NOT NULL DEFAULT '',
    account_type TEXT NOT NULL DEFAULT '',
    subtype TEXT NOT NULL DEFAULT '',
    institution TEXT NOT NULL DEFAULT '',
    enrollment_id TEXT NOT NULL DEFAULT '',
    balance_available TEXT,
    balance_ledger TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS balance_history (
    account_id TEXT NOT NULL,
    snapshot_date TEXT NOT NULL,
    balance_ledger TEXT,
    balance_available TEXT,
    account_type TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (account_id, snapshot_date)
);
CREATE INDEX IF NOT EXISTS idx_balhist_date ON balance_history(snapshot_date);

CREATE TABLE IF NOT EXISTS merchant_logos (
    domain TEXT PRIMARY KEY,
    logo_data BLOB,
    content_type TEXT NOT NULL DEFAULT 'image/png',
    fetched_at TEXT NOT NULL DEFAULT (datetime('now')),
    not_found INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS merchant_fuzzy_matches (
    name TEXT PRIMARY KEY,
    merchant_revision TEXT NOT NULL,
    best_score REAL NOT NULL,
    matched_name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS category_rules (
    id TEXT PRIMARY KEY,
    stage TEXT NOT NULL,
    conditions_json TEXT NOT NULL,
    actions_json TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL,
    match_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The failure goes to the caller because the functions below build on these tables. On a current
// file the batch creates nothing.
Status create_schema(Db& db) { return db.exec(SCHEMA_BATCH); }

void migrate_schema(Db& db) {
  // Each statement runs on its own, so one that fails does not hold up the next: a file that has
  // `source_type` but not `excluded` still gets `excluded`. The results are dropped because a
  // duplicate column is the normal outcome on a current file; other failures are not reported
  // either. The indexes follow because one of them needs a column added here.
  for (std::string_view sql : MIGRATIONS) (void)db.exec(sql);
  (void)db.exec(EXCLUDED_INDEX);
  // These need their tables to exist, so create_schema has to run first. IF NOT EXISTS makes a
  // repeat do nothing.
  for (std::string_view sql : LATER_INDEXES) (void)db.exec(sql);
}

// Replaces budget_categories when it lacks `category`. ALTER TABLE could not repair it: the column
// is NOT NULL without a default and is part of a UNIQUE constraint, neither of which SQLite can
// add to an existing table. The old rows go with the old table, so the function returns without a
// change whenever it cannot tell for certain that the column is missing.
void ensure_budget_categories_layout(Db& db) {
  {
    auto stmt = db.prepare("PRAGMA table_info(budget_categories)");
    if (!stmt) return;
    bool complete = false;
    const std::vector<std::string> names = read_table_column_names(*stmt, &complete);
    // A list that broke off proves nothing: if the step failed after `id` and `month`, `category`
    // would seem to be missing and a sound table would be dropped with its rows.
    if (!complete) return;
    if (std::find(names.begin(), names.end(), "category") != names.end()) return;
  }  // the pragma statement is finalised before the table is dropped

  // Dropping the table also drops its triggers, which is why install_store_generation has to come
  // after this function.
  log::warn(LOG_TARGET, "[ZurivoVirid] budget_categories missing `category` column — recreating");
  (void)db.exec("DROP TABLE IF EXISTS budget_categories");
  (void)db.exec(BUDGET_CATEGORIES_TABLE);
}

// Keeps one row whose `value` the triggers set to a new random integer. The value does not grow,
// so two readings can be compared only for equality. A trigger runs inside the transaction of the
// write that fired it, so a rollback brings the old value back along with the old rows.
void install_store_generation(Db& db) {
  (void)db.exec("CREATE TABLE IF NOT EXISTS store_generation (id INTEGER PRIMARY KEY CHECK (id = 1), "
                "value INTEGER NOT NULL)");
  // Only collects the SQL. The statements are run after the block, when both queries on
  // sqlite_master have been finalised and the write lock is held.
  std::vector<std::string> missing;
  {
    auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    auto triggers = db.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger'");
    // Without both lists it is unknown what is missing, so the file is left alone.
    if (!tables || !triggers) return;
    std::vector<std::string> present;
    // Read to its end before the tables, whose loop looks names up in `present`. A trigger name
    // that cannot be read is skipped and its trigger then counts as missing; CREATE TRIGGER IF NOT
    // EXISTS makes that harmless.
    for_each_row(*triggers, first_text, [&present](std::string&& name) { present.push_back(std::move(name)); });
    for_each_row(*tables, first_text, [&](std::string&& table) {
      if (!counted(table)) return;
      for (std::string_view operation : GENERATION_OPERATIONS) {
        std::string name = generation_trigger_name(table, operation);
        // If `tags` has only its insert trigger, the update and delete triggers are added to
        // `missing`, two statements.
        if (std::find(present.begin(), present.end(), name) == present.end()) {
          // The table name is quoted because a plain name can still be a keyword: a table called
          // `order` passes counted() but would not parse bare after ON.
          missing.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER {} ON \"{}\" BEGIN "
                                        "UPDATE store_generation SET value = random() WHERE id = 1; END",
                                        name, operation, table));
        }
      }
    });
  }
  // Asks whether the row is there, not what it holds. Without the row the triggers' UPDATE would
  // match nothing and the generation would stay absent.
  const bool seeded = query_scalar(db, "SELECT 1 FROM store_generation WHERE id = 1", first_i64).has_value();
  // A current file is only read: a write at every open would count as a change
  // for every other process.
  if (seeded && missing.empty()) return;
  // BEGIN IMMEDIATE takes the write lock at once. Another process may have installed the same
  // things since the lists were read, so the statements below tolerate what already exists.
  DeferredTransaction txn(db);
  // Nothing has been changed by this transaction yet; a later call finds the same things missing
  // and tries again.
  if (!txn.begin_immediate()) return;
  // OR IGNORE keeps the value of a row that another process added in the meantime.
  Status status = seeded ? ok() : db.exec("INSERT OR IGNORE INTO store_generation (id, value) VALUES (1, random())");
  for (const std::string& sql : missing) {
    // After the first failure the remaining statements are skipped, and `status` keeps that error
    // for the warning.
    if (status) status = db.exec(sql);
  }
  // Reached with success only when the row and all missing triggers are in place, so they are
  // committed together.
  if (status) status = txn.commit();
  if (!status) log::warn(LOG_TARGET, "[ZurivoVirid] store generation not installed: {}", status.error());
}

}  // namespace kiru::store

#undef LOG_TARGET
